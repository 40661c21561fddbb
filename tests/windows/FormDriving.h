// Reading and feeding batchping.exe's form from another process: its list
// boxes, the clipboard and the screen. Shared by the test driver and the
// benchmark.
#pragma once

#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "window/win32/Text.h"

namespace batchping {

// SendMessageW waits until the form's thread has answered. On failure the result is LB_ERR, which
// is negative, so Lines then returns nothing.
inline int Count(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)); }

inline std::vector<std::string> Lines(HWND list) {
  std::vector<std::string> lines;
  // The count is asked again on each turn, so lines added while reading are picked up too.
  for (int i = 0; i < Count(list); ++i) {
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence one more character.
    // Windows carries the text of this message across processes, so a local buffer works.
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
  // The clipboard takes movable memory. The size includes the terminator: "ab" needs 3 * 2 = 6
  // bytes.
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(data), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(data);
  // On success the system owns the memory, so it is not freed here.
  SetClipboardData(CF_UNICODETEXT, data);
  CloseClipboard();
}

// An empty result can mean that the clipboard could not be opened or that it holds no text.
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

// A window's client area as the screen shows it.
class ScreenCapture {
 public:
  // Copies from the screen, so a window lying on top is captured too. Later reads use this copy,
  // not the live window.
  explicit ScreenCapture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    width_ = client.right;
    height_ = client.bottom;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    screen_ = GetDC(nullptr);
    memory_ = CreateCompatibleDC(screen_);
    shot_ = CreateCompatibleBitmap(screen_, width_, height_);
    SelectObject(memory_, shot_);
    BitBlt(memory_, 0, 0, width_, height_, screen_, origin.x, origin.y, SRCCOPY);
  }
  ~ScreenCapture() {
    DeleteObject(shot_);
    DeleteDC(memory_);
    ReleaseDC(nullptr, screen_);
  }
  // A copy would release the same handles twice.
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  COLORREF Pixel(int x, int y) const { return GetPixel(memory_, x, y); }

  // Writes it as a 24-bit BMP file; false when it cannot be written.
  bool WriteBmp(const std::string& path) const {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    // A positive height asks for rows from the bottom up, the usual BMP order.
    info.bmiHeader.biHeight = height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15, rounded up to 16.
    const int stride = (width_ * 3 + 3) & ~3;
    std::string pixels(static_cast<std::size_t>(stride * height_), '\0');
    GetDIBits(memory_, shot_, 0, static_cast<UINT>(height_), pixels.data(), &info,
              DIB_RGB_COLORS);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(Wide(path).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
  }

 private:
  int width_ = 0, height_ = 0;
  HDC screen_ = nullptr, memory_ = nullptr;
  HBITMAP shot_ = nullptr;
};

}  // namespace batchping
