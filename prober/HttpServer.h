// The prober's HTTP side, on civetweb (Debian's libcivetweb, the server
// prometheus-cpp's exposer is built on): the metrics at the telemetry path
// (gzip when the scraper asks), the probe endpoint at /probe, a small page
// at /.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct mg_context;
struct mg_connection;

namespace batchping {

struct HttpHandlers {
  // Writes the metrics, a piece at a time, to the function given.
  std::function<void(const std::function<void(std::string_view)>&)> metrics;
  // query string and scrape time-out (seconds) -> body; nullopt and an
  // error text for a bad request.
  std::function<std::optional<std::string>(const std::string& query,
                                            std::optional<double> scrapeTimeout,
                                            std::string& error)>
      probe;
};

// "[host]:port" as Go programs take it (":9374", "127.0.0.1:9374",
// "[::1]:9374") in civetweb's form; nullopt when it is not one.
std::optional<std::string> CivetListenAddress(const std::string& address);

class HttpServer {
 public:
  // Listens on address; raises std::runtime_error when it cannot.
  HttpServer(const std::string& address, const std::string& telemetryPath,
             HttpHandlers handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the one the system chose for port 0).
  int Port() const;

 private:
  static int Metrics(mg_connection* connection, void* self);
  static int Probe(mg_connection* connection, void* self);
  static int Landing(mg_connection* connection, void* self);

  std::string telemetryPath_;
  HttpHandlers handlers_;
  mg_context* context_ = nullptr;
};

}  // namespace batchping
