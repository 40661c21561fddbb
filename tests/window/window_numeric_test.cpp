// The numeric fields: the text rules as tables, and the fields of the real
// window under typing, pasting, entering and leaving.
#include <QClipboard>
#include <QInputMethodEvent>

#include "tests/window/WindowTestSupport.h"
#include "window/behaviour/NumericText.h"

using namespace batchping;

// The text rules (FormatValue, ValueOfText, AcceptsTypedChar) are checked first as plain
// functions, then at work in the TNumericEdit fields of a shown form. Qt Test runs the slots in
// the order declared here and calls a slot once for each row of the _data slot that shares its
// name. Typed characters pass a filter that beeps when it refuses one, while pasted text goes in
// as it is. Leaving a field reads its text, applies the range and writes the value back in the
// display format. Tests of the fields put a fresh form in form_ before they touch one.
class NumericFieldTest : public QObject {
  Q_OBJECT

 private slots:
  void FormatsValues_data();
  void FormatsValues();
  void ReadsTexts_data();
  void ReadsTexts();
  void FiltersTypedCharacters();
  void TypingBeepsForRefusedKeys_data();
  void TypingBeepsForRefusedKeys();
  void LeavingClampsAndRewrites_data();
  void LeavingClampsAndRewrites();
  void PastingIsNotFiltered_data();
  void PastingIsNotFiltered();
  void ValueReadAndWrite();
  void EnteringRewritesAndSelectsByKeyboardOnly();

 private:
  // No cleanup slot empties this. The next ShowForm() returns before the assignment destroys the
  // previous form, so both exist for a moment.
  std::unique_ptr<TForm1> form_;
};

// A format has one section for positive values and, after the semicolon, one for negative values.
// The parentheses are printed as they stand and replace the minus sign.
void NumericFieldTest::FormatsValues_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("format");
  QTest::addColumn<QString>("shown");
  QTest::newRow("1") << 1.0 << "0;(0)"
                     << "1";
  QTest::newRow("255") << 255.0 << "0;(0)"
                       << "255";
  QTest::newRow("-5") << -5.0 << "0;(0)"
                      << "(5)";
  QTest::newRow("-1500 ungrouped") << -1500.0 << "0;(0)"
                                   << "(1500)";
  // The grouping comma stands in the negative section alone, so 1000 stays "1000" while -1000
  // becomes "(1,000)".
  QTest::newRow("1000 first section ungrouped") << 1000.0 << "0;(,0)"
                                                << "1000";
  QTest::newRow("65535") << 65535.0 << "0;(,0)"
                         << "65535";
  QTest::newRow("-1000 grouped") << -1000.0 << "0;(,0)"
                                 << "(1,000)";
  QTest::newRow("-1234567 grouped") << -1234567.0 << "0;(,0)"
                                    << "(1,234,567)";
  QTest::newRow("2.7 rounds") << 2.7 << "0;(0)"
                              << "3";
  // Halves go away from zero; rounding them to even would give 2 here.
  QTest::newRow("2.5 rounds away") << 2.5 << "0;(0)"
                                   << "3";
  // A negative value that rounds to zero must lose its parentheses as well: "0", not "(0)".
  QTest::newRow("-0.4 rounds to 0") << -0.4 << "0;(0)"
                                    << "0";
  QTest::newRow("-0.5 rounds away") << -0.5 << "0;(0)"
                                    << "(1)";
  // Without a negative section the minus sign has to come back.
  QTest::newRow("one section negative") << -5.0 << "0"
                                        << "-5";
  QTest::newRow("minimum digits") << 5.0 << "000"
                                  << "005";
  // 1e20 is beyond a 64-bit integer, so the value cannot pass through one on its way to text. A
  // double holds it exactly, which is why every digit can be compared.
  QTest::newRow("huge") << 1e20 << "0;(,0)"
                        << "100000000000000000000";
}

void NumericFieldTest::FormatsValues() {
  QFETCH(double, value);
  QFETCH(QString, format);
  QFETCH(QString, shown);
  QCOMPARE(QString::fromStdString(FormatValue(value, format.toStdString())), shown);
}

// Text that makes no number reads as 0 rather than as an error, so the result alone does not tell
// "abc" from "0".
void NumericFieldTest::ReadsTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("value");
  QTest::newRow("empty") << "" << 0.0;
  QTest::newRow("digits") << "123" << 123.0;
  QTest::newRow("parentheses") << "(5)" << -5.0;
  QTest::newRow("minus") << "-5" << -5.0;
  QTest::newRow("minus anywhere") << "5-" << -5.0;
  QTest::newRow("plus") << "+7" << 7.0;
  QTest::newRow("grouped") << "1,000" << 1000.0;
  QTest::newRow("grouped negative") << "(1,000)" << -1000.0;
  QTest::newRow("decimal") << "2.7" << 2.7;
  QTest::newRow("letters only") << "abc" << 0.0;
  // A malformed number gives 0, not the part that could be read before the second point (1.2).
  QTest::newRow("two decimal points") << "1.2.3" << 0.0;
  QTest::newRow("sign only") << "-" << 0.0;
}

void NumericFieldTest::ReadsTexts() {
  QFETCH(QString, text);
  QFETCH(double, value);
  // QCOMPARE allows doubles a tiny relative difference, but where 0.0 is expected only zero
  // passes.
  QCOMPARE(ValueOfText(text.toStdString()), value);
}

void NumericFieldTest::FiltersTypedCharacters() {
  // Backspace (\b) and Escape (\x1b) count as accepted characters beside the digits and
  // parentheses.
  for (char32_t c : std::u32string_view(U"0123456789()\b\x1b"))
    QVERIFY(AcceptsTypedChar(c, U"", 0));
  for (char32_t c : std::u32string_view(U"\r., a中"))
    QVERIFY(!AcceptsTypedChar(c, U"", 0));
  // The arguments are the character, the text already in the field and the cursor position. A sign
  // passes only at position 0 of a text that holds no sign yet.
  QVERIFY(AcceptsTypedChar(U'-', U"12", 0));
  QVERIFY(AcceptsTypedChar(U'+', U"12", 0));
  QVERIFY(!AcceptsTypedChar(U'-', U"12", 1));   // not leading
  QVERIFY(!AcceptsTypedChar(U'-', U"-12", 0));  // a second sign
  QVERIFY(!AcceptsTypedChar(U'+', U"1-2", 0));
}

void NumericFieldTest::TypingBeepsForRefusedKeys_data() {
  QTest::addColumn<QString>("field");
  QTest::newRow("count") << "Nedit1";
  QTest::newRow("time-out") << "Nedit2";
}

void NumericFieldTest::TypingBeepsForRefusedKeys() {
  QFETCH(QString, field);
  form_ = ShowForm();
  auto* edit = form_->findChild<TNumericEdit*>(field);
  edit->setFocus(Qt::TabFocusReason);
  edit->setText(QStringLiteral("12"));
  // With the cursor behind "12", the minus typed below cannot lead and must be refused.
  edit->setCursorPosition(2);
  BeepCounter beeps;

  for (char c : {'.', ',', 'a', ' '}) QTest::keyClick(edit, c);
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(edit, '-');  // a sign that would not lead
  // An input method delivers its text in an event of its own, not as a key press, so the refusal
  // has to work on that path too.
  QInputMethodEvent chinese;
  chinese.setCommitString(QStringLiteral("中"));
  QApplication::sendEvent(edit, &chinese);
  QCOMPARE(edit->text(), QStringLiteral("12"));
  // Four characters, Return, the keypad's Enter, the minus and the committed character make eight
  // refusals, one beep each.
  QCOMPARE(beeps.Count(), 8);

  // Accepted keys add no beep: "12" becomes "1", then "1(", and with the cursor at the start
  // "-1(". The filter judges single characters, so a text that is no proper number can still be
  // typed.
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, '(');
  QTest::keyClick(edit, Qt::Key_Home);
  QTest::keyClick(edit, '-');
  QCOMPARE(edit->text(), QStringLiteral("-1("));
  QCOMPARE(beeps.Count(), 8);
}

void NumericFieldTest::LeavingClampsAndRewrites_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<double>("value");
  QTest::newRow("count above range") << "Nedit1"
                                     << "300"
                                     << "255" << 255.0;
  QTest::newRow("count below range") << "Nedit1"
                                     << "-5"
                                     << "0" << 0.0;
  QTest::newRow("count below, parentheses") << "Nedit1"
                                            << "(5)"
                                            << "0" << 0.0;
  QTest::newRow("count inside") << "Nedit1"
                                << "042"
                                << "42" << 42.0;
  QTest::newRow("count emptied") << "Nedit1"
                                 << ""
                                 << "0" << 0.0;
  // The length limit works while typing: the 4 never gets in, and 123 lies within the range.
  // Clamping 1234 would have given 255.
  QTest::newRow("count cut at 3 characters") << "Nedit1"
                                             << "1234"
                                             << "123" << 123.0;
  QTest::newRow("time-out negative") << "Nedit2"
                                     << "-100"
                                     << "(100)" << -100.0;
  QTest::newRow("time-out grouped") << "Nedit2"
                                    << "-1000"
                                    << "(1,000)" << -1000.0;
  QTest::newRow("time-out no range") << "Nedit2"
                                     << "99999"
                                     << "99999" << 99999.0;
}

void NumericFieldTest::LeavingClampsAndRewrites() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(double, value);
  form_ = ShowForm();
  auto* edit = form_->findChild<TNumericEdit*>(field);
  edit->setFocus(Qt::TabFocusReason);
  QVERIFY(edit->hasFocus());
  // One Backspace empties the field only because focus by Tab selects everything. The "count
  // emptied" row relies on it, as it types nothing afterwards.
  QTest::keyClick(edit, Qt::Key_Backspace);  // the whole text is selected
  QTest::keyClicks(edit, typed);
  QTest::keyClick(edit, Qt::Key_Tab);
  QVERIFY(!edit->hasFocus());
  QCOMPARE(edit->text(), shown);
  QCOMPARE(edit->Value(), value);
}

void NumericFieldTest::PastingIsNotFiltered_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QString>("shown");
  // A typed comma is refused, a pasted one stays until the field is left. The text then reads as
  // 1000 and is shown by the ungrouped positive section.
  QTest::newRow("grouped into time-out") << "Nedit2"
                                         << "1,000"
                                         << "1000";
  QTest::newRow("decimal into count") << "Nedit1"
                                      << "2.7"
                                      << "3";
  QTest::newRow("count keeps 3 characters") << "Nedit1"
                                            << "12345"
                                            << "123";
}

void NumericFieldTest::PastingIsNotFiltered() {
  QFETCH(QString, field);
  QFETCH(QString, pasted);
  QFETCH(QString, shown);
  form_ = ShowForm();
  auto* edit = form_->findChild<TNumericEdit*>(field);
  edit->setFocus(Qt::TabFocusReason);
  QGuiApplication::clipboard()->setText(pasted);
  BeepCounter beeps;
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  // Right after the paste the text is still raw, cut only to the field's maximum length; the
  // rewrite waits for the Tab below.
  QCOMPARE(edit->text(), pasted.left(edit->maxLength()));
  QTest::keyClick(edit, Qt::Key_Tab);
  QCOMPARE(edit->text(), shown);
  QCOMPARE(beeps.Count(), 0);
}

void NumericFieldTest::ValueReadAndWrite() {
  form_ = ShowForm();
  TNumericEdit* count = form_->Nedit1;
  count->setText(QString());
  QCOMPARE(count->Value(), 0.0);  // an empty field shows Min first
  QCOMPARE(count->text(), QStringLiteral("0"));
  // The count's range starts at 0, as the leaving test shows, yet -5 is stored and shown in the
  // negative format.
  count->SetValue(-5);  // no range applied on writing
  QCOMPARE(count->text(), QStringLiteral("(5)"));
  count->setText(QStringLiteral("007"));
  // "007" already reads as 7, so nothing is rewritten and the leading zeros survive.
  count->SetValue(7);  // same value: the text stays
  QCOMPARE(count->text(), QStringLiteral("007"));
  count->setText(QStringLiteral("999"));
  QCOMPARE(count->Value(), 999.0);  // reading applies no range either
}

void NumericFieldTest::EnteringRewritesAndSelectsByKeyboardOnly() {
  form_ = ShowForm();
  TNumericEdit* timeout = form_->Nedit2;
  timeout->setText(QStringLiteral("-0012"));
  // The Tab below must lead from Button3 straight to Nedit2, so this also fixes their tab order.
  form_->Button3->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_->Button3, Qt::Key_Tab);
  QVERIFY(timeout->hasFocus());
  QCOMPARE(timeout->text(), QStringLiteral("(12)"));
  QCOMPARE(timeout->selectedText(), QStringLiteral("(12)"));

  timeout->setText(QStringLiteral("0034"));
  // The field still has the focus from the first half; it must lose it here, or the click would
  // not enter it anew.
  form_->Button4->setFocus(Qt::OtherFocusReason);
  QTest::mouseClick(timeout, Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(timeout->hasFocus());
  QCOMPARE(timeout->text(), QStringLiteral("34"));
  QVERIFY(!timeout->hasSelectedText());
}

// QTEST_MAIN creates the QApplication that the widgets need. The .moc file is included because a
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(NumericFieldTest)
#include "window_numeric_test.moc"
