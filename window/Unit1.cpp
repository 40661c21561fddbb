#include "window/Unit1.h"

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
#include <exception>

#include "addresses/AddressItem.h"
#include "addresses/AddressText.h"
#include "run/ResultLine.h"
#include "ui_Unit1.h"
#include "window/FieldKeys.h"
#include "window/FileCommands.h"
#include "window/MenuKey.h"
#include "window/MessageBoxes.h"
#include "window/WebSite.h"
#include "window/watch/WatchWindow.h"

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

// Where the fast mode's tick is remembered between starts.
QSettings Settings() {
  return QSettings(QStringLiteral("batchping"), QStringLiteral("batchping"));
}
const QString kFastModeKey = QStringLiteral("window/fastMode");

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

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
  List1->SetCapacity(kMaxAddresses);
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
  AddMenuItems();
  List1->SetPopupMenu(PopupMenu1);
  list2->SetPopupMenu(PopupMenu2);

  ApplyWindowSettings();
  SetAccessibleNames();
  ConnectEvents();

  // The address field takes the focus first, its text selected.
  Edit1->setFocus(Qt::OtherFocusReason);
  Edit1->selectAll();
}

TForm1::~TForm1() = default;

void TForm1::AddMenuItems() {
  FastModeItem = new QAction(Text("快速Ping（并发）"), this);
  FastModeItem->setObjectName(QStringLiteral("FastModeItem"));
  FastModeItem->setCheckable(true);
  FastModeItem->setChecked(Settings().value(kFastModeKey, false).toBool());
  PasteItem = new QAction(Text("粘贴地址"), this);
  PasteItem->setObjectName(QStringLiteral("PasteItem"));
  PasteItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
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
  addAction(WatchItem);
  PopupMenu1->addActions({PasteItem, ImportItem, FastModeItem, WatchItem});
  PopupMenu2->addSeparator();
  PopupMenu2->addActions({CopyAllItem, ExportItem});
}

// Screen readers name each field and list by its label's text.
void TForm1::SetAccessibleNames() {
  Edit1->setAccessibleName(label2->text());
  Nedit1->setAccessibleName(CheckBox1->text() + QLatin1Char(' ') + Label1->text());
  Nedit2->setAccessibleName(Label3->text() + QLatin1Char(' ') + Label4->text());
  const QStringList headings = Label5->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  List1->setAccessibleName(headings.value(0));
  list2->setAccessibleName(headings.value(1));
}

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
  auto* menuKey = new MenuKeyOpensPopup(this);
  for (TListBox* list : {List1, list2}) list->installEventFilter(menuKey);
}

template <class Handler>
void TForm1::FromEvent(Handler&& handler) {
  ShowingErrors(this, std::forward<Handler>(handler));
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

void TForm1::Button1Click(QObject*) { AddTypedAddress(*this, *List1); }
bool TForm1::IsIPString(std::string_view text) const { return IsAddressText(text); }
std::uint32_t TForm1::iptoValues(std::string_view text) const { return PackOctets(text); }
void TForm1::N1Click(QObject*) { RemoveSelected(*List1); }
void TForm1::N2Click(QObject*) { ClearList(*List1); }
void TForm1::Button2Click(QObject*) {
  if (FastMode()) {
    StartFastRun();
    return;
  }
  run_.Run();
}

void TForm1::IdIcmpReply(TIdComponent&, const TReplyStatus& AReplyStatus) {
  const std::string& host = IdIcmp.Host();
  list2->AppendLine(FormatResultLine(AReplyStatus, host), ResultOfReply(AReplyStatus, host));
  list2->SetSelectedIndex(list2->Count() - 1);
}

// A fast run ends within the click: its thread stops at once, its last
// lines (the requests in flight marked as stopped) are shown and the
// commands come back, however busy the event loop is with other work.
void TForm1::Button3Click(QObject*) {
  run_.RequestStop();
  if (fast_) {
    fast_->Stop();
    TakeFastLines();
  }
}
void TForm1::N3Click(QObject*) { RemoveSelected(*list2); }
void TForm1::N4Click(QObject*) { ClearList(*list2); }

void TForm1::Button4Click(QObject*) {
  // Handed to the desktop as a URL: no shell, no command line.
  const QString address = QString::fromUtf8(WebSiteAddress);
  if (!QDesktopServices::openUrl(QUrl(address))) {
    ShowErrorBox(this, Text("无法启动浏览器打开 ") + address, Text(kInvalidAddressCaption));
  }
}

WatchWindow* TForm1::OpenWatch() {
  if (watch_ == nullptr) watch_ = new WatchWindow(this);
  if (!watch_->Running()) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(List1->Count()));
    for (int i = 0; i < List1->Count(); ++i) entries.push_back(List1->At(i));
    if (entries != watch_->Addresses()) watch_->SetAddresses(entries);
  }
  watch_->show();
  watch_->raise();
  watch_->activateWindow();
  return watch_;
}

bool TForm1::FastMode() const { return FastModeItem->isChecked(); }

void TForm1::SetFastMode(bool on) {
  FastModeItem->setChecked(on);
  QSettings settings = Settings();
  settings.setValue(kFastModeKey, on);
}

void TForm1::AddAddressItems(const std::string& text) {
  std::vector<std::string> entries;
  const TextItemsReport report = AddTextItems(text, List1->Room(), entries, kRefusedShown);
  if (report.overCap) {
    ReportListFull(List1->Capacity(), List1->Count(), report.wanted);
    return;
  }
  List1->AppendMany(entries);
  ShowRefusedItems(this, report, Text("以下条目无效，未添加："));
}

void TForm1::PasteAddresses() {
  if (!PasteItem->isEnabled()) return;
  AddAddressItems(QGuiApplication::clipboard()->text().toStdString());
}

void TForm1::ImportFromDialog() {
  const QString path = QFileDialog::getOpenFileName(
      this, Text("从文件添加"), QString(), Text("文本文件 (*.txt *.csv *.lst);;所有文件 (*)"));
  if (!path.isEmpty()) ImportAddresses(path);
}

void TForm1::ImportAddresses(const QString& path) {
  if (const std::optional<std::string> bytes = ReadItemFile(this, path)) AddAddressItems(*bytes);
}

std::string TForm1::ResultsText(OutputFormat format) const {
  std::string text;
  if (format == OutputFormat::Csv) {
    text += kProbeCsvHeader;
    text += '\n';
  }
  for (int i = 0; i < list2->Count(); ++i) {
    const std::string line = list2->At(i);
    if (format == OutputFormat::Text) {
      text += line;
    } else {
      ListedOutcome result = list2->Record(i).value_or(ListedOutcome{});
      result.position = static_cast<std::uint64_t>(i);  // a line per address, in list order
      text += format == OutputFormat::Csv ? FormatProbeCsvRow(result)
                                          : FormatProbeJsonLine(result);
    }
    text += '\n';
  }
  return text;
}

void TForm1::CopyAllResults() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(ResultsText(OutputFormat::Text)));
}

void TForm1::ExportFromDialog() {
  if (const auto choice = ChooseExportFile(this, Text("导出结果"))) {
    ExportResults(choice->path, choice->format);
  }
}

bool TForm1::ExportResults(const QString& path, OutputFormat format) {
  return WriteWholeFile(this, path, ResultsText(format));
}

// The fast mode: the sweep runs on a thread of its own; its lines come back
// through the event loop in batches, so the window handles input throughout.
void TForm1::StartFastRun() {
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(List1->Count()));
  for (int i = 0; i < List1->Count(); ++i) entries.push_back(List1->At(i));
  SweepOptions options;
  options.timeoutMs = TimeoutFromValue(Nedit2->Value());
  options.rate = kDefaultSweepRate;
  options.window = kMaxAddresses;
  ShowRunning(true);
  try {
    fast_ = std::make_unique<FastRun>(entries, options, [this] {
      QMetaObject::invokeMethod(this, [this] { TakeFastLines(); }, Qt::QueuedConnection);
    });
  } catch (...) {
    RunEnded();
    throw;
  }
  fastDelivered_ = 0;
  if (!entries.empty()) {
    List1->SetSelectedIndex(0);
    ShowPinging(0);
  }
  fast_->Start();
}

void TForm1::TakeFastLines() {
  if (!fast_) return;
  FastRun::Batch batch = fast_->Take();
  if (!batch.lines.empty()) {
    list2->AppendLines(batch.lines);
    list2->SetSelectedIndex(list2->Count() - 1);
    fastDelivered_ += static_cast<int>(batch.lines.size());
  }
  // The address waited on is the oldest without a line; at the end, the
  // last one that has a line, as after a sequential run.
  if (!batch.finished) {
    if (fastDelivered_ < List1->Count()) List1->SetSelectedIndex(fastDelivered_);
    return;
  }
  fast_.reset();
  if (fastDelivered_ > 0) List1->SetSelectedIndex(fastDelivered_ - 1);
  RunEnded();
  if (batch.failure) ShowEscapedError(this, *batch.failure);
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
}

void TForm1::RunEnded() {
  fast_.reset();
  ShowRunning(false);
}

std::string TForm1::AddressText() const { return Edit1->text().toStdString(); }
bool TForm1::RunOption() const { return CheckBox1->isChecked(); }
double TForm1::RunCount() { return Nedit1->Value(); }
void TForm1::SetRunCount(double value) { Nedit1->SetValue(value); }

void TForm1::ReportListFull(int capacity, int count, std::uint64_t wanted) {
  ShowErrorBox(this,
               Text("地址列表最多容纳%1个地址，已有%2个；这些条目共有%3个地址，未添加任何地址。")
                   .arg(capacity)
                   .arg(count)
                   .arg(wanted),
               Text(kInvalidAddressCaption));
}

void TForm1::ReportInvalidAddress() {
  ShowErrorBox(this, QString::fromUtf8(kInvalidAddressText),
               QString::fromUtf8(kInvalidAddressCaption));
}

// During a run the commands that would start another run or change a list
// are locked, in this order, and unlocked again afterwards. The focus on the
// start button moves to the stop button rather than on to the count field
// (where a typed digit would replace the count), and comes back after the
// run unless the user moved it meanwhile.
void TForm1::ShowRunning(bool running) {
  if (running && Button2->hasFocus()) Button3->setFocus(Qt::OtherFocusReason);
  const bool focusOnStop = !running && Button3->hasFocus();
  Button2->setEnabled(!running);
  Button1->setEnabled(!running);
  for (QAction* item : {N1, N2, N3, N4, PasteItem, ImportItem, FastModeItem}) {
    item->setEnabled(!running);
  }
  if (focusOnStop) Button2->setFocus(Qt::OtherFocusReason);
}

double TForm1::TimeoutValue() { return Nedit2->Value(); }
ListControl& TForm1::AddressList() { return *List1; }
bool TForm1::PassPendingInput() {
  QCoreApplication::processEvents();
  return true;
}

// The selected address and the newest line are on screen before the ping
// blocks the window.
void TForm1::ShowPinging(int) {
  List1->PaintNow();
  list2->PaintNow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // During a run the window stays and the run goes on; the close follows
  // when the run has ended.
  if (Running()) {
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
