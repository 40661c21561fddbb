#include "window/win32/Unit1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "addresses/AddressList.h"
#include "window/behaviour/NumericText.h"
#include "window/win32/ControlIds.h"
#include "window/win32/Text.h"

namespace batchping {

namespace {

constexpr UINT kPostedTasks = WM_APP + 1;

const NumericRule* NumericRuleOf(std::string_view name) {
  for (const NumericRule& entry : kNumericFields) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string FieldText(HWND field) { return Utf8(WindowText(field)); }

void SetFieldText(HWND field, const std::string& text) {
  SetWindowTextW(field, Wide(text).c_str());
}

// Whether the focus moves between this form's own controls (not to or from
// another window: switching windows leaves the field the focused control).
bool WithinForm(HWND field, HWND other) {
  return other != nullptr && GetAncestor(other, GA_ROOT) == GetAncestor(field, GA_ROOT);
}

// The numeric fields: typed characters filtered (a refused one beeps),
// the text rewritten in the display format on entering and leaving, and
// leaving clamps the value to its range when it has one.
LRESULT CALLBACK NumericFieldProc(HWND field, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                  DWORD_PTR data) {
  const auto& entry = *reinterpret_cast<const NumericRule*>(data);
  switch (message) {
    case WM_CHAR: {
      if (GetKeyState(VK_CONTROL) < 0 && w != '\r') break;  // paste, cut, select all
      std::u32string text;
      for (wchar_t c : WindowText(field)) text += static_cast<char32_t>(c);
      DWORD start = 0, end = 0;
      SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      text.erase(start, end - start);
      if (!AcceptsTypedChar(static_cast<char32_t>(w), text, static_cast<int>(start))) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    }
    case WM_SETFOCUS:
      if (WithinForm(field, reinterpret_cast<HWND>(w))) {
        SetFieldText(field, FormatValue(ValueOfText(FieldText(field)), entry.displayFormat));
        SendMessageW(field, EM_SETSEL, 0, -1);
      }
      break;
    case WM_KILLFOCUS:
      if (WithinForm(field, reinterpret_cast<HWND>(w))) {
        double value = ValueOfText(FieldText(field));
        if (entry.min != entry.max) value = std::min(std::max(value, entry.min), entry.max);
        SetFieldText(field, FormatValue(value, entry.displayFormat));
      }
      break;
    default:
      break;
  }
  return DefSubclassProc(field, message, w, l);
}

HMENU MakeMenu(const auto& items) {
  HMENU menu = CreatePopupMenu();
  for (const MenuItemEntry& item : items) {
    if (item.shortcut == "-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::string text(item.text);
    if (!item.shortcut.empty()) {
      text.push_back('\t');
      text.append(item.shortcut);
    }
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(MenuId(item.command)),
                Wide(text).c_str());
  }
  return menu;
}

// The filter list of a file dialog: name and patterns, each ending in a
// null character, the whole list in two.
std::wstring FilterList(const std::vector<FileFilter>& filters) {
  std::wstring list;
  for (const FileFilter& filter : filters) {
    std::string patterns = filter.patterns;
    for (char& c : patterns) {
      if (c == ' ') c = ';';
    }
    list += Wide(filter.name + " (" + filter.patterns + ")") + L'\0' + Wide(patterns) + L'\0';
  }
  return list + L'\0';
}

}  // namespace

TForm1::TForm1(HINSTANCE instance) : instance_(instance) {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = &TForm1::WindowProc;
  form.hInstance = instance;
  form.hIcon = LoadIconW(instance, L"IDI_ICON1");
  form.hIconSm = static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  // A fixed-size window with a caption, a system menu and a close box.
  form_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, Wide(kFormCaption).c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, kFormWidth, kFormHeight, nullptr,
                          nullptr, instance, this);
  if (form_ == nullptr) throw std::runtime_error("batchping: the window cannot be made");
  dpi_ = GetDpiForWindow(form_);
  CreateControls();
  IdIcmp.SetPort(10024);
  IdIcmp.SetReceiveTimeout(1000);
  IdIcmp.SetOnReply([this](TIdComponent&, const TReplyStatus& reply) {
    behaviour_->Reply(IdIcmp.Host(), reply);
  });
  PopupMenu1 = MakeMenu(kAddressMenu);
  PopupMenu2 = MakeMenu(kResultMenu);
  behaviour_ = std::make_unique<FormBehaviour>(static_cast<FormFace&>(*this), IdIcmp);
  Layout();

  // The address field takes the focus first, its text selected.
  ::SetFocus(Edit1);
  SendMessageW(Edit1, EM_SETSEL, 0, -1);
}

TForm1::~TForm1() {
  behaviour_.reset();
  if (form_ != nullptr) DestroyWindow(form_);
  DestroyMenu(PopupMenu1);
  DestroyMenu(PopupMenu2);
  if (font_ != nullptr) DeleteObject(font_);
}

HWND& TForm1::ControlNamed(std::string_view name) {
  static HWND none = nullptr;
  if (name == "label2") return label2;
  if (name == "Edit1") return Edit1;
  if (name == "Button1") return Button1;
  if (name == "Button2") return Button2;
  if (name == "Nedit1") return Nedit1;
  if (name == "CheckBox1") return CheckBox1;
  if (name == "Label1") return Label1;
  if (name == "Panel1") return Panel1;
  if (name == "Label5") return Label5;
  if (name == "Button3") return Button3;
  if (name == "Label3") return Label3;
  if (name == "Nedit2") return Nedit2;
  if (name == "Label4") return Label4;
  if (name == "Button4") return Button4;
  none = nullptr;
  return none;
}

void TForm1::CreateControls() {
  // Made in tab order, so the dialog manager's Tab follows it; the rest
  // (labels, the panel) after them.
  auto make = [this](const ControlEntry& entry) {
    const wchar_t* kind = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    DWORD extended = 0;
    switch (entry.kind) {
      case ControlKind::Label:
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::Panel:
        style |= SS_OWNERDRAW;  // a raised bevel on the form's face (WM_DRAWITEM)
        break;
      case ControlKind::Edit:
        kind = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        extended = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::NumericEdit:
        kind = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT;
        extended = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::Button:
        kind = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlKind::CheckBox:
        kind = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlKind::ListBox:
        kind = L"LISTBOX";
        style |= WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        break;
    }
    const int id = ControlId(entry.name);
    HWND control = CreateWindowExW(extended, kind, Wide(std::string(entry.text)).c_str(), style, 0,
                                   0, 0, 0, form_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   instance_, nullptr);
    if (entry.name == "List1") {
      List1.Attach(control);
    } else if (entry.name == "list2") {
      list2.Attach(control);
    } else {
      ControlNamed(entry.name) = control;
    }
    if (const NumericRule* numeric = NumericRuleOf(entry.name)) {
      if (numeric->maxLength > 0) SendMessageW(control, EM_LIMITTEXT, numeric->maxLength, 0);
      SetFieldText(control, FormatValue(numeric->value, numeric->displayFormat));
      SetWindowSubclass(control, &NumericFieldProc, 1, reinterpret_cast<DWORD_PTR>(numeric));
    }
  };
  for (std::string_view name : kTabOrder) {
    for (const ControlEntry& entry : kFormControls) {
      if (entry.name == name) make(entry);
    }
  }
  for (const ControlEntry& entry : kFormControls) {
    bool inTabOrder = false;
    for (std::string_view name : kTabOrder) inTabOrder = inTabOrder || name == entry.name;
    if (!inTabOrder) make(entry);
  }
  // The panel lies below the lists and its heading.
  SetWindowPos(Panel1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Places and sizes the form and every control for the window's DPI: the
// table's pixels are those of 100 % (96 DPI).
void TForm1::Layout() {
  auto scaled = [this](int pixels) { return MulDiv(pixels, static_cast<int>(dpi_), 96); };
  if (font_ != nullptr) DeleteObject(font_);
  font_ = CreateFontW(-scaled(kFormFontPixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, Wide(kFormFont).c_str());
  for (const ControlEntry& entry : kFormControls) {
    int x = entry.x, y = entry.y;
    if (!entry.parent.empty()) {
      for (const ControlEntry& parent : kFormControls) {
        if (parent.name == entry.parent) {
          x += parent.x;
          y += parent.y;
        }
      }
    }
    HWND control = GetDlgItem(form_, ControlId(entry.name));
    SetWindowPos(control, nullptr, scaled(x), scaled(y), scaled(entry.width), scaled(entry.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  for (HWND list : {List1.Handle(), list2.Handle()}) {
    SendMessageW(list, LB_SETITEMHEIGHT, 0, scaled(kListItemHeight));
  }
  RECT frame{0, 0, scaled(kFormWidth), scaled(kFormHeight)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_EXSTYLE)), dpi_);
  SetWindowPos(form_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::Show(int how) {
  // Centred in the work area of the screen it opens on.
  RECT window{};
  GetWindowRect(form_, &window);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  GetMonitorInfoW(MonitorFromWindow(form_, MONITOR_DEFAULTTOPRIMARY), &screen);
  const RECT& area = screen.rcWork;
  const int width = window.right - window.left, height = window.bottom - window.top;
  SetWindowPos(form_, nullptr,
               std::max(area.left, area.left + (area.right - area.left - width) / 2),
               std::max(area.top, area.top + (area.bottom - area.top - height) / 2), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(form_, how);
  UpdateWindow(form_);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    form->form_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->behaviour_ == nullptr) {
    return DefWindowProcW(window, message, w, l);
  }
  return form->Handle(message, w, l);
}

LRESULT TForm1::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      if (item->hwndItem != Panel1) return DefWindowProcW(form_, message, w, l);
      RECT area = item->rcItem;
      FillRect(item->hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(item->hDC, &area, BDR_RAISEDOUTER, BF_RECT);
      return TRUE;
    }
    case WM_CONTEXTMENU:
      OpenMenu(reinterpret_cast<HWND>(w), l);
      return 0;
    case kPostedTasks: {
      std::deque<std::function<void()>> tasks;
      {
        const std::lock_guard lock(postedMutex_);
        tasks.swap(posted_);
      }
      for (auto& task : tasks) behaviour_->FromEvent(task);
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(w);
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(form_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // The dialog manager's focus move, which a plain window lacks: to the
      // control given (l true) or the next or previous tab stop.
      HWND target = l ? reinterpret_cast<HWND>(w) : GetNextDlgTabItem(form_, GetFocus(), w != 0);
      if (target != nullptr) {
        ::SetFocus(target);
        if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
          SendMessageW(target, EM_SETSEL, 0, -1);
        }
      }
      return 0;
    }
    case WM_ACTIVATE:
      // Leaving the window keeps its focused control; coming back (from
      // another window, a box or a menu) returns the focus to it.
      if (LOWORD(w) == WA_INACTIVE) {
        if (HWND focused = GetFocus(); focused != nullptr && IsChild(form_, focused)) {
          lastFocus_ = focused;
        }
      } else if (lastFocus_ != nullptr && IsWindow(lastFocus_) && !HIWORD(w)) {
        ::SetFocus(lastFocus_);
      }
      return 0;
    case WM_CLOSE:
      // During a run the window stays and the run goes on; the close
      // follows when the run has ended.
      if (behaviour_->CloseRequested()) DestroyWindow(form_);
      return 0;
    case WM_DESTROY:
      form_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(form_, message, w, l);
  }
}

void TForm1::OnCommand(int id, int code, HWND control) {
  if (control == nullptr) {  // a menu item
    for (int c = 0; c <= static_cast<int>(Command::Export); ++c) {
      if (id == MenuId(static_cast<Command>(c))) RunCommand(static_cast<Command>(c));
    }
    return;
  }
  if (code != BN_CLICKED) return;
  for (Command command : {Command::Add, Command::Start, Command::Stop, Command::WebSite}) {
    if (control == ButtonOf(command)) RunCommand(command);
  }
}

void TForm1::RunCommand(Command command) {
  FormBehaviour& b = *behaviour_;
  switch (command) {
    case Command::Add: return b.FromEvent([&] { b.AddAddress(); });
    case Command::Start: return b.StartFromEvent();
    case Command::Stop: return b.FromEvent([&] { b.Stop(); });
    case Command::WebSite: return b.FromEvent([&] { b.OpenWebSite(); });
    case Command::RemoveAddress: return b.FromEvent([&] { b.RemoveAddress(); });
    case Command::ClearAddresses: return b.FromEvent([&] { b.ClearAddresses(); });
    case Command::RemoveResult: return b.FromEvent([&] { b.RemoveResult(); });
    case Command::ClearResults: return b.FromEvent([&] { b.ClearResults(); });
    case Command::Paste: return b.FromEvent([&] { b.Paste(); });
    case Command::Import: return b.FromEvent([&] { b.ImportFromDialog(); });
    case Command::FastMode: return b.SetFastMode(!b.FastMode());
    case Command::CopyAll: return b.FromEvent([&] { b.CopyAll(); });
    case Command::Export: return b.FromEvent([&] { b.ExportFromDialog(); });
  }
}

// A right click opens the list's menu at the pointer, the menu key and
// Shift+F10 at the list's top left corner; the selection stays.
void TForm1::OpenMenu(HWND list, LPARAM at) {
  HMENU menu = list == List1.Handle() ? PopupMenu1 : list == list2.Handle() ? PopupMenu2 : nullptr;
  if (menu == nullptr) return;
  POINT where{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == -1) {
    where = {0, 0};
    ClientToScreen(list, &where);
  }
  const int chosen = static_cast<int>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, where.x, where.y, 0,
      form_, nullptr));
  if (chosen != 0) OnCommand(chosen, 0, nullptr);
}

bool TForm1::PreTranslate(MSG& message) {
  if (form_ == nullptr || (message.hwnd != form_ && !IsChild(form_, message.hwnd))) return false;
  if (message.message == WM_KEYDOWN) {
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    const WPARAM key = message.wParam;
    HWND target = message.hwnd;
    // Enter presses the focused push button, as Space does; elsewhere it
    // is no command (no button is a default one). Escape does nothing.
    if ((key == VK_RETURN || key == VK_ESCAPE) && !control && !alt) {
      if (key == VK_RETURN) {
        for (Command c : {Command::Add, Command::Start, Command::Stop, Command::WebSite}) {
          if (target == ButtonOf(c) && IsWindowEnabled(target)) RunCommand(c);
        }
        // The numeric fields refuse Enter with a beep, as any refused key.
        if (target == Nedit1 || target == Nedit2) return false;
      }
      return true;
    }
    // The lists' short cuts: Ctrl+D removes the selected entry (Delete too
    // in the address list), Ctrl+E empties the list, Ctrl+V pastes into the
    // address list. A locked command swallows its key.
    const bool addresses = target == List1.Handle(), results = target == list2.Handle();
    if ((addresses || results) && !alt && !shift) {
      std::optional<Command> command;
      if (control && key == 'D') command = addresses ? Command::RemoveAddress : Command::RemoveResult;
      if (control && key == 'E') command = addresses ? Command::ClearAddresses : Command::ClearResults;
      if (control && key == 'V' && addresses) command = Command::Paste;
      if (!control && key == VK_DELETE && addresses) command = Command::RemoveAddress;
      if (command) {
        HMENU menu = addresses ? PopupMenu1 : PopupMenu2;
        if (!(GetMenuState(menu, static_cast<UINT>(MenuId(*command)), MF_BYCOMMAND) & MF_GRAYED)) {
          RunCommand(*command);
        }
        return true;
      }
    }
  }
  // Tab and Shift+Tab among the controls, Space on buttons and the check box.
  return IsDialogMessageW(form_, &message) != FALSE;
}

HWND TForm1::ButtonOf(Command command) const {
  const std::string_view name = ButtonName(command);
  return name.empty() ? nullptr : GetDlgItem(form_, ControlId(name));
}

// A numeric field's value; an empty field first shows its minimum.
double TForm1::FieldValue(HWND field) {
  const NumericRule* entry = NumericRuleOf(field == Nedit1 ? "Nedit1" : "Nedit2");
  const std::string text = FieldText(field);
  if (text.empty()) {
    SetFieldText(field, FormatValue(entry->min, entry->displayFormat));
    return entry->min;
  }
  return ValueOfText(text);
}

std::string TForm1::AddressText() const { return FieldText(Edit1); }
bool TForm1::RunOption() const { return SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED; }
double TForm1::RunCount() { return FieldValue(Nedit1); }
void TForm1::SetRunCount(double value) {
  if (value != ValueOfText(FieldText(Nedit1))) {
    SetFieldText(Nedit1, FormatValue(value, NumericRuleOf("Nedit1")->displayFormat));
  }
}
double TForm1::TimeoutValue() { return FieldValue(Nedit2); }

void TForm1::SetEnabled(Command command, bool enabled) {
  if (HWND button = ButtonOf(command)) {
    // A disabled button that has the focus would leave the keyboard with
    // no control; the behaviour moves it first.
    EnableWindow(button, enabled ? TRUE : FALSE);
    return;
  }
  const UINT state = MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(PopupMenu1, static_cast<UINT>(MenuId(command)), state);
  EnableMenuItem(PopupMenu2, static_cast<UINT>(MenuId(command)), state);
}

void TForm1::SetFastModeChecked(bool on) {
  CheckMenuItem(PopupMenu1, static_cast<UINT>(MenuId(Command::FastMode)),
                MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

bool TForm1::HasFocus(Command button) const {
  return ButtonOf(button) != nullptr && GetFocus() == ButtonOf(button);
}

void TForm1::SetFocus(Command button) {
  if (HWND control = ButtonOf(button)) {
    // Through the dialog manager, so the default-button outline follows.
    SendMessageW(form_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }
}

void TForm1::ShowErrorBox(const std::string& text, const std::string& caption) {
  MessageBoxW(form_, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

void TForm1::PassPendingInput() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The selected address and the newest line are on screen before the ping
// blocks the window.
void TForm1::PaintLists() {
  UpdateWindow(List1.Handle());
  UpdateWindow(list2.Handle());
}

void TForm1::PostToWindow(std::function<void()> task) {
  bool first = false;
  {
    const std::lock_guard lock(postedMutex_);
    first = posted_.empty();
    posted_.push_back(std::move(task));
  }
  if (first) PostMessageW(form_, kPostedTasks, 0, 0);
}

void TForm1::CloseWindow() { PostMessageW(form_, WM_CLOSE, 0, 0); }

std::string TForm1::ClipboardText() {
  std::string text;
  if (!OpenClipboard(form_)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = Utf8(chars);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void TForm1::SetClipboardText(const std::string& text) {
  // Windows' text on the clipboard breaks lines with CR LF.
  std::wstring wide;
  for (wchar_t c : Wide(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  if (!OpenClipboard(form_)) return;
  EmptyClipboard();
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(GlobalLock(data), wide.c_str(), bytes);
    GlobalUnlock(data);
    if (SetClipboardData(CF_UNICODETEXT, data) == nullptr) GlobalFree(data);
  }
  CloseClipboard();
}

bool TForm1::OpenUrl(const std::string& address) {
  // Handed to the shell as a URL: the user's browser opens it.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(form_, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

// "window/fastMode" is the value fastMode of the key ...\window.
std::optional<bool> TForm1::ReadSetting(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  const std::wstring path = std::wstring(kSettingsKey) + L"\\" + Wide(key.substr(0, slash));
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), Wide(key.substr(slash + 1)).c_str(),
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value != 0;
}

void TForm1::WriteSetting(const std::string& key, bool on) {
  const std::size_t slash = key.rfind('/');
  const std::wstring path = std::wstring(kSettingsKey) + L"\\" + Wide(key.substr(0, slash));
  const DWORD value = on ? 1 : 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), Wide(key.substr(slash + 1)).c_str(), REG_DWORD,
                  &value, sizeof value);
}

namespace {

// Shows the system's open or save dialog; the chosen path (UTF-8) and the
// filter's index from 0, or nullopt when cancelled.
std::optional<SaveDialogResult> AskFile(HWND owner, bool save, const std::string& title,
                                        const std::vector<FileFilter>& filters) {
  wchar_t path[MAX_PATH * 4] = L"";
  const std::wstring filter = FilterList(filters), caption = Wide(title);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = static_cast<DWORD>(std::size(path));
  dialog.lpstrTitle = caption.c_str();
  // No default extension: the behaviour adds the chosen filter's.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  if (!(save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog))) return std::nullopt;
  return SaveDialogResult{Utf8(path), static_cast<int>(dialog.nFilterIndex) - 1};
}

}  // namespace

std::optional<std::string> TForm1::AskOpenFile(const std::string& title,
                                               const std::vector<FileFilter>& filters) {
  if (auto chosen = AskFile(form_, false, title, filters)) return chosen->path;
  return std::nullopt;
}

std::optional<SaveDialogResult> TForm1::AskSaveFile(const std::string& title,
                                                    const std::vector<FileFilter>& filters) {
  return AskFile(form_, true, title, filters);
}

}  // namespace batchping
