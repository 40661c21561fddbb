/*
 * Runs a civetweb server whose routes are static callbacks that get their HttpServer back through
 * the user pointer given at registration. The constructor converts the address, starts the server
 * and registers the routes; requests then reach the functions in handlers_ on one of four worker
 * threads, so those functions must bear concurrent calls. Metrics streams a body whose length
 * isn't known beforehand, while Probe and Landing build theirs whole and pass it to Send. The
 * destructor stops the server while the members the callbacks read still exist.
 */
#include "prober/HttpServer.h"

#include <civetweb.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "prober/Exposition.h"

namespace batchping {
namespace {

// Needs the whole body at hand, since Content-Length goes out first and lets a kept-alive
// connection carry the next request. A status other than 200 or 400 gets the plain reason "Error".
void Send(mg_connection* connection, int status, std::string_view type, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200 ? " OK" : status == 400 ? " Bad Request" : " Error") +
                     "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  mg_write(connection, head.data(), head.size());
  mg_write(connection, body.data(), body.size());
}

}  // namespace

std::optional<std::string> CivetListenAddress(const std::string& address) {
  // The last colon parts host from port, so an IPv6 host without brackets works too: "::1:9374"
  // splits into "::1" and "9374" and comes out as "[::1]:9374".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  int number = 0;
  // The end pointer must reach the last character, so "93x" is refused, not read as 93.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return std::nullopt;
  }
  if (host.empty()) return port;  // every IPv4 address
  if (host.front() == '[' && host.back() == ']') return host + ":" + port;
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

HttpServer::HttpServer(const std::string& address, const std::string& telemetryPath,
                       HttpHandlers handlers)
    : telemetryPath_(telemetryPath), handlers_(std::move(handlers)) {
  const std::optional<std::string> ports = CivetListenAddress(address);
  if (!ports) throw std::runtime_error(address + ": not an address and port");
  mg_init_library(0);
  // Names and values alternate, and the null pointer ends the list.
  const char* options[] = {"listening_ports", ports->c_str(), "num_threads", "4",
                           "enable_keep_alive", "yes", nullptr};
  mg_callbacks callbacks{};
  // civetweb's own log lines are left out; a failed start is told below.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  context_ = mg_start(&callbacks, nullptr, options);
  // The destructor doesn't run for a constructor that throws, so mg_init_library is balanced here
  // by hand.
  if (context_ == nullptr) {
    mg_exit_library();
    throw std::runtime_error(address + ": cannot listen there");
  }
  mg_set_request_handler(context_, telemetryPath_.c_str(), Metrics, this);
  mg_set_request_handler(context_, "/probe", Probe, this);
  // The $ ties the pattern to the end of the path; a bare "/" would also match other paths as
  // their prefix.
  mg_set_request_handler(context_, "/$", Landing, this);
}

HttpServer::~HttpServer() {
  // mg_stop blocks until civetweb's threads have ended, so no callback still uses this object when
  // its members are destroyed.
  mg_stop(context_);
  mg_exit_library();
}

int HttpServer::Port() const {
  mg_server_port ports[4];
  const int count = mg_get_server_ports(context_, 4, ports);
  return count > 0 ? ports[0].port : 0;
}

// The metrics are written as they are made, gzip-compressed when asked: in
// chunks to an HTTP/1.1 client, to the connection's end to an HTTP/1.0 one.
int HttpServer::Metrics(mg_connection* connection, void* self) {
  const auto* server = static_cast<HttpServer*>(self);
  const mg_request_info* info = mg_get_request_info(connection);
  const bool chunked = info->http_version != nullptr && std::string_view(info->http_version) != "1.0";
  const char* accept = mg_get_header(connection, "Accept-Encoding");
  const bool gzip = accept != nullptr && AcceptsGzip(accept);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(kExpositionType) + "\r\n";
  // HTTP/1.0 has no chunked coding, so there the closing of the connection marks the body's end.
  head += chunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n";
  if (gzip) head += "Content-Encoding: gzip\r\n";
  head += "Vary: Accept-Encoding\r\n\r\n";
  mg_write(connection, head.data(), head.size());
  const auto send = [&](std::string_view bytes) {
    // A chunk of length zero ends a chunked body, so an empty piece must not be sent as one.
    if (bytes.empty()) return;
    if (chunked) {
      mg_send_chunk(connection, bytes.data(), static_cast<unsigned>(bytes.size()));
    } else {
      mg_write(connection, bytes.data(), bytes.size());
    }
  };
  if (gzip) {
    GzipStream stream(send);
    server->handlers_.metrics([&](std::string_view text) { stream.Add(text); });
    // The gzip trailer goes out through send as well, so this has to come before the closing empty
    // chunk.
    stream.Finish();
  } else {
    server->handlers_.metrics(send);
  }
  if (chunked) mg_send_chunk(connection, "", 0);
  return 200;
}

int HttpServer::Probe(mg_connection* connection, void* self) {
  const auto* server = static_cast<HttpServer*>(self);
  const mg_request_info* info = mg_get_request_info(connection);
  std::optional<double> scrapeTimeout;
  if (const char* header = mg_get_header(connection, "X-Prometheus-Scrape-Timeout-Seconds")) {
    char* end = nullptr;
    const double seconds = std::strtod(header, &end);
    // Text after the number is ignored ("10s" gives 10). A header with no number, zero or a
    // negative one counts as no header.
    if (end != header && seconds > 0) scrapeTimeout = seconds;
  }
  std::string error;
  const std::optional<std::string> body = server->handlers_.probe(
      info->query_string ? info->query_string : "", scrapeTimeout, error);
  if (!body) {
    Send(connection, 400, "text/plain; charset=utf-8", error + "\n");
    return 400;
  }
  Send(connection, 200, kExpositionType, *body);
  return 200;
}

int HttpServer::Landing(mg_connection* connection, void* self) {
  const auto* server = static_cast<HttpServer*>(self);
  const std::string page =
      "<html><head><title>batchping-prober</title></head><body><h1>batchping-prober</h1>"
      "<p><a href=\"" + server->telemetryPath_ + "\">Metrics</a></p>"
      "<p><a href=\"/probe?target=127.0.0.1\">Probe 127.0.0.1</a></p></body></html>\n";
  Send(connection, 200, "text/html; charset=utf-8", page);
  return 200;
}

}  // namespace batchping
