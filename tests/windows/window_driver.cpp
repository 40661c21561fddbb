// Drives batchping.exe as a user would, through Windows' own input and
// messages, and reads the form back: its geometry against the control
// table (the window's rectangles and a capture of the screen), the
// Chinese texts drawn as glyphs, the tab order, adding addresses, runs in
// both modes over loopback and the namespace hosts the calling script made,
// the stop during a run, the invalid address's box, paste, import, copy and
// export. Prints one line per failed check; exits 0 when none failed.
//
//   window_driver.exe BATCHPING.EXE SCRATCH-FOLDER
//
// The hosts: 198.51.100.2 answers, 203.0.113.2 to .5 are silent, 192.0.2.1
// has no route. Runs unchanged on Windows as an Administrator with such
// hosts (or with those lines of the walk failing).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "addresses/AddressList.h"
#include "run/FastRun.h"
#include "run/ResultFormat.h"
#include "run/ResultLine.h"
#include "window/behaviour/FormTable.h"
#include "tests/windows/FormDriving.h"
#include "window/win32/ControlIds.h"
#include "window/win32/Text.h"

using namespace batchping;

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
}

// Waits (polling) until done holds; false after the bound, which only a
// hung window reaches.
bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

HWND form = nullptr;
DWORD formThread = 0;

HWND Control(std::string_view name) { return GetDlgItem(form, ControlId(name)); }

HWND FocusedControl() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(formThread, &info);
  return info.hwndFocus;
}

void Send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

INPUT KeyInput(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// A key with modifiers held (VK_CONTROL, VK_SHIFT).
void Key(WORD vk, std::vector<WORD> held = {}) {
  std::vector<INPUT> inputs;
  for (WORD m : held) inputs.push_back(KeyInput(m, false));
  inputs.push_back(KeyInput(vk, false));
  inputs.push_back(KeyInput(vk, true));
  for (auto m = held.rbegin(); m != held.rend(); ++m) inputs.push_back(KeyInput(*m, true));
  Send(inputs);
}

void Type(const std::string& utf8) {
  std::vector<INPUT> inputs;
  for (wchar_t c : Wide(utf8)) {
    for (bool up : {false, true}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(input);
    }
  }
  Send(inputs);
}

void ClickAt(POINT at, bool right = false) {
  SetCursorPos(at.x, at.y);
  INPUT input[2]{};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

// Clicks near the bottom of a control (below a list's items).
void Click(HWND control, bool right = false) {
  RECT r{};
  GetWindowRect(control, &r);
  ClickAt({(r.left + r.right) / 2, r.bottom - 4}, right);
}

// Waits for the form's input to be handled: a message that comes back only
// after everything sent before it.
void Settle() {
  DWORD_PTR ignored = 0;
  for (int i = 0; i < 3; ++i) {
    SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored);
    Sleep(30);
  }
}

// Moves the focus as Tab would, straight to the control.
void Focus(HWND control) {
  SetForegroundWindow(form);
  wchar_t kind[32] = L"";
  GetClassNameW(control, kind, 32);
  if (lstrcmpiW(kind, L"ListBox") == 0) {
    RECT r{};
    GetWindowRect(control, &r);
    ClickAt({(r.left + r.right) / 2, r.top + 6});  // on the first entry, as a user would
    Settle();
    return;  // what the keys do there shows where the focus is
  } else {
    SendMessageW(form, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }
  if (!WaitFor([&] { return FocusedControl() == control; }, 10)) {
    wchar_t name[64] = L"";
    GetClassNameW(FocusedControl(), name, 64);
    Check(false, "focus reaches control " + std::to_string(GetDlgCtrlID(control)) + "; it is on " +
                     Utf8(name) + " " + std::to_string(GetDlgCtrlID(FocusedControl())));
  }
}

// Replaces a field's text by typing, its old text selected first.
void TypeInto(HWND field, const std::string& text) {
  Focus(field);
  SendMessageW(field, EM_SETSEL, 0, -1);
  Type(text);
  Settle();
}

// A top-level window of the form's thread of the class given ("#32770" a
// box or dialog, "#32768" a pop-up menu) other than the form.
HWND FindOwned(const wchar_t* kind) {
  struct Search {
    const wchar_t* kind;
    HWND found;
  } search{kind, nullptr};
  EnumThreadWindows(
      formThread,
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t name[64] = L"";
        GetClassNameW(window, name, 64);
        if (lstrcmpW(name, s.kind) == 0 && IsWindowVisible(window)) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr && lstrcmpW(kind, L"#32768") == 0) {
    search.found = FindWindowW(L"#32768", nullptr);
  }
  return search.found;
}

// The next message box: its caption and text; closed with Enter.
std::pair<std::string, std::string> TakeBox() {
  HWND box = nullptr;
  WaitFor([&] { return (box = FindOwned(L"#32770")) != nullptr; });
  if (box == nullptr) return {"(no box)", ""};
  const std::string caption = Utf8(WindowText(box));
  const std::string text = Utf8(WindowText(GetDlgItem(box, 0xFFFF)));
  SetForegroundWindow(box);
  Key(VK_RETURN);
  WaitFor([&] { return !IsWindow(box); });
  Settle();
  return {caption, text};
}

// Opens a list's pop-up menu with Shift+F10 and chooses the item at index
// (counting items, not separators) with the arrow keys and Enter.
void ChooseFromMenu(HWND list, int index) {
  Focus(list);
  Key(VK_F10, {VK_SHIFT});
  HWND popup = nullptr;
  WaitFor([&] { return (popup = FindOwned(L"#32768")) != nullptr; });
  Check(popup != nullptr, "Shift+F10 opens the list's menu");
  if (popup == nullptr) return;
  for (int i = 0; i <= index; ++i) Key(VK_DOWN);
  Key(VK_RETURN);
  WaitFor([&] { return FindOwned(L"#32768") == nullptr; });
  Settle();
}

// Waits for a run's end: lines results (or any), and the commands back.
void WaitIdle(int lines = -1) {
  Check(WaitFor([&] {
          return (lines < 0 || Count(Control("list2")) >= lines) &&
                 IsWindowEnabled(Control("Button2")) != FALSE;
        }, 120),
        "the run ends");
  Settle();
}

const std::string kSuccess = "  成功  耗时(毫秒)：";

bool IsSuccess(const std::string& line, const std::string& host) {
  const std::string head = host + kSuccess;
  return line.rfind(head, 0) == 0 && line.size() > head.size() &&
         line.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

std::string TimedOut(const std::string& host) {
  TReplyStatus status;
  status.Outcome = roTimedOut;
  status.SourceAddress = "0.0.0.0";
  return FormatResultLine(status, host);
}

const std::vector<std::string> kHosts{"127.0.0.1", "127.0.0.2", "127.0.0.3",
                                      "198.51.100.2", "203.0.113.2", "192.0.2.1"};

void CheckRunLines(const std::string& mode) {
  const std::vector<std::string> lines = Lines(Control("list2"));
  Check(lines.size() == kHosts.size() || (mode == "sequential" && lines.size() == 5),
        mode + ": a line per address, not " + std::to_string(lines.size()));
  if (lines.size() < 5) return;
  for (int i = 0; i < 4; ++i) {
    Check(IsSuccess(lines[i], kHosts[i]), mode + ": success line: " + lines[i]);
  }
  Check(lines[4] == TimedOut(kHosts[4]), mode + ": the silent host's line: " + lines[4]);
  if (lines.size() > 5) {
    Check(lines[5].rfind(kHosts[5] + "  ", 0) == 0 && !IsSuccess(lines[5], kHosts[5]),
          mode + ": the unreachable host's line: " + lines[5]);
  }
  std::printf("%s lines:\n", mode.c_str());
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

// The geometry of every control against the table, and the capture of the
// screen: each framed control's left edge is drawn where the table puts it.
void CheckGeometry(const std::string& folder) {
  const UINT dpi = GetDpiForWindow(form);
  auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
  RECT client{};
  GetClientRect(form, &client);
  Check(client.right == scaled(kFormWidth) && client.bottom == scaled(kFormHeight),
        "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom));
  const ScreenCapture shot(form);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (const ControlEntry& entry : kFormControls) {
    int x = entry.x, y = entry.y;
    for (const ControlEntry& parent : kFormControls) {
      if (parent.name == entry.parent) {
        x += parent.x;
        y += parent.y;
      }
    }
    RECT r{};
    HWND control = Control(entry.name);
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    const std::string name(entry.name);
    Check(r.left == scaled(x) && r.top == scaled(y) && r.right - r.left == scaled(entry.width) &&
              r.bottom - r.top == scaled(entry.height),
          name + " is at its place in the table");
    if (entry.kind == ControlKind::ListBox || entry.kind == ControlKind::Edit ||
        entry.kind == ControlKind::NumericEdit || entry.kind == ControlKind::Button) {
      const int midY = scaled(y + entry.height / 2);
      const COLORREF outside = shot.Pixel(scaled(x) - 1, midY);
      const COLORREF edge = shot.Pixel(scaled(x), midY);
      Check(entry.x == 0 || outside == face, name + ": the form's face left of it on screen");
      Check(edge != face, name + ": its edge on screen where the table puts it");
    }
  }
  // The capture, for the documentation.
  Check(shot.WriteBmp(folder + "\\window.bmp"), "the capture is written");
}

// The Chinese texts are drawn as glyphs, not as the empty boxes of a
// character no font has: "地" with the form's font differs from a private
// character's drawing.
void CheckChineseGlyphs() {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(Control("label2"), WM_GETFONT, 0, 0));
  auto draw = [font](const wchar_t* text) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawTextW(dc, text, -1, &all, DT_LEFT | DT_TOP | DT_NOPREFIX);
    std::vector<COLORREF> pixels;
    int ink = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        pixels.push_back(GetPixel(dc, x, y));
        ink += pixels.back() != RGB(255, 255, 255);
      }
    }
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return std::make_pair(pixels, ink);
  };
  const auto chinese = draw(L"地"), missing = draw(L"\xE000");
  Check(chinese.second > 0 && chinese.first != missing.first,
        "the Chinese texts are drawn with a font that has them");
}

void CheckTabOrder() {
  Focus(Control("Edit1"));
  for (std::size_t i = 1; i < kTabOrder.size(); ++i) {
    Key(VK_TAB);
    Settle();
    Check(FocusedControl() == Control(kTabOrder[i]), "Tab reaches " + std::string(kTabOrder[i]));
  }
  Key(VK_TAB, {VK_SHIFT});
  Settle();
  Check(FocusedControl() == Control(kTabOrder[kTabOrder.size() - 2]), "Shift+Tab goes back");
}

// Answers the next file dialog (titled title) with path.
void AnswerFileDialog(const std::string& title, const std::string& path) {
  HWND dialog = nullptr;
  WaitFor([&] {
    dialog = FindOwned(L"#32770");
    return dialog != nullptr && Utf8(WindowText(dialog)) == title;
  });
  Check(dialog != nullptr, "the file dialog " + title + " opens");
  if (dialog == nullptr) return;
  // The name field: the dialog's first edit field.
  HWND field = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[32] = L"";
        GetClassNameW(window, name, 32);
        if (lstrcmpiW(name, L"Edit") != 0 || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&field));
  Check(field != nullptr, "the file dialog has a name field");
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(path).c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  WaitFor([&] { return !IsWindow(dialog); });
  Settle();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Walk(const std::string& folder) {
  CheckGeometry(folder);
  CheckChineseGlyphs();
  CheckTabOrder();

  HWND list1 = Control("List1"), list2 = Control("list2");
  // A run of three, then one at a time.
  TypeInto(Control("Edit1"), "127.0.0.1");
  Focus(Control("CheckBox1"));
  Key(VK_SPACE);
  Check(WaitFor([&] {
          return SendMessageW(Control("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED;
        }),
        "Space ticks the check box");
  TypeInto(Control("Nedit1"), "2");
  Click(Control("Button1"));
  Settle();
  Focus(Control("CheckBox1"));
  Key(VK_SPACE);
  Check(WaitFor([&] {
          return SendMessageW(Control("CheckBox1"), BM_GETCHECK, 0, 0) == BST_UNCHECKED;
        }),
        "Space clears the check box");
  for (const char* host : {"198.51.100.2", "203.0.113.2", "192.0.2.1"}) {
    TypeInto(Control("Edit1"), host);
    Focus(Control("Button1"));
    Key(VK_RETURN);  // Enter presses the focused button
    Settle();
  }
  std::string listed;
  for (const std::string& line : Lines(list1)) listed += " " + line;
  Check(Lines(list1) == kHosts, "the address list holds what was added:" + listed);
  TypeInto(Control("Nedit2"), "1500");

  // In order, the host without a route gives an error line, or, where its
  // send fails at once, ends the run in the error display.
  Click(Control("Button2"));
  bool boxed = false;
  WaitFor([&] {
    boxed = FindOwned(L"#32770") != nullptr;
    return boxed || (Count(list2) >= static_cast<int>(kHosts.size()) &&
                     IsWindowEnabled(Control("Button2")));
  }, 120);
  if (boxed) {
    const auto [sendCaption, sendText] = TakeBox();
    Check(sendCaption == kApplicationTitle && sendText.find("10051") != std::string::npos,
          "the failed send's box: " + sendCaption + " / " + sendText);
  }
  WaitIdle(static_cast<int>(kHosts.size()) - (boxed ? 1 : 0));
  CheckRunLines("sequential");

  // The fast mode, from the address list's menu.
  // Its items are the control table's (built from kAddressMenu); a menu of
  // another process cannot be read under Wine, so what they do is checked.
  ChooseFromMenu(list1, 4);
  Focus(list2);
  Key('E', {VK_CONTROL});
  Settle();
  Check(Count(list2) == 0, "Ctrl+E empties the result list");
  Click(Control("Button2"));
  WaitIdle(static_cast<int>(kHosts.size()));
  CheckRunLines("fast");

  // Copy all and export, read back.
  const std::vector<std::string> shown = Lines(list2);
  ChooseFromMenu(list2, 2);  // 复制全部
  std::string joined;
  for (const std::string& line : shown) joined += line + "\r\n";
  Check(GetClipboard() == joined, "copy all puts every line on the clipboard");
  ChooseFromMenu(list2, 3);  // 导出…
  AnswerFileDialog("导出结果", folder + "\\results.csv");
  const std::string csv = ReadFile(folder + "\\results.csv");
  Check(csv.rfind(std::string(kProbeCsvHeader) + "\n", 0) == 0, "the export is CSV");
  Check(std::count(csv.begin(), csv.end(), '\n') == static_cast<long>(shown.size()) + 1,
        "the export has a row per line");

  // Paste: the valid items added, the refused listed in a box.
  Focus(list1);
  Key('E', {VK_CONTROL});
  SetClipboard("203.0.113.2\r\n203.0.113.3\r\nnot-an-address!\r\n203.0.113.4\r\n203.0.113.5\r\n");
  Focus(list1);
  Key('V', {VK_CONTROL});
  const auto [pasteCaption, pasteText] = TakeBox();
  Check(pasteCaption == "错误" && pasteText.rfind("以下条目无效，未添加：\n第3行：", 0) == 0,
        "paste lists the refused item: " + pasteText);
  Check(Count(list1) == 4, "paste adds the valid items");

  // The stop, in the fast mode (on) and then in order (the mode off again).
  TypeInto(Control("Nedit2"), "4000");
  for (const char* mode : {"fast", "sequential"}) {
    Focus(list2);
    Key('E', {VK_CONTROL});
    Click(Control("Button2"));
    Check(WaitFor([&] { return !IsWindowEnabled(Control("Button2")); }), "the run starts");
    if (std::string(mode) == "sequential") WaitFor([&] { return Count(list2) >= 1; });
    Click(Control("Button3"));
    WaitIdle();
    const std::vector<std::string> lines = Lines(list2);
    if (std::string(mode) == "fast") {
      // The requests out when it stopped are marked so; the rest were never sent.
      Check(lines.size() <= 4, "fast: at most a line per address after the stop");
      for (std::size_t i = 0; i < lines.size(); ++i) {
        Check(lines[i] == StoppedLine(Lines(list1)[i]) || lines[i] == TimedOut(Lines(list1)[i]),
              "fast: stopped or timed out: " + lines[i]);
      }
      ChooseFromMenu(list1, 4);  // the fast mode off
    } else {
      Check(!lines.empty() && lines.size() < 4, "sequential: the stop ends the run early");
    }
  }

  // The invalid address's box.
  TypeInto(Control("Edit1"), "1.2.3.256");
  Click(Control("Button1"));
  const auto [caption, text] = TakeBox();
  Check(caption == kInvalidAddressCaption && text == kInvalidAddressText,
        "the invalid address's box: " + caption + " / " + text);

  // Import through the system's dialog.
  std::ofstream(Wide(folder + "\\地址.txt").c_str(), std::ios::binary)
      << "\xEF\xBB\xBF" "127.0.0.9\r\n";
  const int before = Count(list1);
  ChooseFromMenu(list1, 3);  // 从文件添加…
  AnswerFileDialog("从文件添加", folder + "\\地址.txt");
  Check(Count(list1) == before + 1 && Lines(list1).back() == "127.0.0.9", "import adds the file's items");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_driver BATCHPING.EXE SCRATCH-FOLDER\n");
    return 2;
  }
  std::wstring command = L"\"" + Wide(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("FAIL: batchping.exe does not start\n");
    return 1;
  }
  WaitFor([] {
    form = FindWindowW(kFormClass, nullptr);
    return form != nullptr && IsWindowVisible(form);
  });
  if (form == nullptr) {
    std::printf("FAIL: no window\n");
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  formThread = GetWindowThreadProcessId(form, nullptr);
  Check(Utf8(WindowText(form)) == kFormCaption, "the caption");
  Settle();
  Walk(argv[2]);

  // Closed, the program ends.
  PostMessageW(form, WM_CLOSE, 0, 0);
  Check(WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0, "the window closes");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%d failed checks\n", failures);
  return failures == 0 ? 0 : 1;
}
