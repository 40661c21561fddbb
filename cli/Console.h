// The front end's side of the operating system: its standard streams, item
// files and command line. Files are small integer descriptors, 0, 1 and 2
// being the standard streams (on Windows the C runtime's descriptors over
// the system's handles). Failures are errno values, so every system words
// them alike ("cannot read FILE: No such file or directory").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace batchping {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// First thing in main(). Gives each closed standard stream a descriptor
// that fails every read or write of it, so no file opened later takes its
// place; on Windows also sets the standard streams to binary (LF line ends,
// bytes as written), the console's output to UTF-8 and its standard error
// to take the progress line's control sequences, each put back at exit.
void PrepareStandardStreams();

// Puts back what PrepareStandardStreams changed in the console. Called at
// exit; a stop that ends the program at once calls it itself. Nothing to do
// on POSIX.
void RestoreConsole() noexcept;

// The arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes the whole text; a write cut short by a stop signal goes on, and an
// output set non-blocking by someone else is waited for. Returns 0 or the
// errno of the failed write. On POSIX a closed pipe ends the program by
// SIGPIPE as usual (EPIPE only comes back when SIGPIPE was ignored by
// whoever started us); on Windows it is EPIPE. A write to standard output
// or error first pushes the status line aside where it shares their
// terminal (see below).
int WriteAll(int fd, std::string_view text);

// WriteAll without the status line's turn: the system's write alone.
int WriteDirect(int fd, std::string_view text) noexcept;

// What a descriptor writes to: no terminal; a terminal that takes no
// control sequences (TERM unset, empty or "dumb"; a Windows console
// without virtual terminal processing); or one that does.
enum class TerminalKind { None, Plain, Capable };
TerminalKind TerminalOf(int fd);
// Whether two descriptors write to the same terminal.
bool SameTerminal(int a, int b);
// The terminal's width in columns; 0 when unknown.
int TerminalColumns(int fd);

// The status line: one line on standard error, drawn in place on a capable
// terminal. Whatever else is written to that terminal (results on a
// standard output that shares it, messages) erases it first; its owner
// draws it again. Only one thread writes the standard streams.
//
// Whether standard error can show it (a capable terminal).
bool StatusLineAvailable();
// Draws text in place of what the line showed, cut to the terminal's width
// so that it never wraps.
void DrawStatusLine(std::string_view text);
// Erases the line when it is shown.
void EraseStatusLine();
bool StatusLineShown() noexcept;
// For the stop handler, which may end the program at once: erases the
// line with one write of a constant. Async-signal-safe.
void EraseStatusLineAtExit() noexcept;
// A terminal that echoes a typed Ctrl+C leaves "^C" at its cursor. Called
// by the stop handler (async-signal-safe): the next write to each terminal
// of the standard streams, or SettleTerminal, starts a clean line there
// (erases it on a capable terminal, a line feed on a plain one).
void NoteTypedStop() noexcept;
// At the end of a run: erases the status line and settles a "^C" nothing
// was written after.
void SettleTerminal();

// Reads at most size bytes: their count, 0 at the end of the input, or
// minus the errno of a failed read. A read cut short by a stop signal is
// taken up again.
std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t size);

// Opens a file for reading: its descriptor, or minus the errno.
int OpenForReading(const std::string& path);
void CloseFile(int fd);

// Whether fd reads from a terminal (or console), where items are typed, not
// piped in.
bool IsInteractiveInput(int fd);

// The longest interface name plus its terminating NUL (IFNAMSIZ).
inline constexpr std::size_t kMaxInterfaceName = 16;
// Whether the system has a network interface of that name.
bool InterfaceExists(const std::string& name);

// What the --verbose line calls the datagram kind of ICMP socket: an ICMP
// datagram socket on Linux, the ICMP helper API on Windows.
extern const char* const kDatagramKindText;

}  // namespace batchping
