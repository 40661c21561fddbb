#include "window/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFont>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <exception>

#include "addresses/AddressText.h"
#include "run/ResultLine.h"
#include "window/FieldKeys.h"
#include "window/MessageBoxes.h"
#include "window/WebSite.h"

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

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setupUi(this);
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

void TForm1::Button1Click(QObject*) { ::Button1Click(*this, *List1); }
bool TForm1::IsIPString(std::string_view text) const { return ::IsIPString(text); }
std::uint32_t TForm1::iptoValues(std::string_view text) const {
  return ::iptoValues(text);
}
void TForm1::N1Click(QObject*) { RemoveSelected(*List1); }
void TForm1::N2Click(QObject*) { ClearList(*List1); }
void TForm1::Button2Click(QObject*) { run_.Button2Click(); }

void TForm1::IdIcmpReply(TIdComponent&, const TReplyStatus& AReplyStatus) {
  ::IdIcmpReply(*list2, IdIcmp.Host(), AReplyStatus);
}

void TForm1::Button3Click(QObject*) { run_.Button3Click(); }
void TForm1::N3Click(QObject*) { RemoveSelected(*list2); }
void TForm1::N4Click(QObject*) { ClearList(*list2); }

void TForm1::Button4Click(QObject*) {
  // Handed to the desktop as a URL: no shell, no command line; a failure
  // shows nothing.
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(WebSiteAddress)));
}

std::string TForm1::AddressText() const { return Edit1->text().toStdString(); }
bool TForm1::RunOptionChecked() const { return CheckBox1->isChecked(); }
double TForm1::CountValue() { return Nedit1->Value(); }
void TForm1::SetCountValue(double value) { Nedit1->SetValue(value); }

void TForm1::ShowInvalidAddress() {
  ShowErrorBox(this, QString::fromUtf8(kInvalidAddressText),
               QString::fromUtf8(kInvalidAddressCaption));
}

void TForm1::SetCommandEnabled(LockedCommand command, bool enabled) {
  switch (command) {
    case LockedCommand::Button1:
      Button1->setEnabled(enabled);
      break;
    case LockedCommand::Button2:
      Button2->setEnabled(enabled);
      break;
    case LockedCommand::N1:
      N1->setEnabled(enabled);
      break;
    case LockedCommand::N2:
      N2->setEnabled(enabled);
      break;
    case LockedCommand::N3:
      N3->setEnabled(enabled);
      break;
    case LockedCommand::N4:
      N4->setEnabled(enabled);
      break;
  }
}

double TForm1::TimeoutValue() { return Nedit2->Value(); }
IListControl& TForm1::AddressList() { return *List1; }
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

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
