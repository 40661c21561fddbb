/*
 * Shows a list of addresses pinged round after round and lets the user start, stop, filter, copy,
 * save and load it. A run works on its own thread and posts a queued call to TakeAll, so outcomes
 * enter the model's table on the window's thread. Apply then marks the window dirty and starts a
 * short timer, whose RefreshNow brings the view, counts and graph up to date together. The watch
 * (run_) and one extra round (again_) can go on side by side; both refer to rows by table index,
 * so the table is replaced only once neither is left.
 */
#include "window/watch/WatchWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "addresses/AddressItem.h"
#include "addresses/AddressList.h"
#include "platform/System.h"
#include "run/FastRun.h"
#include "window/qt/FileCommands.h"
#include "window/qt/MenuKey.h"
#include "window/qt/MessageBoxes.h"

namespace batchping {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// QSettings can be neither copied nor moved. Returning one works because C++17 builds the returned
// temporary directly in the caller's variable, so this must stay a single return of a fresh
// object.
QSettings Settings() {
  return QSettings(QStringLiteral("batchping"), QStringLiteral("batchping"));
}
const QString kPeriodKey = QStringLiteral("watch/periodMs");
const QString kTimeoutKey = QStringLiteral("watch/timeoutMs");
const QString kKeptKey = QStringLiteral("watch/keptRounds");
const QString kFilterKey = QStringLiteral("watch/filter");
const QString kNamesKey = QStringLiteral("watch/names");
const QString kSpanKey = QStringLiteral("watch/spanIndex");
const QString kGeometryKey = QStringLiteral("watch/geometry");

// Of the items a load refuses, so many are listed.
constexpr std::size_t kRefusedShown = 20;

// The graph's spans.
const std::int64_t kSpansMs[] = {10 * 60 * 1000, 60 * 60 * 1000, 6 * 60 * 60 * 1000,
                                 24 * 60 * 60 * 1000};

// The table's view: its pop-up menu opens at the pointer, or from the
// keyboard at the current row.
class WatchTableView : public QTableView {
 public:
  using QTableView::QTableView;
  // Both pointers are borrowed: the window owns the menu and the action and fills these in at the
  // end of BuildControls, once they exist. Until then they are null, which the two handlers check.
  QMenu* menu = nullptr;
  QAction* copy = nullptr;

 protected:
  // The view's own Ctrl+C copies one cell; ours copies the rows'
  // statistics.
  void keyPressEvent(QKeyEvent* event) override {
    if (copy != nullptr && event->matches(QKeySequence::Copy)) {
      event->accept();
      copy->trigger();
      return;
    }
    QTableView::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    if (menu == nullptr) return;
    event->accept();
    QPoint at = event->globalPos();
    // visualRect works in viewport coordinates, hence the mapping through the viewport. It gives
    // an invalid rectangle when there is no current cell or the cell is hidden; the menu then
    // opens at the viewport's top left corner.
    if (event->reason() != QContextMenuEvent::Mouse) {
      const QRect current = visualRect(currentIndex());
      at = viewport()->mapToGlobal(current.isValid() ? current.bottomLeft() : QPoint(0, 0));
    }
    menu->exec(at);
  }
};

QSpinBox* NumberField(QWidget* parent, int low, int high) {
  auto* field = new QSpinBox(parent);
  field->setRange(low, high);
  field->setGroupSeparatorShown(false);
  return field;
}

}  // namespace

WatchWindow::WatchWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("WatchWindow"));
  setWindowTitle(Text("监视"));
  // The filter is built over the model, and BuildControls hands the filter to the table, so these
  // two come first.
  model_ = new WatchModel(this);
  filter_ = new WatchFilter(model_, this);
  BuildControls();
  SetAccessibleNames();
  // Settings are read before the signals are connected. Otherwise setting the period would fire
  // SaveSettings, which writes every key: the time-out box, still at its initial 0, would
  // overwrite a stored 1000 before that was read.
  LoadSettings();
  ConnectEvents();
  // The timer runs once per start. Apply starts it when outcomes come, so an idle window is not
  // woken.
  refresh_.setSingleShot(true);
  refresh_.setInterval(250);
  connect(&refresh_, &QTimer::timeout, this, [this] { RefreshNow(); });
  startNs_ = MonotonicNs();
  ShowRunning();
  ShowCounts();
}

WatchWindow::~WatchWindow() {
  SaveSettings();
  // The runs hold a callback that captures this window, so they are released here, while the
  // widgets, the model and the QObject base still exist. Calls already queued to the window are
  // discarded by Qt when it is destroyed.
  run_.reset();
  again_.reset();
}

void WatchWindow::BuildControls() {
  StartButton = new QPushButton(Text("开始"), this);
  StartButton->setObjectName(QStringLiteral("StartButton"));
  StopButton = new QPushButton(Text("停止"), this);
  StopButton->setObjectName(QStringLiteral("StopButton"));
  // The spin box enforces the range, for typed values as well as stored ones: 100 ms to one hour
  // for the period, up to one minute for the time-out, 10 to 86400 kept rounds.
  PeriodEdit = NumberField(this, 100, 3600 * 1000);
  PeriodEdit->setObjectName(QStringLiteral("PeriodEdit"));
  TimeoutEdit = NumberField(this, 0, 60 * 1000);
  TimeoutEdit->setObjectName(QStringLiteral("TimeoutEdit"));
  KeptEdit = NumberField(this, 10, 86400);
  KeptEdit->setObjectName(QStringLiteral("KeptEdit"));
  FilterBox = new QComboBox(this);
  FilterBox->setObjectName(QStringLiteral("FilterBox"));
  // An item's position is cast straight to WatchFilterKind, so the order here must follow that
  // enumeration. A fifth item would also need the upper bound 3 in LoadSettings raised.
  FilterBox->addItems({Text("全部"), Text("应答"), Text("无应答"), Text("有变化")});
  NamesBox = new QCheckBox(Text("显示名称"), this);
  NamesBox->setObjectName(QStringLiteral("NamesBox"));

  auto* settings = new QHBoxLayout;
  settings->addWidget(StartButton);
  settings->addWidget(StopButton);
  const auto labelled = [&](const char* text, QWidget* field) {
    auto* label = new QLabel(Text(text), this);
    label->setBuddy(field);
    settings->addWidget(label);
    settings->addWidget(field);
  };
  labelled("周期(毫秒)", PeriodEdit);
  labelled("超时(毫秒)", TimeoutEdit);
  labelled("保留轮数", KeptEdit);
  labelled("筛选", FilterBox);
  settings->addWidget(NamesBox);
  settings->addStretch(1);

  CountsLabel = new QLabel(this);
  CountsLabel->setObjectName(QStringLiteral("CountsLabel"));
  RoundProgress = new QProgressBar(this);
  RoundProgress->setObjectName(QStringLiteral("RoundProgress"));
  RoundProgress->setMaximumWidth(200);
  auto* status = new QHBoxLayout;
  status->addWidget(CountsLabel, 1);
  status->addWidget(RoundProgress);

  // Kept under its own type as well, because the menu and copy pointers are set further down and
  // TableView is declared as a plain QTableView.
  auto* view = new WatchTableView(this);
  TableView = view;
  TableView->setObjectName(QStringLiteral("TableView"));
  TableView->setModel(filter_);
  TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  TableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Enabling sorting sorts at once by whatever the header's indicator shows, so the address order
  // is chosen right after it.
  TableView->setSortingEnabled(true);
  TableView->sortByColumn(kColAddress, Qt::AscendingOrder);
  TableView->setWordWrap(false);
  TableView->verticalHeader()->hide();
  // One fixed height for the rows spares the view from measuring their contents, which counts with
  // up to 65536 of them.
  TableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  TableView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  TableView->horizontalHeader()->setStretchLastSection(true);
  TableView->horizontalHeader()->setDefaultSectionSize(
      fontMetrics().horizontalAdvance(QStringLiteral("0000.000")) + 24);
  TableView->setColumnWidth(kColAddress,
                            fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
  TableView->setColumnHidden(kColName, true);

  TableMenu = new QMenu(this);
  TableMenu->setObjectName(QStringLiteral("TableMenu"));
  const auto item = [&](const char* text, const char* name) {
    auto* action = new QAction(Text(text), this);
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  PingSelectedItem = item("重新Ping选中的地址", "PingSelectedItem");
  PingFailedItem = item("重新Ping无应答的地址", "PingFailedItem");
  CopyItem = item("复制", "CopyItem");
  CopyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  CopyItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ExportItem = item("导出…", "ExportItem");
  SaveListItem = item("保存地址列表…", "SaveListItem");
  LoadListItem = item("载入地址列表…", "LoadListItem");
  ClearMarksItem = item("清除变化标记", "ClearMarksItem");
  ResetItem = item("重新统计", "ResetItem");
  TableMenu->addActions({PingSelectedItem, PingFailedItem});
  TableMenu->addSeparator();
  TableMenu->addActions({CopyItem, ExportItem});
  TableMenu->addSeparator();
  TableMenu->addActions({SaveListItem, LoadListItem});
  TableMenu->addSeparator();
  TableMenu->addActions({ClearMarksItem, ResetItem});
  view->menu = TableMenu;
  view->copy = CopyItem;
  // A shortcut acts through the widgets its action has been added to. Adding the actions to the
  // table, with the context set above for CopyItem, confines Ctrl+C to the time the focus is in
  // the table; the spin boxes keep their own copying.
  TableView->addActions(TableMenu->actions());
  TableView->installEventFilter(new MenuKeyOpensPopup(this));

  SpanBox = new QComboBox(this);
  SpanBox->setObjectName(QStringLiteral("SpanBox"));
  // The items stand in the order of kSpansMs, which is indexed by the box's position: item 0 is
  // 600000 ms, item 3 is 86400000 ms.
  SpanBox->addItems({Text("10 分钟"), Text("1 小时"), Text("6 小时"), Text("24 小时")});
  Graph = new LatencyGraph(this);
  Graph->setObjectName(QStringLiteral("Graph"));
  // The graph reads the time from the same zero as the outcomes' atMs, since MakeRun gives the
  // runs a clock that counts from startNs_ too. A graph on another clock would draw the points
  // shifted.
  Graph->SetClock([this] { return NowMs(); });
  auto* graphBox = new QWidget(this);
  auto* graphLayout = new QVBoxLayout(graphBox);
  graphLayout->setContentsMargins(0, 0, 0, 0);
  auto* spanRow = new QHBoxLayout;
  auto* spanLabel = new QLabel(Text("时间范围"), graphBox);
  spanLabel->setBuddy(SpanBox);
  spanRow->addWidget(spanLabel);
  spanRow->addWidget(SpanBox);
  spanRow->addStretch(1);
  graphLayout->addLayout(spanRow);
  graphLayout->addWidget(Graph, 1);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  // The splitter becomes the parent of what is added to it. The stretch factors below share out
  // extra height as 3 parts table to 2 parts graph.
  splitter->addWidget(TableView);
  splitter->addWidget(graphBox);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(settings);
  layout->addLayout(status);
  layout->addWidget(splitter, 1);
  resize(900, 620);
}

// Screen readers name each field by its label, the table and graph by what
// they show.
void WatchWindow::SetAccessibleNames() {
  PeriodEdit->setAccessibleName(Text("周期(毫秒)"));
  TimeoutEdit->setAccessibleName(Text("超时(毫秒)"));
  KeptEdit->setAccessibleName(Text("保留轮数"));
  FilterBox->setAccessibleName(Text("筛选"));
  SpanBox->setAccessibleName(Text("时间范围"));
  TableView->setAccessibleName(Text("监视的地址"));
  Graph->setAccessibleName(Text("往返时间图"));
  RoundProgress->setAccessibleName(Text("本轮进度"));
  CountsLabel->setAccessibleName(Text("统计"));
  StartButton->setAccessibleName(StartButton->text());
  StopButton->setAccessibleName(StopButton->text());
  NamesBox->setAccessibleName(NamesBox->text());
}

// The signals are not connected yet, so each choice read here is also passed on by hand to the
// filter, the model, the name column or the graph. Values out of range are bounded: a stored
// filter of 7 becomes 3, and a period that is not a number reads as 0 and ends at the box's
// minimum of 100.
void WatchWindow::LoadSettings() {
  QSettings s = Settings();
  PeriodEdit->setValue(s.value(kPeriodKey, kDefaultPeriodMs).toInt());
  TimeoutEdit->setValue(s.value(kTimeoutKey, kDefaultTimeoutMs).toInt());
  KeptEdit->setValue(s.value(kKeptKey, kDefaultKeptRounds).toInt());
  FilterBox->setCurrentIndex(std::clamp(s.value(kFilterKey, 0).toInt(), 0, 3));
  filter_->SetKind(static_cast<WatchFilterKind>(FilterBox->currentIndex()));
  NamesBox->setChecked(s.value(kNamesKey, false).toBool());
  model_->SetNamesShown(NamesBox->isChecked());
  TableView->setColumnHidden(kColName, !NamesBox->isChecked());
  SpanBox->setCurrentIndex(std::clamp(s.value(kSpanKey, 0).toInt(), 0, 3));
  Graph->SetSpan(kSpansMs[SpanBox->currentIndex()]);
  // With nothing stored the array is empty, restoreGeometry changes nothing, and the size set at
  // the end of BuildControls stays.
  restoreGeometry(s.value(kGeometryKey).toByteArray());
}

// Writes every key from the controls as they stand, so it must not run before LoadSettings has
// filled them.
void WatchWindow::SaveSettings() const {
  QSettings s = Settings();
  s.setValue(kPeriodKey, PeriodEdit->value());
  s.setValue(kTimeoutKey, TimeoutEdit->value());
  s.setValue(kKeptKey, KeptEdit->value());
  s.setValue(kFilterKey, FilterBox->currentIndex());
  s.setValue(kNamesKey, NamesBox->isChecked());
  s.setValue(kSpanKey, SpanBox->currentIndex());
  s.setValue(kGeometryKey, saveGeometry());
}

// The handlers of the buttons and menu items pass through here, because they can raise, as when
// MakeRun fails to look up a name, and Qt does not support exceptions that leave a slot.
template <class Handler>
void WatchWindow::FromEvent(Handler&& handler) {
  ShowingErrors(this, std::forward<Handler>(handler));
}

void WatchWindow::ConnectEvents() {
  // The handler is copied into the connection, so the lambdas given below may be temporaries. They
  // capture the window alone, which is also the context object that ends the connection.
  const auto on = [this](QAction* action, auto handler) {
    connect(action, &QAction::triggered, this, [this, handler] { FromEvent(handler); });
  };
  connect(StartButton, &QPushButton::clicked, this, [this] { FromEvent([this] { Start(); }); });
  connect(StopButton, &QPushButton::clicked, this, [this] { FromEvent([this] { Stop(); }); });
  on(PingSelectedItem, [this] { PingSelected(); });
  on(PingFailedItem, [this] { PingFailed(); });
  on(CopyItem, [this] { CopySelected(); });
  on(ExportItem, [this] { ExportFromDialog(); });
  on(SaveListItem, [this] { SaveFromDialog(); });
  on(LoadListItem, [this] { LoadFromDialog(); });
  // The marks change without an outcome arriving, so dirty_ is set by hand; without it RefreshNow
  // would skip telling the model that its rows changed.
  on(ClearMarksItem, [this] {
    model_->Table().ClearMarks();
    dirty_ = true;
    RefreshNow();
  });
  // Time 0 moves to now along with the reset, and runs made later count from it. ShowRunning
  // disables this item during a watch, whose clock holds a copy of the earlier startNs_.
  on(ResetItem, [this] {
    model_->Table().Reset();
    startNs_ = MonotonicNs();
    model_->SetStarted(QDateTime::currentDateTime());
    dirty_ = true;
    RefreshNow();
  });
  // The filter changes first, since ShowCounts reads its kind and its number of rows.
  connect(FilterBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    filter_->SetKind(static_cast<WatchFilterKind>(index));
    ShowCounts();
  });
  connect(NamesBox, &QCheckBox::toggled, this, [this](bool checked) {
    model_->SetNamesShown(checked);
    TableView->setColumnHidden(kColName, !checked);
  });
  // An emptied box reports index -1; the clamp turns that into 0 instead of reading before the
  // array.
  connect(SpanBox, &QComboBox::currentIndexChanged, this,
          [this](int index) { Graph->SetSpan(kSpansMs[std::clamp(index, 0, 3)]); });
  // setModel gives the view a new selection model, so this connection has to come after it, and a
  // later setModel would need the connection made again.
  connect(TableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowSelectionInGraph(); });
  for (QSpinBox* field : {PeriodEdit, TimeoutEdit, KeptEdit}) {
    connect(field, &QSpinBox::valueChanged, this, [this] { SaveSettings(); });
  }
}

void WatchWindow::SetAddresses(const std::vector<std::string>& entries) {
  // A running watch reports outcomes by row number, which would land on the wrong rows of a new
  // table. For the same reason the extra round is dropped before the table changes.
  if (Running()) return;
  again_.reset();
  startNs_ = MonotonicNs();
  // Entries beyond kMaxRows are cut off without a message; LoadAddresses refuses such a list
  // before it gets here.
  const std::size_t rows = std::min(entries.size(), kMaxRows);
  std::vector<std::string> listed(entries.begin(),
                                  entries.begin() + static_cast<std::ptrdiff_t>(rows));
  // The expected length of a round: the period, or the time needed to send to all rows at the
  // sweep rate where that is longer. At a rate of 10000 a second, for example, 65536 rows would
  // take 6553 ms, and a period of 1000 ms would give way to that. With no rows it is the period.
  const std::int64_t roundMs =
      std::max<std::int64_t>(PeriodEdit->value(), static_cast<std::int64_t>(rows) * 1000 /
                                                      kDefaultSweepRate);
  model_->SetTable(WatchTable(std::move(listed),
                              WatchHistoryOptions(rows, static_cast<std::uint32_t>(KeptEdit->value()),
                                                  roundMs)),
                   QDateTime::currentDateTime());
  // The interval is taken from the options the table actually holds, so the graph and the kept
  // history agree on the spacing of rounds.
  Graph->SetInterval(model_->Table().History().intervalMs);
  rounds_ = 0;
  taken_ = 0;
  // The graph's series point at the histories of the table just replaced, so they are rebuilt
  // before control returns to the event loop and the graph can paint.
  ShowSelectionInGraph();
  ShowRunning();
  ShowCounts();
}

std::vector<std::string> WatchWindow::Addresses() const {
  std::vector<std::string> out;
  out.reserve(Table().Size());
  for (std::size_t i = 0; i < Table().Size(); ++i) out.push_back(Table().Row(i).listed);
  return out;
}

// Whole milliseconds, rounded down: 1999999 ns after time 0 is still 1.
std::int64_t WatchWindow::NowMs() const {
  return static_cast<std::int64_t>((MonotonicNs() - startNs_) / 1'000'000u);
}

// The addresses of rows, as the fast mode finds them: an address text as
// it is, anything else looked up (a failed lookup raises).
std::unique_ptr<WatchRun> WatchWindow::MakeRun(const std::vector<std::size_t>& rows,
                                               std::uint32_t rounds) {
  // addresses and rows run in parallel: the address at position i belongs to the table row in
  // rows[i], the number under which Apply later stores the outcome.
  std::vector<IpAddress> addresses;
  addresses.reserve(rows.size());
  // Lookups happen here, on the caller's thread and before a run exists. If one raises, run_ and
  // again_ keep the value they had.
  for (const std::size_t row : rows) addresses.push_back(AddressOfEntry(Table().Row(row).listed));
  SweepOptions options;
  options.timeoutMs = TimeoutEdit->value();
  options.rate = kDefaultSweepRate;
  options.rounds = rounds;
  options.periodMs = static_cast<std::uint32_t>(PeriodEdit->value());
  options.window = static_cast<std::uint32_t>(std::max<std::size_t>(rows.size(), 1));
  // The clock captures a copy of the start, not the window, so calling it from the run's thread
  // does not touch a member that the window's thread may rewrite.
  const std::uint64_t start = startNs_;
  // The run's thread asks the window to take what came, through its event
  // loop.
  return std::make_unique<WatchRun>(
      std::move(addresses), rows, options,
      [start] { return static_cast<std::int64_t>((MonotonicNs() - start) / 1'000'000u); },
      [this] { QMetaObject::invokeMethod(this, [this] { TakeAll(); }, Qt::QueuedConnection); });
}

// With rounds 0 the watch goes on until it is stopped. A second start, or one with an empty table,
// does nothing.
void WatchWindow::Start(std::uint32_t rounds) {
  if (Running() || Table().Size() == 0) return;
  std::vector<std::size_t> rows(Table().Size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  // The run is stored before it starts, so that Running() is already true and TakeAll finds the
  // run when its first call arrives.
  run_ = MakeRun(rows, rounds);
  SaveSettings();
  run_->Start();
  ShowRunning();
}

// The run ends at once: what it got so far is taken, the requests still
// waiting for an answer are dropped, not counted as lost.
void WatchWindow::Stop() {
  if (!run_) return;
  // The thread is joined before the last Take, so that nothing it still adds is missed, and the
  // round count is read while the run exists. A TakeAll call still in the queue then finds run_
  // null and passes over it.
  run_->Join();
  WatchRun::Batch batch = run_->Take();
  rounds_ = run_->Rounds();
  run_.reset();
  Apply(batch, true);
  ShowRunning();
  RefreshNow();
  emit OutcomesTaken();
}

void WatchWindow::PingAgain(const std::vector<std::size_t>& rows) {
  // One extra round at a time: a request made while another is under way is ignored. The watch
  // does not hinder it.
  if (again_ || rows.empty()) return;
  again_ = MakeRun(rows, 1);
  again_->Start();
  ShowRunning();
}

void WatchWindow::PingSelected() { PingAgain(SelectedRows()); }

// Goes through the whole table, rows hidden by the filter included. Rows still waiting for a first
// outcome have not failed and are left out; if no row is left, PingAgain returns at once.
void WatchWindow::PingFailed() {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < Table().Size(); ++i) {
    const WatchState state = Table().Row(i).state;
    if (state != WatchState::Answering && state != WatchState::Waiting) rows.push_back(i);
  }
  PingAgain(rows);
}

void WatchWindow::TakeAll() {
  // The queued call does not say which run sent it, so both are asked; a run with nothing new
  // yields an empty batch, which Apply ignores.
  for (std::unique_ptr<WatchRun>* run : {&run_, &again_}) {
    if (!*run) continue;
    WatchRun::Batch batch = (*run)->Take();
    if (run == &run_) rounds_ = (*run)->Rounds();
    const bool finished = batch.finished;
    Apply(batch, run == &run_);
    if (!finished) continue;
    // The run is released before its failure is shown: a modal box processes queued calls, and a
    // nested TakeAll must not find a finished run again. The failure itself lives in the local
    // batch and outlasts the run.
    run->reset();
    ShowRunning();
    RefreshNow();
    if (batch.failure) ShowEscapedError(this, *batch.failure);
  }
  emit OutcomesTaken();
}

void WatchWindow::Apply(WatchRun::Batch& batch, bool watch) {
  if (batch.items.empty()) return;
  for (const WatchOutcome& o : batch.items) model_->Table().Apply(o.row, o.outcome, o.atMs);
  // Outcomes of an extra round update the table but not the progress, which counts the watch's
  // rounds.
  if (watch) taken_ += batch.items.size();
  dirty_ = true;
  // A timer already running is left alone. Restarting it with each batch would push the refresh
  // back every time, and with batches 50 ms apart the 250 ms would not run out while they kept
  // coming.
  if (!refresh_.isActive()) refresh_.start();
}

void WatchWindow::RefreshNow() {
  // A direct call makes a pending timer needless, so it is stopped rather than left to refresh a
  // second time.
  refresh_.stop();
  if (dirty_) {
    dirty_ = false;
    model_->RowsUpdated();
    // Sorted and filtered again only where the order can have changed.
    const bool ordered = filter_->SortColumn() > kColName ||
                         filter_->Kind() != WatchFilterKind::All;
    if (ordered) filter_->Refresh();
  }
  // Done even when no row changed, since the round count can move on without outcomes and the
  // graph's time runs on regardless.
  ShowCounts();
  Graph->update();
}

void WatchWindow::ShowRunning() {
  const bool running = Running();
  StartButton->setEnabled(!running && Table().Size() > 0);
  StopButton->setEnabled(running);
  // MakeRun reads these fields once, when the run is built; a change during the watch would have
  // no effect on it.
  for (QWidget* field : std::initializer_list<QWidget*>{PeriodEdit, TimeoutEdit, KeptEdit}) {
    field->setEnabled(!running);
  }
  LoadListItem->setEnabled(!running);
  ResetItem->setEnabled(!running);
  // These depend on the extra round alone, so single rows can be pinged again while the watch is
  // running.
  PingSelectedItem->setEnabled(!again_);
  PingFailedItem->setEnabled(!again_);
  // The stop button takes the focus from the start button, and gives it back.
  if (running && StartButton->hasFocus()) StopButton->setFocus(Qt::OtherFocusReason);
  if (!running && StopButton->hasFocus()) StartButton->setFocus(Qt::OtherFocusReason);
}

void WatchWindow::ShowCounts() {
  const WatchTable& t = Table();
  const auto count = [&](WatchState s) { return t.StateCounts()[static_cast<std::size_t>(s)]; };
  // Each arg fills the lowest numbered place left, so the calls must keep to the order of the
  // numbers in the text.
  QString text = Text("共%1个地址：应答%2，无应答%3，不可达%4，错误%5，等待%6；状态变化%7次（%8个地址）")
                     .arg(t.Size())
                     .arg(count(WatchState::Answering))
                     .arg(count(WatchState::Silent))
                     .arg(count(WatchState::Unreachable))
                     .arg(count(WatchState::Error))
                     .arg(count(WatchState::Waiting))
                     .arg(t.Changes())
                     .arg(t.MarkedRows());
  if (filter_->Kind() != WatchFilterKind::All) {
    text += Text("；显示%1个").arg(filter_->rowCount());
  }
  CountsLabel->setText(text);
  // The round under way: how many of its addresses have an outcome.
  const auto rows = static_cast<int>(std::min<std::size_t>(t.Size(), 1 << 30));
  // At least 1, because a progress bar whose minimum and maximum are both 0 shows a busy animation
  // instead of a value.
  RoundProgress->setMaximum(std::max(rows, 1));
  // The remainder gives the position within a round: 23 outcomes over 10 rows show 3 of 10, and
  // exactly 20 show 0. No rows are handled apart to avoid dividing by zero.
  RoundProgress->setValue(rows == 0 ? 0 : static_cast<int>(taken_ % static_cast<std::uint64_t>(rows)));
  // arg replaces numbered places, so %p is left for the bar, which puts the percentage there.
  RoundProgress->setFormat(Text("第%1轮 %p%").arg(rounds_));
}

std::vector<std::size_t> WatchWindow::SelectedRows() const {
  std::vector<std::size_t> rows;
  const QModelIndexList selected = TableView->selectionModel()->selectedRows();
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& index : selected) {
    // The view's indexes belong to the sorted and filtered order; without the mapping, the first
    // line shown would be taken for table row 0, whichever address it holds.
    rows.push_back(static_cast<std::size_t>(filter_->mapToSource(index).row()));
  }
  return rows;
}

// Table rows in the order on screen, so that exports follow the present sorting and filter.
std::vector<std::size_t> WatchWindow::ShownRows() const {
  std::vector<std::size_t> rows;
  const int count = filter_->rowCount();
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    rows.push_back(static_cast<std::size_t>(filter_->mapToSource(filter_->index(i, 0)).row()));
  }
  return rows;
}

void WatchWindow::ShowSelectionInGraph() {
  std::vector<LatencyGraph::Series> series;
  for (const std::size_t row : SelectedRows()) {
    if (series.size() == LatencyGraph::kMaxSeries) break;
    // The series points at the row's history instead of copying it. New outcomes therefore show at
    // the next repaint, but the pointer is good only as long as the table stays in place.
    series.push_back({QString::fromStdString(Table().Row(row).listed), &Table().Row(row).history});
  }
  Graph->SetSeries(std::move(series));
}

std::string WatchWindow::RowsText(const std::vector<std::size_t>& rows,
                                  OutputFormat format) const {
  return WatchExport(Table(), rows, format);
}

void WatchWindow::CopySelected() {
  std::vector<std::size_t> rows = SelectedRows();
  if (rows.empty()) rows = ShownRows();
  QGuiApplication::clipboard()->setText(
      QString::fromStdString(RowsText(rows, OutputFormat::Text)));
}

// Writes the rows shown, whatever the selection; rows the filter hides do not reach the file.
bool WatchWindow::ExportTable(const QString& path, OutputFormat format) {
  return WriteWholeFile(this, path, RowsText(ShownRows(), format));
}

// Unlike the export, this takes every row in table order, regardless of filter and sorting, one
// listed text to a line.
bool WatchWindow::SaveAddresses(const QString& path) {
  std::string text;
  for (std::size_t i = 0; i < Table().Size(); ++i) {
    text += Table().Row(i).listed;
    text += '\n';
  }
  return WriteWholeFile(this, path, text);
}

// The items of a file, read as the main window's import reads them.
void WatchWindow::LoadAddresses(const QString& path) {
  if (Running()) return;
  const std::optional<std::string> bytes = ReadItemFile(this, path);
  if (!bytes) return;
  std::vector<std::string> entries;
  const TextItemsReport report = AddTextItems(*bytes, kMaxRows, entries, kRefusedShown);
  // A list that is too long is refused whole, and the present table stays as it is.
  if (report.overCap) {
    ShowErrorBox(this, Text("监视最多容纳%1个地址；这些条目共有%2个地址，未载入。")
                           .arg(kMaxRows)
                           .arg(report.wanted),
                 Text(kInvalidAddressCaption));
    return;
  }
  // The valid entries replace the table even if others were refused; those are reported
  // afterwards.
  SetAddresses(entries);
  ShowRefusedItems(this, report, Text("以下条目无效，未载入："));
}

void WatchWindow::ExportFromDialog() {
  if (const auto choice = ChooseExportFile(this, Text("导出监视结果"))) {
    ExportTable(choice->path, choice->format);
  }
}

void WatchWindow::SaveFromDialog() {
  const QString path = QFileDialog::getSaveFileName(this, Text("保存地址列表"), QString(),
                                                    Text("文本文件 (*.txt)"));
  // A cancelled dialog returns an empty path.
  if (!path.isEmpty()) SaveAddresses(path);
}

void WatchWindow::LoadFromDialog() {
  const QString path = QFileDialog::getOpenFileName(
      this, Text("载入地址列表"), QString(), Text("文本文件 (*.txt *.csv *.lst);;所有文件 (*)"));
  if (!path.isEmpty()) LoadAddresses(path);
}

// Closing merely hides a widget unless it is set to be deleted on close, and nothing here stops a
// run, so a watch goes on behind a closed window.
void WatchWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}

}  // namespace batchping
