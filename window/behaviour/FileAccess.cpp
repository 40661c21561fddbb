/*
 * Reads and writes whole files through C streams in binary mode, so line ends pass unchanged.
 * Failures come back as a message holding the path and a reason, together with nullopt or false,
 * rather than as a stream error. Reading enforces the size limit twice, before and during the
 * read. Writing fills a neighbouring ".part" file and renames it over the target only after a
 * successful close.
 */
#include "window/behaviour/FileAccess.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace batchping {

namespace {

namespace fs = std::filesystem;

// A UTF-8 path as the system's own (wide on Windows).
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Reason(int error) { return std::generic_category().message(error); }

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// The C library's streams take the system's own names: wide ones on
// Windows, where a narrow name is read in the ANSI code page.
File Open(const fs::path& path, bool write) {
  // Cleared so that a stale value cannot pass for this open's reason; callers substitute a default
  // when it stays 0.
  errno = 0;
#ifdef _WIN32
  return File(_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
  return File(std::fopen(path.c_str(), write ? "wb" : "rb"));
#endif
}

// Puts the finished file in place of the old one in one step.
void Replace(const fs::path& from, const fs::path& to, std::error_code& code) {
  // The caller's earlier directory test may have left an error here, for instance for a target
  // that does not exist yet, and the Windows branch sets the code only on failure.
  code.clear();
#ifdef _WIN32
  // The library's rename refuses an existing target here.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    code.assign(static_cast<int>(GetLastError()), std::system_category());
  }
#else
  fs::rename(from, to, code);
#endif
}

std::string TooLarge(const std::string& path) {
  return "无法读取 " + path + "：文件超过" + std::to_string(kMaxItemFileBytes >> 20) + " MB";
}

}  // namespace

std::optional<std::string> ReadItemFile(const std::string& path, std::string& message) {
  const fs::path name = PathOf(path);
  std::error_code code;
  if (fs::is_directory(name, code)) {
    message = "无法读取 " + path + "：" + Reason(EISDIR);
    return std::nullopt;
  }
  const File file = Open(name, false);
  if (!file) {
    message = "无法读取 " + path + "：" + Reason(errno != 0 ? errno : ENOENT);
    return std::nullopt;
  }
  const std::uintmax_t size = fs::file_size(name, code);
  // A size that cannot be determined is no failure; the loop below then does the limiting. A file
  // of exactly 64 MB passes.
  if (!code && size > kMaxItemFileBytes) {
    message = TooLarge(path);
    return std::nullopt;
  }
  std::string bytes;
  if (!code) bytes.reserve(static_cast<std::size_t>(size));
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    bytes.append(chunk, got);
    if (bytes.size() > kMaxItemFileBytes) {
      message = TooLarge(path);
      return std::nullopt;
    }
  }
  // fread returns 0 both at the end and on an error, so only this test tells a complete file from
  // a broken read.
  if (std::ferror(file.get())) {
    message = "无法读取 " + path + "：" + Reason(EIO);
    return std::nullopt;
  }
  return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& message) {
  const fs::path name = PathOf(path);
  fs::path part = name;
  part += ".part";
  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    fs::remove(part, ignored);
    message = "无法写入 " + path + "：" + reason;
    return false;
  };
  std::error_code code;
  if (fs::is_directory(name, code)) return fail(Reason(EISDIR));
  {
    File file = Open(part, true);
    if (!file) return fail(Reason(errno != 0 ? errno : EACCES));
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Closed by hand because the last buffered bytes may fail only here, and Closer drops that
    // result. The close stands first in the condition so that it also runs after a short write,
    // before fail removes the part file.
    if (std::fclose(file.release()) != 0 || !written) return fail(Reason(EIO));
  }
  Replace(part, name, code);
  if (code) return fail(code.message());
  return true;
}

}  // namespace batchping
