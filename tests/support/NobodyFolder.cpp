/*
 * Makes a folder of its own under /tmp, opens it to other users and fills it with copies they can
 * read and run. The destructor removes whatever is inside, so copied paths are valid only while
 * the object lives.
 */
#include "tests/support/NobodyFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

NobodyFolder::NobodyFolder() {
  char dir[] = "/tmp/bp-nobody-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp /tmp/bp-nobody-*: ") +
                             std::strerror(errno));
  }
  path_ = dir;
  // mkdtemp creates the folder with mode 0700, which would keep other users out.
  if (::chmod(dir, 0755) != 0) {
    // Saved first, because removing the folder may change errno.
    const int error = errno;
    fs::remove(path_);
    throw std::runtime_error("chmod " + path_ + ": " + std::strerror(error));
  }
}

NobodyFolder::~NobodyFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string NobodyFolder::Copy(const std::string& file) const {
  const fs::path copy = fs::path(path_) / fs::path(file).filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return copy.string();
}
