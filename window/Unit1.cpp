#include "window/Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <exception>

#include "addresses/AddressText.h"
#include "run/ResultLine.h"
#include "ui_Unit1.h"
#include "window/FieldKeys.h"
#include "window/MessageBoxes.h"
#include "window/WebSite.h"

namespace batchping {

namespace {

// Enter presses the focused push button, as Space does; no button is a
// default or cancel button.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) return false;
    auto* button = static_cast<QPushButton*>(watched);
    if (button->isEnabled()) button->click();
    return true;
  }
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  label2 = ui_->label2;
  Edit1 = ui_->Edit1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Nedit1 = ui_->Nedit1;
  CheckBox1 = ui_->CheckBox1;
  Label1 = ui_->Label1;
  N1 = ui_->N1;
  N2 = ui_->N2;
  Panel1 = ui_->Panel1;
  List1 = ui_->List1;
  list2 = ui_->list2;
  Button3 = ui_->Button3;
  Label3 = ui_->Label3;
  Nedit2 = ui_->Nedit2;
  Label4 = ui_->Label4;
  Label5 = ui_->Label5;
  N3 = ui_->N3;
  N4 = ui_->N4;
  Button4 = ui_->Button4;
  IdIcmp.SetPort(10024);
  IdIcmp.SetReceiveTimeout(1000);
  IdIcmp.SetOnReply([this](TIdComponent& ASender, const TReplyStatus& AReplyStatus) {
    IdIcmpReply(ASender, AReplyStatus);
  });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addActions({N1, N2});
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  PopupMenu2->addActions({N3, N4});
  List1->SetPopupMenu(PopupMenu1);
  list2->SetPopupMenu(PopupMenu2);

  ApplyWindowSettings();
  ConnectEvents();

  // The address field takes the focus first, its text selected.
  Edit1->setFocus(Qt::OtherFocusReason);
  Edit1->selectAll();
}

TForm1::~TForm1() = default;

void TForm1::ApplyWindowSettings() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(390, 342);

  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  // Tahoma where it is installed; the Chinese texts fall back to a CJK font.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(11);
  setFont(font);

  for (QLabel* label : {label2, Label1, Label3, Label4}) label->resize(label->sizeHint());

  auto* enterFilter = new EnterPressesButton(this);
  for (QPushButton* button : {Button1, Button2, Button3, Button4}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(enterFilter);
  }

  auto* listKeys = new IgnoreListShortcuts(this);
  for (QLineEdit* field : std::initializer_list<QLineEdit*>{Edit1, Nedit1, Nedit2}) {
    field->installEventFilter(listKeys);
  }
}

template <class Handler>
void TForm1::FromEvent(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowEscapedError(this, error.what());
  } catch (...) {
    ShowEscapedError(this, "Unknown error");
  }
}

void TForm1::ConnectEvents() {
  connect(Button1, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button1Click(Button1); }); });
  connect(Button2, &QPushButton::clicked, this, [this] {
    FromEvent([this] { Button2Click(Button2); });
    // A close asked for during the run is carried out now that it is over.
    if (closeAfterRun_) {
      closeAfterRun_ = false;
      close();
    }
  });
  connect(Button3, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button3Click(Button3); }); });
  connect(Button4, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button4Click(Button4); }); });
  connect(N1, &QAction::triggered, this, [this] { FromEvent([this] { N1Click(N1); }); });
  connect(N2, &QAction::triggered, this, [this] { FromEvent([this] { N2Click(N2); }); });
  connect(N3, &QAction::triggered, this, [this] { FromEvent([this] { N3Click(N3); }); });
  connect(N4, &QAction::triggered, this, [this] { FromEvent([this] { N4Click(N4); }); });
}

void TForm1::Button1Click(QObject*) { AddTypedAddress(*this, *List1); }
bool TForm1::IsIPString(std::string_view text) const { return IsAddressText(text); }
std::uint32_t TForm1::iptoValues(std::string_view text) const { return PackOctets(text); }
void TForm1::N1Click(QObject*) { RemoveSelected(*List1); }
void TForm1::N2Click(QObject*) { ClearList(*List1); }
void TForm1::Button2Click(QObject*) { run_.Run(); }

void TForm1::IdIcmpReply(TIdComponent&, const TReplyStatus& AReplyStatus) {
  AppendResultLine(*list2, IdIcmp.Host(), AReplyStatus);
}

void TForm1::Button3Click(QObject*) { run_.RequestStop(); }
void TForm1::N3Click(QObject*) { RemoveSelected(*list2); }
void TForm1::N4Click(QObject*) { ClearList(*list2); }

void TForm1::Button4Click(QObject*) {
  // Handed to the desktop as a URL: no shell, no command line; a failure
  // shows nothing.
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(WebSiteAddress)));
}

std::string TForm1::AddressText() const { return Edit1->text().toStdString(); }
bool TForm1::RunOption() const { return CheckBox1->isChecked(); }
double TForm1::RunCount() { return Nedit1->Value(); }
void TForm1::SetRunCount(double value) { Nedit1->SetValue(value); }

void TForm1::ReportInvalidAddress() {
  ShowErrorBox(this, QString::fromUtf8(kInvalidAddressText),
               QString::fromUtf8(kInvalidAddressCaption));
}

// During a run the commands that would start another run or change a list
// are locked, in this order, and unlocked again afterwards.
void TForm1::ShowRunning(bool running) {
  Button2->setEnabled(!running);
  Button1->setEnabled(!running);
  for (QAction* item : {N1, N2, N3, N4}) item->setEnabled(!running);
}

double TForm1::TimeoutValue() { return Nedit2->Value(); }
ListControl& TForm1::AddressList() { return *List1; }
bool TForm1::PassPendingInput() {
  QCoreApplication::processEvents();
  return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // During a run the window stays and the run goes on; the close follows
  // when the run has ended.
  if (run_.Running()) {
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (const QScreen* shown = screen()) {
    const QRect area = shown->availableGeometry();
    const QPoint at = area.center() - QPoint(width() / 2, height() / 2);
    move(std::max(at.x(), 0), std::max(at.y(), 0));
  }
}

}  // namespace batchping
