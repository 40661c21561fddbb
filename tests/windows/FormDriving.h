// Reading and feeding batchping.exe's form from another process: its list
// boxes and the clipboard. Shared by the test driver and the benchmark.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "window/win32/Text.h"

namespace batchping {

inline int Count(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)); }

inline std::vector<std::string> Lines(HWND list) {
  std::vector<std::string> lines;
  for (int i = 0; i < Count(list); ++i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    lines.push_back(Utf8(text));
  }
  return lines;
}

inline void SetClipboard(const std::string& text) {
  const std::wstring wide = Wide(text);
  OpenClipboard(nullptr);
  EmptyClipboard();
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(data), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(data);
  SetClipboardData(CF_UNICODETEXT, data);
  CloseClipboard();
}

inline std::string GetClipboard() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = Utf8(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

}  // namespace batchping
