// The system-neutral side of the console: the status line, which the other
// writes to its terminal push aside.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>

#include "cli/Console.h"

namespace batchping {

namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";
// Where the width cannot be asked (a terminal always answers).
constexpr int kAssumedColumns = 80;

// What standard output and standard error write to, found at the first
// write: a terminal's number (standard error's is 2; standard output's is
// 2 when it shares that one, else 1), or 0 for none.
struct Screens {
  bool known = false;
  TerminalKind kind[3] = {};
  int screen[3] = {};
};
Screens gScreens;

std::atomic<bool> gLineShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);
volatile std::sig_atomic_t gTypedStop = 0;
// Bit n: terminal n has had its clean line after a typed stop.
unsigned gSettled = 0;

const Screens& ScreensNow() {
  if (!gScreens.known) {
    for (const int fd : {kStandardOutput, kStandardError}) gScreens.kind[fd] = TerminalOf(fd);
    if (gScreens.kind[kStandardError] != TerminalKind::None) gScreens.screen[kStandardError] = 2;
    if (gScreens.kind[kStandardOutput] != TerminalKind::None) {
      gScreens.screen[kStandardOutput] =
          gScreens.screen[kStandardError] != 0 && SameTerminal(kStandardOutput, kStandardError)
              ? 2
              : 1;
    }
    gScreens.known = true;
  }
  return gScreens;
}

// After a typed stop, the first write to a terminal starts on a line of
// its own: "^C" is erased, or left on the line it stands on.
void SettleTypedStop(int fd) {
  const Screens& s = ScreensNow();
  const int screen = s.screen[fd];
  if (screen == 0 || (gSettled & (1u << screen)) != 0) return;
  gSettled |= 1u << screen;
  if (s.kind[fd] == TerminalKind::Capable) {
    WriteDirect(fd, kEraseLine);
    if (screen == 2) gLineShown = false;  // erased with it
  } else {
    WriteDirect(fd, "\n");
  }
}

// The columns a code point takes: two for the wide East Asian ranges.
int ColumnsOf(std::uint32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The start of text that fits in columns (UTF-8, cut between characters).
std::string_view FitColumns(std::string_view text, int columns) {
  int used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t c = lead;
    if (length > 1) {
      c = lead & (0x7Fu >> length);
      for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
      }
    }
    used += ColumnsOf(c);
    if (used > columns) break;
    at = std::min(at + length, text.size());
  }
  return text.substr(0, at);
}

}  // namespace

int WriteAll(int fd, std::string_view text) {
  if (fd == kStandardOutput || fd == kStandardError) {
    if (gTypedStop != 0) SettleTypedStop(fd);
    if (gLineShown && ScreensNow().screen[fd] == 2) EraseStatusLine();
  }
  return WriteDirect(fd, text);
}

bool StatusLineAvailable() {
  return ScreensNow().kind[kStandardError] == TerminalKind::Capable;
}

void DrawStatusLine(std::string_view text) {
  if (!StatusLineAvailable()) return;
  int columns = TerminalColumns(kStandardError);
  if (columns <= 0) columns = kAssumedColumns;
  std::string line = "\r";
  // One column spare: a line that fills the last one wraps on some terminals.
  line += FitColumns(text, columns - 1);
  line += "\x1b[K";  // what a longer line left
  WriteDirect(kStandardError, line);
  gLineShown = true;
  if (gTypedStop != 0) gSettled |= 1u << 2;
}

void EraseStatusLine() {
  if (!gLineShown.exchange(false)) return;
  WriteDirect(kStandardError, kEraseLine);
}

bool StatusLineShown() noexcept { return gLineShown; }

void EraseStatusLineAtExit() noexcept {
  if (gLineShown.exchange(false)) WriteDirect(kStandardError, kEraseLine);
}

void NoteTypedStop() noexcept { gTypedStop = 1; }

void SettleTerminal() {
  EraseStatusLine();
  if (gTypedStop == 0) return;
  for (const int fd : {kStandardError, kStandardOutput}) SettleTypedStop(fd);
}

}  // namespace batchping
