#include "window/behaviour/FormBehaviour.h"

#include <algorithm>
#include <cctype>

#include "addresses/AddressItem.h"
#include "echo/IcmpClient.h"
#include "run/ErrorDisplay.h"
#include "run/ResultLine.h"
#include "window/behaviour/FileAccess.h"
#include "window/WebSite.h"

namespace batchping {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The suffix of the file name at the end of path, without its dot.
std::string SuffixOf(const std::string& path) {
  const std::size_t name = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
  if (dot == (name == std::string::npos ? 0 : name + 1)) return {};  // ".hidden"
  return Lower(path.substr(dot + 1));
}

}  // namespace

std::vector<FileFilter> ExportFilters() {
  return {{"文本文件", "*.txt"}, {"CSV 文件", "*.csv"}, {"JSON Lines 文件", "*.jsonl"}};
}

std::vector<FileFilter> ImportFilters() {
  return {{"文本文件", "*.txt *.csv *.lst"}, {"所有文件", "*"}};
}

ExportTarget ExportTargetFor(const std::string& path, int filter) {
  ExportTarget target{path, OutputFormat::Text};
  const std::string suffix = SuffixOf(path);
  if (suffix == "csv" || (suffix.empty() && filter == 1)) {
    target.format = OutputFormat::Csv;
  } else if (suffix == "jsonl" || (suffix.empty() && filter == 2)) {
    target.format = OutputFormat::JsonLines;
  }
  if (suffix.empty()) {
    target.path += target.format == OutputFormat::Csv         ? ".csv"
                   : target.format == OutputFormat::JsonLines ? ".jsonl"
                                                              : ".txt";
  }
  return target;
}

std::string RefusedItemsText(const TextItemsReport& report, const std::string& heading) {
  if (report.refusedCount == 0) return {};
  std::string text = heading;
  for (const RefusedItem& item : report.refused) {
    text += "\n第" + std::to_string(item.line) + "行：" + item.shown + "：" +
            ItemFaultText(item.fault);
  }
  if (report.refusedCount > report.refused.size()) {
    text += "\n……另有" + std::to_string(report.refusedCount - report.refused.size()) +
            "个无效条目";
  }
  return text;
}

std::string EscapedErrorText(const std::string& message) {
  // Socket errors break their line with CR LF; the boxes take LF.
  std::string text = ErrorDisplayText(message);
  std::string::size_type at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
  return text;
}

FormBehaviour::FormBehaviour(FormFace& face, TIdIcmpClient& client)
    : face_(face), client_(client), pinger_(client), run_(*this, pinger_),
      alive_(std::make_shared<FormBehaviour*>(this)) {
  face_.Addresses().SetCapacity(kMaxAddresses);
  fastMode_ = face_.ReadSetting(kFastModeSetting).value_or(false);
  face_.SetFastModeChecked(fastMode_);
}

FormBehaviour::~FormBehaviour() {
  alive_.reset();
  fast_.reset();
}

void FormBehaviour::AddAddress() { AddTypedAddress(*this, face_.Addresses()); }
void FormBehaviour::RemoveAddress() { RemoveSelected(face_.Addresses()); }
void FormBehaviour::ClearAddresses() { ClearList(face_.Addresses()); }
void FormBehaviour::RemoveResult() { RemoveSelected(face_.Results()); }
void FormBehaviour::ClearResults() { ClearList(face_.Results()); }

void FormBehaviour::Start() {
  if (fastMode_) {
    StartFastRun();
    return;
  }
  run_.Run();
}

void FormBehaviour::StartFromEvent() {
  FromEvent([this] { Start(); });
  // A close asked for during a sequential run is carried out now that it
  // is over.
  if (!Running()) CloseIfAsked();
}

// A fast run ends within the click: its thread stops at once, its last
// lines (the requests in flight marked as stopped) are shown and the
// commands come back, however busy the event loop is with other work.
void FormBehaviour::Stop() {
  run_.RequestStop();
  if (fast_) {
    fast_->Stop();
    TakeFastLines();
  }
}

void FormBehaviour::OpenWebSite() {
  // Handed to the system as a URL: no shell, no command line.
  const std::string address = WebSiteAddress;
  if (!face_.OpenUrl(address)) {
    face_.ShowErrorBox("无法启动浏览器打开 " + address, kInvalidAddressCaption);
  }
}

void FormBehaviour::Reply(const std::string& host, const TReplyStatus& reply) {
  FormList& results = face_.Results();
  results.AppendLine(FormatResultLine(reply, host), {host, client_.LastOutcome()});
  results.SetSelectedIndex(results.Count() - 1);
}

void FormBehaviour::SetFastMode(bool on) {
  fastMode_ = on;
  face_.SetFastModeChecked(on);
  face_.WriteSetting(kFastModeSetting, on);
}

void FormBehaviour::AddItems(const std::string& text) {
  FormList& addresses = face_.Addresses();
  std::vector<std::string> entries;
  const TextItemsReport report = AddTextItems(text, addresses.Room(), entries, kRefusedShown);
  if (report.overCap) {
    ReportListFull(addresses.Capacity(), addresses.Count(), report.wanted);
    return;
  }
  addresses.AppendMany(entries);
  if (const std::string refused = RefusedItemsText(report, "以下条目无效，未添加：");
      !refused.empty()) {
    face_.ShowErrorBox(refused, kInvalidAddressCaption);
  }
}

void FormBehaviour::Paste() {
  if (locked_) return;
  AddItems(face_.ClipboardText());
}

void FormBehaviour::Import(const std::string& path) {
  std::string message;
  if (const std::optional<std::string> bytes = ReadItemFile(path, message)) {
    AddItems(*bytes);
  } else {
    face_.ShowErrorBox(message, kInvalidAddressCaption);
  }
}

void FormBehaviour::ImportFromDialog() {
  if (const auto path = face_.AskOpenFile("从文件添加", ImportFilters())) Import(*path);
}

std::string FormBehaviour::ResultsText(OutputFormat format) const {
  const FormList& results = face_.Results();
  std::string text;
  if (format == OutputFormat::Csv) {
    text += kProbeCsvHeader;
    text += '\n';
  }
  for (int i = 0; i < results.Count(); ++i) {
    if (format == OutputFormat::Text) {
      text += results.At(i);
    } else {
      ListedOutcome result = results.Record(i).value_or(ListedOutcome{});
      result.position = static_cast<std::uint64_t>(i);  // a line per address, in list order
      text += format == OutputFormat::Csv ? FormatProbeCsvRow(result)
                                          : FormatProbeJsonLine(result);
    }
    text += '\n';
  }
  return text;
}

void FormBehaviour::CopyAll() { face_.SetClipboardText(ResultsText(OutputFormat::Text)); }

bool FormBehaviour::Export(const std::string& path, OutputFormat format) {
  std::string message;
  if (WriteWholeFile(path, ResultsText(format), message)) return true;
  face_.ShowErrorBox(message, kInvalidAddressCaption);
  return false;
}

void FormBehaviour::ExportFromDialog() {
  if (const auto chosen = face_.AskSaveFile("导出结果", ExportFilters())) {
    const ExportTarget target = ExportTargetFor(chosen->path, chosen->filter);
    Export(target.path, target.format);
  }
}

bool FormBehaviour::CloseRequested() {
  if (!Running()) return true;
  closeAfterRun_ = true;
  return false;
}

void FormBehaviour::CloseIfAsked() {
  if (!closeAfterRun_) return;
  closeAfterRun_ = false;
  face_.CloseWindow();
}

// The fast mode: the sweep runs on a thread of its own; its lines come back
// through the window's event loop in batches, so the window handles input
// throughout.
void FormBehaviour::StartFastRun() {
  FormList& addresses = face_.Addresses();
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(addresses.Count()));
  for (int i = 0; i < addresses.Count(); ++i) entries.push_back(addresses.At(i));
  SweepOptions options;
  options.timeoutMs = TimeoutFromValue(face_.TimeoutValue());
  options.rate = kDefaultSweepRate;
  options.window = kMaxAddresses;
  ShowRunning(true);
  const std::weak_ptr<FormBehaviour*> alive = alive_;
  try {
    fast_ = std::make_unique<FastRun>(entries, options, [this, alive] {
      face_.PostToWindow([alive] {
        if (const auto self = alive.lock()) (*self)->TakeFastLines();
      });
    });
  } catch (...) {
    RunEnded();
    throw;
  }
  fastDelivered_ = 0;
  if (!entries.empty()) {
    addresses.SetSelectedIndex(0);
    ShowPinging(0);
  }
  fast_->Start();
}

void FormBehaviour::TakeFastLines() {
  if (!fast_) return;
  FormList& addresses = face_.Addresses();
  FormList& results = face_.Results();
  FastRun::Batch batch = fast_->Take();
  if (!batch.lines.empty()) {
    results.AppendLines(batch.lines);
    results.SetSelectedIndex(results.Count() - 1);
    fastDelivered_ += static_cast<int>(batch.lines.size());
  }
  // The address waited on is the oldest without a line; at the end, the
  // last one that has a line, as after a sequential run.
  if (!batch.finished) {
    if (fastDelivered_ < addresses.Count()) addresses.SetSelectedIndex(fastDelivered_);
    return;
  }
  fast_.reset();
  if (fastDelivered_ > 0) addresses.SetSelectedIndex(fastDelivered_ - 1);
  RunEnded();
  if (batch.failure) ShowEscapedError(*batch.failure);
  CloseIfAsked();
}

void FormBehaviour::RunEnded() {
  fast_.reset();
  ShowRunning(false);
}

std::string FormBehaviour::AddressText() const { return face_.AddressText(); }
bool FormBehaviour::RunOption() const { return face_.RunOption(); }
double FormBehaviour::RunCount() { return face_.RunCount(); }
void FormBehaviour::SetRunCount(double value) { face_.SetRunCount(value); }

void FormBehaviour::ReportListFull(int capacity, int count, std::uint64_t wanted) {
  face_.ShowErrorBox("地址列表最多容纳" + std::to_string(capacity) + "个地址，已有" +
                         std::to_string(count) + "个；这些条目共有" + std::to_string(wanted) +
                         "个地址，未添加任何地址。",
                     kInvalidAddressCaption);
}

void FormBehaviour::ReportInvalidAddress() {
  face_.ShowErrorBox(kInvalidAddressText, kInvalidAddressCaption);
}

void FormBehaviour::ShowEscapedError(const std::string& message) {
  face_.ShowErrorBox(EscapedErrorText(message), kApplicationTitle);
}

// During a run the commands that would start another run or change a list
// are locked, in this order, and unlocked again afterwards. The focus on the
// start button moves to the stop button rather than on to the count field
// (where a typed digit would replace the count), and comes back after the
// run unless the user moved it meanwhile.
void FormBehaviour::ShowRunning(bool running) {
  if (running && face_.HasFocus(Command::Start)) face_.SetFocus(Command::Stop);
  const bool focusOnStop = !running && face_.HasFocus(Command::Stop);
  locked_ = running;
  for (Command command : {Command::Start, Command::Add, Command::RemoveAddress,
                          Command::ClearAddresses, Command::RemoveResult, Command::ClearResults,
                          Command::Paste, Command::Import, Command::FastMode}) {
    face_.SetEnabled(command, !running);
  }
  if (focusOnStop) face_.SetFocus(Command::Start);
}

double FormBehaviour::TimeoutValue() { return face_.TimeoutValue(); }
ListControl& FormBehaviour::AddressList() { return face_.Addresses(); }
bool FormBehaviour::PassPendingInput() {
  face_.PassPendingInput();
  return true;
}
// The selected address and the newest line are on screen before the ping
// blocks the window.
void FormBehaviour::ShowPinging(int) { face_.PaintLists(); }

}  // namespace batchping
