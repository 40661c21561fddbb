// The catalogues on Linux: .mo files under share/locale beside the
// program's bin/ folder, the language chosen by the locale as gettext
// chooses it.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "cli/Catalogue.h"
#include "cli/CatalogueSource.h"

namespace batchping {

namespace {

// The folder that holds the running program ("/usr/bin"), empty when it
// cannot be read.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
  return folder;
}

}  // namespace

std::vector<std::string> SystemCatalogueNames() {
  // The messages' category only: numbers keep the C locale's decimal point.
  // A locale that is not installed leaves the C locale, and English, as
  // gettext does.
  const char* locale = std::setlocale(LC_MESSAGES, "");
  const char* languages = std::getenv("LANGUAGE");
  return CatalogueNames(locale ? locale : "C", languages ? languages : "");
}

std::string CatalogueBytes(const std::string& name) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  const std::string path = folder + "/../share/locale/" + name + "/LC_MESSAGES/" +
                           kTextDomain + ".mo";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0 || bytes.size() > (std::size_t{16} << 20)) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace batchping
