// TForm1 of the Win32 face: the main form built from the control table with
// the system's own controls, drawing the form's behaviour (FormBehaviour).
// Controls are published under their form names; the handlers call the
// behaviour.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "echo/IcmpClient.h"
#include "window/behaviour/FormBehaviour.h"
#include "window/win32/ListBox.h"

namespace batchping {

class TForm1 : private FormFace {
 public:
  explicit TForm1(HINSTANCE instance);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return form_; }
  void Show(int how);
  // Handles the form's keys of a message taken from the queue (the focused
  // button's Enter, the lists' short cuts, Tab among the controls): true
  // when it was handled and is not to be dispatched.
  bool PreTranslate(MSG& message);

  TIdIcmpClient IdIcmp;
  HWND label2 = nullptr, Edit1 = nullptr, Button1 = nullptr, Button2 = nullptr,
       Nedit1 = nullptr, CheckBox1 = nullptr, Label1 = nullptr, Panel1 = nullptr,
       Label5 = nullptr, Button3 = nullptr, Label3 = nullptr, Nedit2 = nullptr,
       Label4 = nullptr, Button4 = nullptr;
  TListBox List1, list2;
  HMENU PopupMenu1 = nullptr, PopupMenu2 = nullptr;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void CreateControls();
  void Layout();
  void OnCommand(int id, int code, HWND control);
  void RunCommand(Command command);
  void OpenMenu(HWND list, LPARAM at);
  HWND ButtonOf(Command command) const;
  HWND& ControlNamed(std::string_view name);
  double FieldValue(HWND field);

  // FormFace
  std::string AddressText() const override;
  bool RunOption() const override;
  double RunCount() override;
  void SetRunCount(double value) override;
  double TimeoutValue() override;
  FormList& Addresses() override { return List1; }
  FormList& Results() override { return list2; }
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

  HINSTANCE instance_;
  HWND form_ = nullptr;
  HFONT font_ = nullptr;
  HWND lastFocus_ = nullptr;  // the focused control when the window was left
  UINT dpi_ = 96;
  std::unique_ptr<FormBehaviour> behaviour_;
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace batchping
