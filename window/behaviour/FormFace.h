// What the form's behaviour asks of a face: the controls' values, the two
// lists, enabling commands, the focus among the run buttons, the boxes,
// dialogs, clipboard, browser and remembered settings of the system, and a
// way back onto the window's thread. The Qt window and the Win32 window
// each implement it; tests implement it without a screen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/behaviour/FormList.h"

namespace batchping {

// The form's commands: its buttons and the items of its pop-up menus.
enum class Command {
  Add,             // Button1, 添加到列表
  Start,           // Button2, 开始Ping
  Stop,            // Button3, 停 止
  WebSite,         // Button4, 官方网站
  RemoveAddress,   // N1, 删除 (Ctrl+D) of the address list
  ClearAddresses,  // N2, 清空 (Ctrl+E) of the address list
  RemoveResult,    // N3, 删除 (Ctrl+D) of the result list
  ClearResults,    // N4, 清空 (Ctrl+E) of the result list
  Paste,           // 粘贴地址 (Ctrl+V)
  Import,          // 从文件添加…
  FastMode,        // 快速Ping（并发）, checkable
  CopyAll,         // 复制全部
  Export,          // 导出…
};

// A file dialog's type filter: its name and its patterns ("*.txt *.csv").
struct FileFilter {
  std::string name;
  std::string patterns;
};

// The file an export dialog returned, and the index of the filter chosen.
struct SaveDialogResult {
  std::string path;  // UTF-8
  int filter = 0;
};

class FormFace {
 public:
  virtual ~FormFace() = default;

  // The fields, as the user left them.
  virtual std::string AddressText() const = 0;  // Edit1, UTF-8
  virtual bool RunOption() const = 0;           // CheckBox1
  // Nedit1's value (an empty field first shows its minimum).
  virtual double RunCount() = 0;
  virtual void SetRunCount(double value) = 0;
  virtual double TimeoutValue() = 0;  // Nedit2

  virtual FormList& Addresses() = 0;  // List1
  virtual FormList& Results() = 0;    // list2

  virtual void SetEnabled(Command command, bool enabled) = 0;
  // The fast-mode item's check mark.
  virtual void SetFastModeChecked(bool on) = 0;
  // The focus, for the run buttons only (Start, Stop).
  virtual bool HasFocus(Command button) const = 0;
  virtual void SetFocus(Command button) = 0;

  // A modal box with the error icon and an OK button; plain text, lines
  // broken by LF.
  virtual void ShowErrorBox(const std::string& text, const std::string& caption) = 0;
  // Handles the input that is pending (clicks, keys, the stop command).
  virtual void PassPendingInput() = 0;
  // Paints both lists now, before the caller blocks.
  virtual void PaintLists() = 0;
  // Runs task on the window's thread, later, from its event loop; safe from
  // any thread.
  virtual void PostToWindow(std::function<void()> task) = 0;
  // Closes the window (after a close asked for during a run).
  virtual void CloseWindow() = 0;

  virtual std::string ClipboardText() = 0;  // UTF-8; empty when none
  virtual void SetClipboardText(const std::string& text) = 0;
  // Hands the address to the system's browser; false when it could not.
  virtual bool OpenUrl(const std::string& address) = 0;

  // The user's remembered setting of key; nullopt when none is stored.
  virtual std::optional<bool> ReadSetting(const std::string& key) = 0;
  virtual void WriteSetting(const std::string& key, bool value) = 0;

  // The system's file dialogs; nullopt when cancelled.
  virtual std::optional<std::string> AskOpenFile(const std::string& title,
                                                 const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<SaveDialogResult> AskSaveFile(const std::string& title,
                                                      const std::vector<FileFilter>& filters) = 0;
};

}  // namespace batchping
