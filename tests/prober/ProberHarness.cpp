/*
 * Supplies the end-to-end tests with temporary folders, a small HTTP client, gzip unpacking,
 * polling, and child processes for Prometheus and nft. HttpGet connects to the loopback of the
 * namespace the calling thread is in, so the namespace has to be entered first, as the Prometheus
 * constructor and Query do with ScopedEnter. A request that fails comes back as status 0 or an
 * empty result, which lets PollUntil simply try again, while a set-up step that fails raises.
 */
#include "tests/prober/ProberHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace prober_test {

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/bp-prober-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp makes the folder with mode 0700; 0755 lets a child running as another user read the
  // files.
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, which matters in a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
  const std::string path = path_ + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The text may still sit in the stream's buffer; flushing here brings out a failure such as a
  // full disk, which the stream's destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

HttpResponse HttpGet(int port, const std::string& path, const std::vector<std::string>& headers) {
  HttpResponse response;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return response;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return response;
  }
  // HTTP/1.0 without keep-alive has the server close the connection after the body, so the loop
  // below reads up to the close and needs no Content-Length.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  request += "\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return response;
  }
  std::string raw;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The minute applies to each wait for data, not to the whole answer.
    if (::poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  // The status code starts at offset 9, behind "HTTP/1.x ", and takes three digits, hence at least
  // 12 bytes.
  if (end == std::string::npos || raw.size() < 12) return response;
  response.status = std::atoi(raw.c_str() + 9);
  std::size_t at = raw.find("\r\n") + 2;
  // The last header's line break is the one at end, so at becomes end + 2 and the loop stops
  // before the body.
  while (at < end) {
    const std::size_t line = raw.find("\r\n", at);
    const std::string header = raw.substr(at, line - at);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t v = colon + 1;
      while (v < header.size() && header[v] == ' ') ++v;
      // A header sent twice keeps its last value.
      response.headers[name] = header.substr(v);
    }
    at = line + 2;
  }
  response.body = raw.substr(end + 4);
  return response;
}

std::string UrlEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so UTF-8 text comes out as one escape per byte. The unsigned type keeps c
  // >> 4 within 0 to 15: ':' is 0x3A and gives %3A.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> Gunzip(const std::string& text) {
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib accept a gzip wrapper and nothing else.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string out;
  char buffer[65536];
  int result = Z_OK;
  // Input that stops short makes inflate return Z_BUF_ERROR, which ends the loop, so a truncated
  // stream yields nullopt below and not half a text.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

bool PollUntil(const std::function<bool()>& check, int limitMs, int everyMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    // The check runs before the clock is looked at, so it gets at least one try even with a limit
    // of 0.
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
}

std::string ProberPath() { return BP_PROBER_PATH; }

Prometheus::Prometheus(const netns::Namespace& ns, const std::string& config, int port)
    : ns_(ns), port_(port) {
  const std::string configPath = folder_.Write("prometheus.yml", config);
  // The shell is there for the redirection of standard error; exec puts Prometheus in its place,
  // so that stopping the child stops Prometheus itself.
  const std::string command =
      "exec /usr/bin/prometheus --config.file=" + configPath + " --storage.tsdb.path=" +
      folder_.Path() + "/data --web.listen-address=127.0.0.1:" + std::to_string(port) +
      " --log.level=warn 2>" + folder_.Path() + "/prometheus.log";
  ChildPlace place;
  place.netns = ns.Name();
  place.stdinFile = kClosed;
  place.stdoutFile = kClosed;
  place.inheritStderr = true;
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                            place);
  const bool ready = PollUntil([&] {
    netns::ScopedEnter inside(ns_);
    return HttpGet(port_, "/-/ready").status == 200;
  });
  if (!ready) throw netns::SetupError("prometheus did not get ready");
}

// The destructor's body runs before the members go, so Stop has returned by the time folder_
// removes the data.
Prometheus::~Prometheus() { process_->Stop(); }

nlohmann::json Prometheus::Query(const std::string& expr) const {
  HttpResponse response;
  {
    netns::ScopedEnter inside(ns_);
    response = HttpGet(port_, "/api/v1/query?query=" + UrlEncode(expr));
  }
  if (response.status != 200) return nlohmann::json::array();
  // With exceptions turned off, a body that is not JSON gives a discarded value, tested on the
  // next line.
  const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_discarded() || answer.value("status", "") != "success") {
    return nlohmann::json::array();
  }
  return answer["data"]["result"];
}

std::optional<double> Prometheus::Value(const std::string& expr) const {
  const nlohmann::json result = Query(expr);
  // Several series count as no value too, since picking one would be arbitrary.
  if (!result.is_array() || result.size() != 1) return std::nullopt;
  // Prometheus gives a sample as [time, "value"] with the number as a string; stod also reads its
  // NaN and +Inf.
  return std::stod(result[0]["value"][1].get<std::string>());
}

void Nft(const netns::Namespace& ns, const std::string& rules) {
  ChildPlace place;
  place.netns = ns.Name();
  ChildProcess nft({"/usr/sbin/nft", "-f", "-"}, place);
  nft.Write(rules);
  const ChildResult result = nft.Finish();
  if (result.exitCode != 0) throw netns::SetupError("nft failed: " + result.err);
}

std::uint64_t NftCounterPackets(const netns::Namespace& ns) {
  ChildPlace place;
  place.netns = ns.Name();
  ChildProcess nft({"/usr/sbin/nft", "list", "ruleset"}, place);
  const ChildResult result = nft.Finish();
  std::smatch match;
  static const std::regex kCounter("counter packets ([0-9]+)");
  // match points into result.out, so result has to live until the count is read.
  if (!std::regex_search(result.out, match, kCounter)) {
    throw netns::SetupError("no counter in: " + result.out);
  }
  return std::stoull(match[1]);
}

}  // namespace prober_test
