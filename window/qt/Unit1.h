// TForm1: the main window, the Qt face of the form's behaviour
// (FormBehaviour). The controls come from the Designer form Unit1.ui (a
// private Ui member) and are published under their form names; the
// handlers are one line each and call the behaviour, which drives the
// window through FormFace and the lists' FormList.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "echo/IcmpClient.h"
#include "run/ResultFormat.h"
#include "window/behaviour/FormBehaviour.h"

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

class TForm1 : public QWidget, private FormFace {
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
  static constexpr int kMaxAddresses = FormBehaviour::kMaxAddresses;
  // Of the items a paste or import refuses, so many are listed.
  static constexpr std::size_t kRefusedShown = FormBehaviour::kRefusedShown;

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

  bool FastMode() const { return behaviour_->FastMode(); }
  void SetFastMode(bool on) { behaviour_->SetFastMode(on); }

  bool Running() const { return behaviour_->Running(); }
  bool StopRequested() const { return behaviour_->StopRequested(); }
  // Locks or unlocks the commands of a run (see FormBehaviour).
  void ShowRunning(bool running) { behaviour_->ShowRunning(running); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // FormFace
  std::string AddressText() const override;
  bool RunOption() const override;
  double RunCount() override;
  void SetRunCount(double value) override;
  double TimeoutValue() override;
  FormList& Addresses() override;
  FormList& Results() override;
  void SetEnabled(Command command, bool enabled) override;
  void SetFastModeChecked(bool on) override;
  bool HasFocus(Command button) const override;
  void SetFocus(Command button) override;
  void ShowErrorBox(const std::string& text, const std::string& caption) override;
  void PassPendingInput() override;
  void PaintLists() override;
  void PostToWindow(std::function<void()> task) override;
  void CloseWindow() override;
  std::string ClipboardText() override;
  void SetClipboardText(const std::string& text) override;
  bool OpenUrl(const std::string& address) override;
  std::optional<bool> ReadSetting(const std::string& key) override;
  void WriteSetting(const std::string& key, bool value) override;
  std::optional<std::string> AskOpenFile(const std::string& title,
                                         const std::vector<FileFilter>& filters) override;
  std::optional<SaveDialogResult> AskSaveFile(const std::string& title,
                                              const std::vector<FileFilter>& filters) override;

  // Runs a handler for a control's event; an exception is shown in the
  // error display and never reaches Qt's event loop.
  template <class Handler>
  void FromEvent(Handler&& handler) {
    behaviour_->FromEvent(std::forward<Handler>(handler));
  }
  void ConnectEvents();
  void ApplyWindowSettings();
  void AddMenuItems();
  void SetAccessibleNames();
  QAction* ItemOf(Command command) const;
  QPushButton* ButtonOf(Command command) const;
  void ImportFromDialog();
  void ExportFromDialog();

  std::unique_ptr<Ui::TForm1> ui_;
  std::unique_ptr<FormBehaviour> behaviour_;
  bool centred_ = false;
  WatchWindow* watch_ = nullptr;
};

}  // namespace batchping
