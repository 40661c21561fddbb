// TNumericEdit: a single-line field for whole numbers. Typed keys are
// filtered (a refused key beeps), the text is rewritten in DisplayFormat on
// entering and leaving, and leaving clamps the value to Min..Max when the
// two differ. Pasting and cutting are not filtered; MaxLength limits both.
#pragma once

#include <QLineEdit>
#include <QString>

namespace batchping {

class TNumericEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(double Value READ Value WRITE SetValue)
  Q_PROPERTY(double Min READ Min WRITE SetMin)
  Q_PROPERTY(double Max READ Max WRITE SetMax)
  Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)

 public:
  explicit TNumericEdit(QWidget* parent = nullptr);

  // The value of the shown text, not limited to Min..Max. An empty field
  // first shows Min and returns it.
  double Value();
  // Rewrites the text when the value differs from the shown one; no limits.
  void SetValue(double value);

  double Min() const { return min_; }
  void SetMin(double value) { min_ = value; }
  double Max() const { return max_; }
  void SetMax(double value) { max_ = value; }
  QString DisplayFormat() const { return format_; }
  void SetDisplayFormat(const QString& format) { format_ = format; }

  QString Formatted(double value) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  double TextValue() const;
  bool Accepts(char32_t c) const;

  double min_ = 0;
  double max_ = 0;
  QString format_ = QStringLiteral("0");
};

}  // namespace batchping
