// A folder that the user nobody can enter, for what a child run as nobody
// must execute or read: the build tree may lie under a folder that only its
// owner can enter (mode 0700, as mktemp -d and many home folders are made).
// Made under /tmp with mode 0755, removed with its contents on destruction.
#pragma once

#include <string>

class NobodyFolder {
 public:
  NobodyFolder();
  ~NobodyFolder();
  NobodyFolder(const NobodyFolder&) = delete;
  NobodyFolder& operator=(const NobodyFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Copies file into the folder under its own name, readable and executable
  // by everyone, and returns the copy's path.
  std::string Copy(const std::string& file) const;

 private:
  std::string path_;
};
