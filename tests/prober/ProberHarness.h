// What the prober's end-to-end tests share: a plain HTTP client, a real
// Prometheus (Debian's) started in a namespace and asked through its HTTP
// API, the prober started as a child process, and polling with an overall
// limit instead of sleeps.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Netns.h"

namespace prober_test {

// A folder under /tmp, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Writes text to name in the folder (in place when it exists: a bind mount
  // of it keeps showing the new text) and gives its path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

struct HttpResponse {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// GET path from 127.0.0.1:port of the calling thread's namespace.
HttpResponse HttpGet(int port, const std::string& path,
                     const std::vector<std::string>& headers = {});
std::string UrlEncode(const std::string& text);
// The gzip stream text unpacked; nullopt when it is not one.
std::optional<std::string> Gunzip(const std::string& text);

// Calls check until it gives true or limitMs pass; whether it did.
bool PollUntil(const std::function<bool()>& check, int limitMs = 90000, int everyMs = 250);

// The prober's path, and argv to start it with.
std::string ProberPath();

// Debian's Prometheus, in ns, scraping as config (the YAML) says, on
// 127.0.0.1:port; its files in a folder of its own.
class Prometheus {
 public:
  Prometheus(const netns::Namespace& ns, const std::string& config, int port = 9090);
  ~Prometheus();

  // An instant query's result vector (empty on an error or no data).
  nlohmann::json Query(const std::string& expr) const;
  // The value of the one series expr gives; nullopt when it gives none.
  std::optional<double> Value(const std::string& expr) const;
  // Where the ruleset and the config lie.
  const TempFolder& Folder() const { return folder_; }

 private:
  const netns::Namespace& ns_;
  int port_;
  TempFolder folder_;
  std::unique_ptr<ChildProcess> process_;
};

// Runs `nft -f -` in ns with rules as its input; raises on failure.
void Nft(const netns::Namespace& ns, const std::string& rules);
// The packets counted by the first counter of `nft list ruleset` in ns.
std::uint64_t NftCounterPackets(const netns::Namespace& ns);

}  // namespace prober_test
