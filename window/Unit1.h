// TForm1: the main window. The controls come from the Designer form
// Unit1.ui (a private Ui member) and are published under their form names;
// the handlers are one line each and call the address-list and run code,
// which drive the window through AddressForm, RunView and the lists'
// ListControl.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "addresses/AddressList.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"
#include "run/FastRun.h"
#include "run/ResultFormat.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
namespace Ui {
class TForm1;
}

namespace batchping {

class TListBox;
class TNumericEdit;
class TPanel;
class WatchWindow;

class TForm1 : public QWidget, public AddressForm, public RunView {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The components, in the form's order; the window owns them all.
  TIdIcmpClient IdIcmp;
  QLabel* label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  TNumericEdit* Nedit1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QAction* N2 = nullptr;
  TPanel* Panel1 = nullptr;
  TListBox* List1 = nullptr;
  TListBox* list2 = nullptr;
  QPushButton* Button3 = nullptr;
  QLabel* Label3 = nullptr;
  TNumericEdit* Nedit2 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* N3 = nullptr;
  QAction* N4 = nullptr;
  QPushButton* Button4 = nullptr;

  // Items of the pop-up menus beyond the four above, below a separator:
  // the address list's fast mode (checkable, remembered between starts),
  // paste (Ctrl+V) and import of address items; the result list's copy and
  // export of every line.
  QAction* FastModeItem = nullptr;
  QAction* PasteItem = nullptr;
  QAction* ImportItem = nullptr;
  QAction* CopyAllItem = nullptr;
  QAction* ExportItem = nullptr;
  // Opens the watch window (Ctrl+M) over the address list.
  QAction* WatchItem = nullptr;

  // The address list holds at most this many entries; the add command,
  // paste and import refuse what would pass it.
  static constexpr int kMaxAddresses = 65536;
  // Of the items a paste or import refuses, so many are listed.
  static constexpr std::size_t kRefusedShown = 20;

  // The handlers. Called from a control's event, an exception that leaves
  // one is shown by the error display; called directly, it propagates.
  void Button1Click(QObject* Sender);
  bool IsIPString(std::string_view text) const;
  std::uint32_t iptoValues(std::string_view text) const;
  void N1Click(QObject* Sender);
  void N2Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void IdIcmpReply(TIdComponent& ASender, const TReplyStatus& AReplyStatus);
  void Button3Click(QObject* Sender);
  void N3Click(QObject* Sender);
  void N4Click(QObject* Sender);
  void Button4Click(QObject* Sender);

  // Paste and import: adds the items of a text (UTF-8), or reports why not.
  void AddAddressItems(const std::string& text);
  void PasteAddresses();
  void ImportAddresses(const QString& path);
  // Copy all and export: every result line as text, or in a form of the
  // headless front end's --format; false (and a box) when the file cannot
  // be written.
  std::string ResultsText(OutputFormat format) const;
  void CopyAllResults();
  bool ExportResults(const QString& path, OutputFormat format);

  // The watch window, made at its first opening; while it is not running
  // it takes the address list as it is now.
  WatchWindow* OpenWatch();
  WatchWindow* Watch() const { return watch_; }

  bool FastMode() const;
  void SetFastMode(bool on);

  bool Running() const { return run_.Running() || fast_ != nullptr; }
  bool StopRequested() const { return run_.StopRequested(); }

  // AddressForm
  std::string AddressText() const override;
  bool RunOption() const override;
  double RunCount() override;
  void SetRunCount(double value) override;
  void ReportInvalidAddress() override;
  void ReportListFull(int capacity, int count, std::uint64_t wanted) override;

  // RunView
  void ShowRunning(bool running) override;
  double TimeoutValue() override;
  ListControl& AddressList() override;
  bool PassPendingInput() override;
  void ShowPinging(int index) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Runs a handler for a control's event; an exception is shown in the
  // error display and never reaches Qt's event loop.
  template <class Handler>
  void FromEvent(Handler&& handler);
  void ConnectEvents();
  void ApplyWindowSettings();
  void AddMenuItems();
  void SetAccessibleNames();
  void StartFastRun();
  void TakeFastLines();
  void RunEnded();
  void ImportFromDialog();
  void ExportFromDialog();

  std::unique_ptr<Ui::TForm1> ui_;
  ClientPinger pinger_{IdIcmp};
  BatchRun run_{*this, pinger_};
  std::unique_ptr<FastRun> fast_;
  int fastDelivered_ = 0;
  bool closeAfterRun_ = false;
  bool centred_ = false;
  WatchWindow* watch_ = nullptr;
};

}  // namespace batchping
