// The watch window (监视): the address list pinged round after round, a
// period apart, through the sweep engine, with a sortable, filterable table
// of every address's statistics and state, the counts and the round's
// progress, and a graph of the selected rows' round trips over time. Its
// settings are remembered with the main window's.
#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/ResultFormat.h"
#include "run/WatchRun.h"
#include "window/watch/LatencyGraph.h"
#include "window/watch/WatchModel.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

namespace batchping {

class WatchWindow : public QWidget {
  Q_OBJECT

 public:
  explicit WatchWindow(QWidget* parent = nullptr);
  ~WatchWindow() override;

  // Defaults: a round a second, a second's time-out, ten minutes of rounds
  // kept one by one (the graph's shortest span).
  static constexpr int kDefaultPeriodMs = 1000;
  static constexpr int kDefaultTimeoutMs = 1000;
  static constexpr int kDefaultKeptRounds = 600;
  // As many addresses as the main window's list holds.
  static constexpr std::size_t kMaxRows = 65536;

  QPushButton* StartButton = nullptr;
  QPushButton* StopButton = nullptr;
  QSpinBox* PeriodEdit = nullptr;
  QSpinBox* TimeoutEdit = nullptr;
  QSpinBox* KeptEdit = nullptr;
  QComboBox* FilterBox = nullptr;  // 全部, 应答, 无应答, 有变化
  QCheckBox* NamesBox = nullptr;
  QTableView* TableView = nullptr;
  QLabel* CountsLabel = nullptr;
  QProgressBar* RoundProgress = nullptr;
  QComboBox* SpanBox = nullptr;
  LatencyGraph* Graph = nullptr;
  QMenu* TableMenu = nullptr;
  QAction* PingSelectedItem = nullptr;
  QAction* PingFailedItem = nullptr;
  QAction* CopyItem = nullptr;
  QAction* ExportItem = nullptr;
  QAction* SaveListItem = nullptr;
  QAction* LoadListItem = nullptr;
  QAction* ClearMarksItem = nullptr;
  QAction* ResetItem = nullptr;

  // The rows: one per entry (address texts), their statistics fresh. Not
  // while the watch runs.
  void SetAddresses(const std::vector<std::string>& entries);
  std::vector<std::string> Addresses() const;

  // Pings every row, a round each period: until stopped, or rounds times.
  void Start(std::uint32_t rounds = 0);
  void Stop();
  bool Running() const { return run_ != nullptr; }
  // Pings these rows (of the table) once more now, beside the watch.
  void PingAgain(const std::vector<std::size_t>& rows);
  void PingSelected();
  void PingFailed();
  bool PingingAgain() const { return again_ != nullptr; }

  // The rows selected in the table (table rows, in the view's order), or
  // shown when none is.
  std::vector<std::size_t> SelectedRows() const;
  std::vector<std::size_t> ShownRows() const;
  // The statistics of rows in a form of the shared formatter.
  std::string RowsText(const std::vector<std::size_t>& rows, OutputFormat format) const;
  void CopySelected();
  bool ExportTable(const QString& path, OutputFormat format);
  bool SaveAddresses(const QString& path);
  void LoadAddresses(const QString& path);

  const WatchTable& Table() const { return model_->Table(); }
  WatchModel* Model() const { return model_; }
  WatchFilter* Filter() const { return filter_; }
  // Milliseconds since the table's time 0.
  std::int64_t NowMs() const;
  // Shows what came since the last refresh (the window does so four times a
  // second while outcomes come).
  void RefreshNow();
  // Rounds begun and outcomes taken since the start.
  std::uint32_t RoundsBegun() const { return rounds_; }

 signals:
  // Outcomes were taken into the table, or a run ended.
  void OutcomesTaken();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  template <class Handler>
  void FromEvent(Handler&& handler);
  void BuildControls();
  void ConnectEvents();
  void SetAccessibleNames();
  void LoadSettings();
  void SaveSettings() const;
  std::unique_ptr<WatchRun> MakeRun(const std::vector<std::size_t>& rows, std::uint32_t rounds);
  void TakeAll();
  // Takes a batch's outcomes into the table; watch: of the watch's run
  // (the rounds and progress count only those).
  void Apply(WatchRun::Batch& batch, bool watch);
  void ShowRunning();
  void ShowCounts();
  void ShowSelectionInGraph();
  void ExportFromDialog();
  void SaveFromDialog();
  void LoadFromDialog();

  WatchModel* model_ = nullptr;
  WatchFilter* filter_ = nullptr;
  std::unique_ptr<WatchRun> run_;
  std::unique_ptr<WatchRun> again_;
  std::uint64_t startNs_ = 0;  // the table's time 0 on the monotonic clock
  std::uint32_t rounds_ = 0;
  std::uint64_t taken_ = 0;    // outcomes of the watch's run
  bool dirty_ = false;
  QTimer refresh_;
};

}  // namespace batchping
