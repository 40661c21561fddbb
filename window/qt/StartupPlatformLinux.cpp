// Start-up on Linux: the X11 and Wayland display check and the standard
// streams, which a Linux program always has.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QLibraryInfo>
#include <QString>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "window/qt/StartupMessages.h"
#include "window/system/StartupPlatform.h"

namespace batchping {

namespace {

// The only failure text that is a whole line of its own: with no candidate there is nothing for
// CannotOpenLine to name. It has no line end, since ReportStartupFailure adds one.
constexpr const char* kNoDisplay =
    "batchping: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
    "set); use the headless front end batchping-cli instead.";

// A display Qt may choose; why is empty when it can be opened.
struct Candidate {
  // Worded to follow "cannot open", for example: the display ":1". CheckDisplay joins these
  // phrases into its messages.
  std::string what;
  std::string why;
};

// An unset variable and one set to nothing both give an empty string, so callers treat them alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// In double quotes, with control characters, quotes and backslashes escaped
// so that the message stays one line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up compare above 0x20 and pass through unchanged, which keeps
  // UTF-8 names whole. A line feed comes out as \x0A.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      // Four characters, such as \x1B, and the terminating zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// Keeps empty parts: "a::b" split at ':' gives "a", "" and "b", and an empty text gives one empty
// part. Callers must cope with those.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
       start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The value after an option such as "-platform" (also written with two
// dashes); the last one counts, as in Qt.
std::optional<std::string> Argument(int argc, char** argv, std::string_view option) {
  std::optional<std::string> value;
  // Stops one short of the end, so an option given as the last word has no value and is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    // Steps over the value, so that it is not itself compared with the option; a later occurrence
    // overwrites this one.
    if (arg == option) value = argv[++i];
  }
  return value;
}

// Tries the display by really connecting. A -display argument takes precedence over DISPLAY; on
// success the open connection is handed to the caller in kept.
Candidate X11(const std::optional<std::string>& displayArgument,
              std::shared_ptr<void>& kept) {
  const std::string name = displayArgument ? *displayArgument : Env("DISPLAY");
  if (name.empty()) return {"an X display", "DISPLAY is not set"};
  Candidate display{"the display " + Quoted(name), ""};
  // xcb_connect returns an object even when it fails, so the outcome is read from
  // xcb_connection_has_error and a failed connection must be disconnected too.
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  switch (xcb_connection_has_error(connection)) {
    case 0:
      // From here kept owns the connection. Its deleter restores the type lost in
      // shared_ptr<void>; a second successful xcb entry replaces the first, which is then
      // disconnected.
      kept.reset(connection, [](void* open) {
        xcb_disconnect(static_cast<xcb_connection_t*>(open));
      });
      return display;
    case XCB_CONN_CLOSED_PARSE_ERR:
      display.why = "not an X display name";
      break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      display.why = "the X server has no such screen";
      break;
    default:
      display.why = "no X server answers, or it refuses the connection";
      break;
  }
  xcb_disconnect(connection);
  return display;
}

Candidate Wayland() {
  // A connection handed over as a file descriptor cannot be tried without
  // taking it away from Qt.
  if (!Env("WAYLAND_SOCKET").empty()) return {"the Wayland socket in WAYLAND_SOCKET", ""};
  std::string name = Env("WAYLAND_DISPLAY");
  // The name Wayland clients use by default. Reached when a wayland platform is asked for by name
  // while WAYLAND_DISPLAY is empty.
  if (name.empty()) name = "wayland-0";
  Candidate display{"the Wayland display " + Quoted(name), ""};
  std::string path = name;
  // An absolute name is the socket path itself; any other lies in the runtime folder, so
  // "wayland-0" under /run/user/1000 becomes /run/user/1000/wayland-0.
  if (name.front() != '/') {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      display.why = "XDG_RUNTIME_DIR is not set";
      return display;
    }
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps room for the terminating zero, which the zeroed address supplies: with a sun_path
  // of 108 bytes, a path of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) {
    display.why = "its socket path is too long";
    return display;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      fd >= 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Only the answer matters, so the socket is closed whether or not the connection succeeded.
  if (fd >= 0) ::close(fd);
  if (!connected) display.why = "no Wayland compositor answers at " + Quoted(path);
  return display;
}

// The folders Qt loads platform plugins from.
std::vector<std::string> PluginFolders(int argc, char** argv) {
  // Holds folders with the plugins directly in them. The roots below are plugin roots instead and
  // get "/platforms" appended.
  std::vector<std::string> folders;
  if (auto folder = Argument(argc, argv, "-platformpluginpath"))
    folders.push_back(*folder);
  if (std::string folder = Env("QT_QPA_PLATFORM_PLUGIN_PATH"); !folder.empty()) {
    folders.push_back(folder);
  }
  std::vector<std::string> roots;
  if (std::string paths = Env("QT_PLUGIN_PATH"); !paths.empty())
    roots = Split(paths, ':');
  roots.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
  std::error_code error;
  // The program's own folder is a root too; the link gives it without a QApplication. If it cannot
  // be read, this root is left out.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) roots.push_back(self.parent_path().string());
  for (const std::string& root : roots) {
    // An empty part of QT_PLUGIN_PATH would otherwise become "/platforms" at the file system's
    // root.
    if (!root.empty()) folders.push_back(root + "/platforms");
  }
  return folders;
}

// Looks only for the plugin's file, for example libqoffscreen.so for "offscreen"; nothing is
// loaded. The error_code overload makes an unreadable folder count as not found instead of
// throwing.
Candidate Platform(const std::string& name, const std::vector<std::string>& folders) {
  Candidate platform{"the platform " + Quoted(name), ""};
  for (const std::string& folder : folders) {
    std::error_code error;
    if (std::filesystem::exists(folder + "/libq" + name + ".so", error)) return platform;
  }
  platform.why = "no Qt platform plugin of that name";
  return platform;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Collects the candidates, from the requested platforms or else from the display variables, and
// succeeds when at least one can be opened. The -platform argument replaces QT_QPA_PLATFORM
// entirely.
DisplayCheck CheckDisplay(int argc, char** argv) {
  const std::optional<std::string> displayArgument = Argument(argc, argv, "-display");
  std::string platforms = Env("QT_QPA_PLATFORM");
  if (auto argument = Argument(argc, argv, "-platform")) platforms = *argument;

  DisplayCheck check;
  std::vector<Candidate> candidates;
  if (!platforms.empty()) {
    std::vector<std::string> folders;
    for (const std::string& entry : Split(platforms, ';')) {
      // Drops the plugin's parameters: "XCB:a=b" gives "xcb". Without a colon, find returns npos
      // and substr takes the whole entry.
      const std::string name = Lower(entry.substr(0, entry.find(':')));
      if (name == "xcb") {
        candidates.push_back(X11(displayArgument, check.connection));
      } else if (name.starts_with("wayland")) {
        candidates.push_back(Wayland());
      } else {
        // Worked out at the first entry that needs it and reused for the rest.
        if (folders.empty()) folders = PluginFolders(argc, argv);
        candidates.push_back(Platform(name, folders));
      }
    }
  } else {
    if (!Env("WAYLAND_DISPLAY").empty()) candidates.push_back(Wayland());
    if (displayArgument || !Env("DISPLAY").empty()) {
      candidates.push_back(X11(displayArgument, check.connection));
    }
  }

  if (candidates.empty()) {
    check.failure = kNoDisplay;
    return check;
  }
  std::string failures;
  // Each candidate is named, even after one has opened, because displays must list whatever Qt may
  // try. Two failures read: the Wayland display "wayland-0" (reason) nor the display ":1"
  // (reason).
  for (const Candidate& candidate : candidates) {
    if (!check.displays.empty()) {
      check.displays += " or ";
      failures += " nor ";
    }
    check.displays += candidate.what;
    failures += candidate.what + " (" + candidate.why + ")";
    if (candidate.why.empty()) check.opened = true;
  }
  // With one candidate open, the collected text, which has empty brackets for it, is dropped.
  if (!check.opened) check.failure = CannotOpenLine(failures);
  return check;
}

bool ConnectStandardStream(std::FILE*) { return true; }

void ReportStartupFailure(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  // The message handler ends the program with std::_Exit right after this call, and that need not
  // flush streams.
  std::fflush(stderr);
}

}  // namespace batchping
