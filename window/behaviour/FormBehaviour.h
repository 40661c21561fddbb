// What the main form does, whatever draws it: each handler of TForm1, the
// run's state (the commands locked during a run, the selection that follows
// it, the stop, a close put off until the run ends), the address list's
// cap, paste and import, copy and export, the fast mode's hand-over from its
// thread, and the remembered fast-mode setting. A face (FormFace) draws the
// controls and calls these from its events.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "addresses/AddressItem.h"
#include "addresses/AddressList.h"
#include "run/BatchRun.h"
#include "run/FastRun.h"
#include "run/ResultFormat.h"
#include "window/behaviour/FormFace.h"
#include "window/behaviour/FormTable.h"

namespace batchping {

class TIdIcmpClient;
struct TReplyStatus;

inline constexpr const char* kFastModeSetting = "window/fastMode";

// The export dialog's filters, in the order of OutputFormat's forms there:
// text, CSV, JSON Lines.
std::vector<FileFilter> ExportFilters();
std::vector<FileFilter> ImportFilters();
// The form an export takes from the name typed (its suffix) or, without a
// suffix, from the filter chosen, whose suffix is then added.
struct ExportTarget {
  std::string path;
  OutputFormat format = OutputFormat::Text;
};
ExportTarget ExportTargetFor(const std::string& path, int filter);

// The text of the box that lists the items a paste, import or load refused
// under heading: each with its line and fault, and how many more there
// were; empty when none was refused.
std::string RefusedItemsText(const TextItemsReport& report, const std::string& heading);

// The error display's text of an escaped error (lines broken by LF).
std::string EscapedErrorText(const std::string& message);

class FormBehaviour : private AddressForm, private RunView {
 public:
  // The address list holds at most this many entries; the add command,
  // paste and import refuse what would pass it.
  static constexpr int kMaxAddresses = 65536;
  // Of the items a paste or import refuses, so many are listed.
  static constexpr std::size_t kRefusedShown = 20;

  // Reads the remembered fast mode and shows it on the face. The client is
  // the form's echo client (IdIcmp); its replies go to Reply.
  FormBehaviour(FormFace& face, TIdIcmpClient& client);
  ~FormBehaviour() override;
  FormBehaviour(const FormBehaviour&) = delete;
  FormBehaviour& operator=(const FormBehaviour&) = delete;

  // The handlers. Called directly, an exception propagates; a face calls
  // them through FromEvent.
  void AddAddress();      // Button1Click
  void Start();           // Button2Click
  // The start button's event: Start, its error shown, then a close asked
  // for during a sequential run carried out.
  void StartFromEvent();
  void Stop();            // Button3Click
  void OpenWebSite();     // Button4Click
  void RemoveAddress();   // N1Click
  void ClearAddresses();  // N2Click
  void RemoveResult();    // N3Click
  void ClearResults();    // N4Click
  // The client's reply to host: its line, made from the reply, and the
  // client's outcome record of it for the exports.
  void Reply(const std::string& host, const TReplyStatus& reply);  // IdIcmpReply

  // Paste and import: adds the items of a text (UTF-8), or reports why not.
  void AddItems(const std::string& text);
  void Paste();
  void Import(const std::string& path);
  void ImportFromDialog();
  // Copy all and export: every result line, as text or in a form of the
  // headless front end's --format.
  std::string ResultsText(OutputFormat format) const;
  void CopyAll();
  bool Export(const std::string& path, OutputFormat format);
  void ExportFromDialog();

  bool FastMode() const { return fastMode_; }
  void SetFastMode(bool on);

  bool Running() const { return run_.Running() || fast_ != nullptr; }
  bool StopRequested() const { return run_.StopRequested(); }
  bool Locked() const { return locked_; }
  // The user closes the window: true when it may close now. During a run
  // the window stays and the run goes on; it closes when the run has ended.
  bool CloseRequested();

  // Locks (running) or unlocks the commands that would start another run
  // or change a list, moving the focus off the start button meanwhile.
  void ShowRunning(bool running) override;
  void ReportInvalidAddress() override;
  void ReportListFull(int capacity, int count, std::uint64_t wanted) override;
  // The application's display of an escaped error.
  void ShowEscapedError(const std::string& message);

  // Runs a handler of a control's event: an exception that leaves it is
  // shown by the error display and never reaches the event loop.
  template <class Handler>
  void FromEvent(Handler&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      ShowEscapedError(error.what());
    } catch (...) {
      ShowEscapedError("Unknown error");
    }
  }

 private:
  // AddressForm
  std::string AddressText() const override;
  bool RunOption() const override;
  double RunCount() override;
  void SetRunCount(double value) override;
  // RunView
  double TimeoutValue() override;
  ListControl& AddressList() override;
  bool PassPendingInput() override;
  void ShowPinging(int index) override;

  void StartFastRun();
  void TakeFastLines();
  void RunEnded();
  void CloseIfAsked();

  FormFace& face_;
  TIdIcmpClient& client_;
  ClientPinger pinger_;
  BatchRun run_;
  std::unique_ptr<FastRun> fast_;
  // Tells posted hand-overs whether this behaviour still lives.
  std::shared_ptr<FormBehaviour*> alive_;
  int fastDelivered_ = 0;
  bool fastMode_ = false;
  bool closeAfterRun_ = false;
  bool locked_ = false;  // the commands are locked for a run
};

}  // namespace batchping
