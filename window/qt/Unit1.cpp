/*
 * Connects the main window's widgets to FormBehaviour, which holds the logic, and carries out what
 * the behaviour asks of the window. A control's signal runs a one-line handler, mostly through
 * FromEvent so that exceptions are shown; the handler calls the behaviour, which reads fields,
 * changes lists and opens dialogs through the FormFace overrides in the second half. Ping replies
 * take the same way in, from IdIcmp through IdIcmpReply. The constructor's order matters: widgets
 * first, then menus, then the behaviour, and the signals last. Closing is also the behaviour's
 * decision, since a run may have to end first.
 */
#include "window/qt/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QSignalBlocker>
#include <exception>

#include "addresses/AddressText.h"
#include "ui_Unit1.h"
#include "window/qt/FieldKeys.h"
#include "window/qt/FileCommands.h"
#include "window/qt/MenuKey.h"
#include "window/qt/MessageBoxes.h"
#include "window/watch/WatchWindow.h"

namespace batchping {

namespace {

// Enter presses the focused push button, as Space does; no button is a
// default or cancel button.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;
  // Returning true swallows the key, so Enter on a disabled button does nothing and goes no
  // further. Other keys, and Enter with Ctrl, Shift or Alt, are passed on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the number pad arrives with KeypadModifier set; masking it out lets both Enter keys
    // count as unmodified.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) return false;
    // The cast is unchecked: install this filter on push buttons only, as ApplyWindowSettings
    // does.
    auto* button = static_cast<QPushButton*>(watched);
    if (button->isEnabled()) button->click();
    return true;
  }
};

// Where the fast mode's tick is remembered between starts.
QSettings Settings() {
  // QSettings cannot be copied; this works because the returned temporary is built directly in the
  // caller's object.
  return QSettings(QStringLiteral("batchping"), QStringLiteral("batchping"));
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  // Creates the child widgets and actions. The pointers copied below are null until then, and the
  // rest of the constructor uses them.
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
  // The callback uses behaviour_, which is made further down, so no reply may be delivered before
  // that.
  IdIcmp.SetOnReply([this](TIdComponent& ASender, const TReplyStatus& AReplyStatus) {
    IdIcmpReply(ASender, AReplyStatus);
  });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addActions({N1, N2});
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  PopupMenu2->addActions({N3, N4});
  // Needs both menus with their first two items already in them, so that the added items land
  // below the separator.
  AddMenuItems();
  List1->SetPopupMenu(PopupMenu1);
  list2->SetPopupMenu(PopupMenu2);
  // FormFace is a private base, so make_unique could not do this conversion itself; it has to be
  // written here, inside the class. Lists, buttons and menu items exist by now, so calls back
  // through the face find them.
  behaviour_ = std::make_unique<FormBehaviour>(static_cast<FormFace&>(*this), IdIcmp);

  ApplyWindowSettings();
  SetAccessibleNames();
  // Connected last, so that nothing set up above is taken for a user's action and each handler
  // finds behaviour_ in place.
  ConnectEvents();

  // The address field takes the focus first, its text selected.
  Edit1->setFocus(Qt::OtherFocusReason);
  Edit1->selectAll();
}

// The behaviour goes first, while IdIcmp and the controls it refers to still exist; the child
// widgets are deleted later, by QWidget's destructor.
TForm1::~TForm1() { behaviour_.reset(); }

void TForm1::AddMenuItems() {
  FastModeItem = new QAction(Text("快速Ping（并发）"), this);
  FastModeItem->setObjectName(QStringLiteral("FastModeItem"));
  FastModeItem->setCheckable(true);
  PasteItem = new QAction(Text("粘贴地址"), this);
  PasteItem->setObjectName(QStringLiteral("PasteItem"));
  PasteItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  // Limits Ctrl+V to the widgets that carry the action and their children. A window-wide shortcut
  // would compete with ordinary pasting in the text fields.
  PasteItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ImportItem = new QAction(Text("从文件添加…"), this);
  ImportItem->setObjectName(QStringLiteral("ImportItem"));
  CopyAllItem = new QAction(Text("复制全部"), this);
  CopyAllItem->setObjectName(QStringLiteral("CopyAllItem"));
  ExportItem = new QAction(Text("导出…"), this);
  ExportItem->setObjectName(QStringLiteral("ExportItem"));
  // Delete removes the selected address as Ctrl+D does; the menu shows Ctrl+D.
  N1->setShortcuts({N1->shortcut(), QKeySequence(Qt::Key_Delete)});
  PopupMenu1->addSeparator();
  WatchItem = new QAction(Text("监视…"), this);
  WatchItem->setObjectName(QStringLiteral("WatchItem"));
  WatchItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  WatchItem->setShortcutContext(Qt::WindowShortcut);
  // The action also belongs to the window itself, so Ctrl+M works wherever the focus is in it, not
  // just through the pop-up menu.
  addAction(WatchItem);
  PopupMenu1->addActions({PasteItem, ImportItem, FastModeItem, WatchItem});
  PopupMenu2->addSeparator();
  PopupMenu2->addActions({CopyAllItem, ExportItem});
}

// Screen readers name each field and list by its label's text.
void TForm1::SetAccessibleNames() {
  // The names are copied once from the label texts, so this must run after setupUi, and a later
  // change of a label does not reach them.
  Edit1->setAccessibleName(label2->text());
  Nedit1->setAccessibleName(CheckBox1->text() + QLatin1Char(' ') + Label1->text());
  Nedit2->setAccessibleName(Label3->text() + QLatin1Char(' ') + Label4->text());
  // One label holds the headings of both lists, separated by spaces; runs of spaces count as one
  // separator. value() gives an empty name for a missing heading, where indexing would be out of
  // range.
  const QStringList headings = Label5->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  List1->setAccessibleName(headings.value(0));
  list2->setAccessibleName(headings.value(1));
}

void TForm1::ApplyWindowSettings() {
  // CustomizeWindowHint switches off the default decorations, so only those listed appear: there
  // is no minimise or maximise button. Changing the flags hides a visible window, so this belongs
  // before the first show.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(390, 342);

  // The window takes the colour of button faces, whatever the current palette's window colour is.
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  // Tahoma where it is installed; the Chinese texts fall back to a CJK font.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  // Pixels rather than points: the text does not grow with the screen's DPI while the window stays
  // at 390 by 342.
  font.setPixelSize(11);
  setFont(font);

  // Must follow setFont, because the size hint depends on the font.
  for (QLabel* label : {label2, Label1, Label3, Label4}) label->resize(label->sizeHint());

  // One filter object serves all four buttons; as a child of the window it is deleted with it.
  auto* enterFilter = new EnterPressesButton(this);
  for (QPushButton* button : {Button1, Button2, Button3, Button4}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(enterFilter);
  }

  auto* listKeys = new IgnoreListShortcuts(this);
  // The element type is spelled out because Edit1 is a QLineEdit and the other two are
  // TNumericEdit pointers, from which no common type would be deduced.
  for (QLineEdit* field : std::initializer_list<QLineEdit*>{Edit1, Nedit1, Nedit2}) {
    field->installEventFilter(listKeys);
  }
  auto* menuKey = new MenuKeyOpensPopup(this);
  for (TListBox* list : {List1, list2}) list->installEventFilter(menuKey);
}

void TForm1::ConnectEvents() {
  connect(Button1, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button1Click(Button1); }); });
  // Goes to the behaviour's own entry for events, not through FromEvent and Button2Click as the
  // other buttons do with their handlers.
  connect(Button2, &QPushButton::clicked, this, [this] { behaviour_->StartFromEvent(); });
  connect(Button3, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button3Click(Button3); }); });
  connect(Button4, &QPushButton::clicked, this,
          [this] { FromEvent([this] { Button4Click(Button4); }); });
  connect(N1, &QAction::triggered, this, [this] { FromEvent([this] { N1Click(N1); }); });
  connect(N2, &QAction::triggered, this, [this] { FromEvent([this] { N2Click(N2); }); });
  connect(N3, &QAction::triggered, this, [this] { FromEvent([this] { N3Click(N3); }); });
  connect(N4, &QAction::triggered, this, [this] { FromEvent([this] { N4Click(N4); }); });
  // toggled also fires when code changes the tick, not just the user; SetFastModeChecked blocks
  // the signal for that reason.
  connect(FastModeItem, &QAction::toggled, this, [this](bool on) { SetFastMode(on); });
  connect(PasteItem, &QAction::triggered, this, [this] { FromEvent([this] { PasteAddresses(); }); });
  connect(ImportItem, &QAction::triggered, this,
          [this] { FromEvent([this] { ImportFromDialog(); }); });
  connect(WatchItem, &QAction::triggered, this, [this] { FromEvent([this] { OpenWatch(); }); });
  connect(CopyAllItem, &QAction::triggered, this,
          [this] { FromEvent([this] { CopyAllResults(); }); });
  connect(ExportItem, &QAction::triggered, this,
          [this] { FromEvent([this] { ExportFromDialog(); }); });
}

void TForm1::Button1Click(QObject*) { behaviour_->AddAddress(); }
bool TForm1::IsIPString(std::string_view text) const { return IsAddressText(text); }
std::uint32_t TForm1::iptoValues(std::string_view text) const { return PackOctets(text); }
void TForm1::N1Click(QObject*) { behaviour_->RemoveAddress(); }
void TForm1::N2Click(QObject*) { behaviour_->ClearAddresses(); }
void TForm1::Button2Click(QObject*) { behaviour_->Start(); }
void TForm1::IdIcmpReply(TIdComponent&, const TReplyStatus& AReplyStatus) {
  // The host is read from the client when the reply arrives, so it must not be changed between
  // sending a ping and handling its reply.
  behaviour_->Reply(IdIcmp.Host(), AReplyStatus);
}
void TForm1::Button3Click(QObject*) { behaviour_->Stop(); }
void TForm1::N3Click(QObject*) { behaviour_->RemoveResult(); }
void TForm1::N4Click(QObject*) { behaviour_->ClearResults(); }
void TForm1::Button4Click(QObject*) { behaviour_->OpenWebSite(); }

// Creates the watch window at the first call and reuses it afterwards; the pointer stays valid as
// long as the form keeps the window.
WatchWindow* TForm1::OpenWatch() {
  if (watch_ == nullptr) watch_ = new WatchWindow(this);
  // A running watch keeps the addresses it has, even if the list has changed since.
  if (!watch_->Running()) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(List1->Count()));
    for (int i = 0; i < List1->Count(); ++i) entries.push_back(List1->At(i));
    // Order and duplicates count in this comparison. Reopening with an unchanged list does not set
    // the addresses again.
    if (entries != watch_->Addresses()) watch_->SetAddresses(entries);
  }
  watch_->show();
  // A watch window that is already open behind others comes to the front and takes the focus.
  watch_->raise();
  watch_->activateWindow();
  return watch_;
}

void TForm1::AddAddressItems(const std::string& text) { behaviour_->AddItems(text); }
void TForm1::PasteAddresses() { behaviour_->Paste(); }
void TForm1::ImportFromDialog() { behaviour_->ImportFromDialog(); }
void TForm1::ImportAddresses(const QString& path) { behaviour_->Import(path.toStdString()); }
std::string TForm1::ResultsText(OutputFormat format) const {
  return behaviour_->ResultsText(format);
}
void TForm1::CopyAllResults() { behaviour_->CopyAll(); }
void TForm1::ExportFromDialog() { behaviour_->ExportFromDialog(); }
bool TForm1::ExportResults(const QString& path, OutputFormat format) {
  return behaviour_->Export(path.toStdString(), format);
}

std::string TForm1::AddressText() const { return Edit1->text().toStdString(); }
bool TForm1::RunOption() const { return CheckBox1->isChecked(); }
// Not const because reading can change the field: an empty one is first filled with its Min, and
// that value is returned.
double TForm1::RunCount() { return Nedit1->Value(); }
void TForm1::SetRunCount(double value) { Nedit1->SetValue(value); }
double TForm1::TimeoutValue() { return Nedit2->Value(); }
FormList& TForm1::Addresses() { return *List1; }
FormList& TForm1::Results() { return *list2; }

// Null means the command has no menu item, and SetEnabled then skips it. WatchItem is not mapped
// here, so SetEnabled does not reach it.
QAction* TForm1::ItemOf(Command command) const {
  switch (command) {
    case Command::RemoveAddress: return N1;
    case Command::ClearAddresses: return N2;
    case Command::RemoveResult: return N3;
    case Command::ClearResults: return N4;
    case Command::Paste: return PasteItem;
    case Command::Import: return ImportItem;
    case Command::FastMode: return FastModeItem;
    case Command::CopyAll: return CopyAllItem;
    case Command::Export: return ExportItem;
    default: return nullptr;
  }
}

// Finds the button by its object name, so the names in the Designer form must match those from
// ButtonName; a mismatch gives null and the button is silently left alone. The length is passed
// because a string_view need not end in a zero.
QPushButton* TForm1::ButtonOf(Command command) const {
  const std::string_view name = ButtonName(command);
  if (name.empty()) return nullptr;
  return findChild<QPushButton*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

// A command may have a button, a menu item or both; whichever exists is switched, so the two stay
// in step.
void TForm1::SetEnabled(Command command, bool enabled) {
  if (QPushButton* button = ButtonOf(command)) button->setEnabled(enabled);
  if (QAction* item = ItemOf(command)) item->setEnabled(enabled);
}

void TForm1::SetFastModeChecked(bool on) {
  // Without the blocker, setChecked would emit toggled, which calls SetFastMode and so re-enters
  // the behaviour that asked for the tick.
  const QSignalBlocker quiet(FastModeItem);
  FastModeItem->setChecked(on);
}

bool TForm1::HasFocus(Command button) const {
  const QPushButton* control = ButtonOf(button);
  return control != nullptr && control->hasFocus();
}

void TForm1::SetFocus(Command button) {
  if (QPushButton* control = ButtonOf(button)) control->setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowErrorBox(const std::string& text, const std::string& caption) {
  // The qualification is needed: inside the class the plain name finds this member, not the free
  // function.
  batchping::ShowErrorBox(this, QString::fromStdString(text), QString::fromStdString(caption));
}

// Handlers can run inside this call, including Stop and a close request, so the caller must expect
// changed state when it returns.
void TForm1::PassPendingInput() { QCoreApplication::processEvents(); }

// The selected address and the newest line are on screen before the ping
// blocks the window.
void TForm1::PaintLists() {
  List1->PaintNow();
  list2->PaintNow();
}

void TForm1::PostToWindow(std::function<void()> task) {
  // Queued, so the task runs from the event loop after the current handler has returned, even when
  // posted from the same thread. With this as context, a task still waiting when the window is
  // destroyed is dropped.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Leads to closeEvent, so CloseRequested is asked here as well and can still refuse.
void TForm1::CloseWindow() { close(); }

std::string TForm1::ClipboardText() {
  return QGuiApplication::clipboard()->text().toStdString();
}

void TForm1::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

bool TForm1::OpenUrl(const std::string& address) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

std::optional<bool> TForm1::ReadSetting(const std::string& key) {
  const QVariant value = Settings().value(QString::fromStdString(key));
  // A key that was never stored gives nullopt, which callers can tell apart from a stored false.
  if (!value.isValid()) return std::nullopt;
  return value.toBool();
}

void TForm1::WriteSetting(const std::string& key, bool value) {
  QSettings settings = Settings();
  settings.setValue(QString::fromStdString(key), value);
}

std::optional<std::string> TForm1::AskOpenFile(const std::string& title,
                                               const std::vector<FileFilter>& filters) {
  const QString path = QFileDialog::getOpenFileName(this, QString::fromStdString(title),
                                                    QString(), FilterText(filters));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<SaveDialogResult> TForm1::AskSaveFile(const std::string& title,
                                                    const std::vector<FileFilter>& filters) {
  const QString list = FilterText(filters);
  QString chosen;
  const QString path =
      QFileDialog::getSaveFileName(this, QString::fromStdString(title), QString(), list, &chosen);
  if (path.isEmpty()) return std::nullopt;
  // The second value is the chosen filter's zero-based place in the list: with three filters and
  // the second chosen it is 1. It is -1 when the dialog reports none of them, so it must be
  // checked before use as an index.
  return SaveDialogResult{path.toStdString(),
                          static_cast<int>(list.split(QStringLiteral(";;")).indexOf(chosen))};
}

void TForm1::closeEvent(QCloseEvent* event) {
  // During a run the window stays and the run goes on; the close follows
  // when the run has ended.
  if (!behaviour_->CloseRequested()) {
    event->ignore();
    return;
  }
  event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centres at the first show only; a window the user has moved stays where it is when shown
  // again.
  if (centred_) return;
  centred_ = true;
  if (const QScreen* shown = screen()) {
    const QRect area = shown->availableGeometry();
    // On an available area of 1920 by 1040 at the origin, the centre is (959, 519), and half of
    // 390 by 342 is (195, 171), so the window goes to (764, 348).
    const QPoint at = area.center() - QPoint(width() / 2, height() / 2);
    // On an area narrower or lower than the window the result would be negative; zero keeps the
    // title bar within reach.
    move(std::max(at.x(), 0), std::max(at.y(), 0));
  }
}

}  // namespace batchping
