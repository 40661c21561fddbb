#include "platform/IdStack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/IdException.h"

namespace batchping {

namespace {

thread_local int lastSocketError = 0;

struct CodeText {
  int code;
  const char* text;
};

// clang-format off
constexpr CodeText kSocketErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

constexpr std::pair<int, int> kErrnoCodes[] = {
    {EINTR, 10004},          {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},          {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},         {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},    {EALREADY, 10037},     {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},  {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},       {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},   {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},        {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},   {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {ELOOP, 10062},          {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},   {ENOTEMPTY, 10066},
};
// clang-format on

// Reads one decimal part of a dotted quad: one or more digits, value 0..255.
bool ReadQuadPart(std::string_view part, std::uint8_t& out) {
  if (part.empty()) return false;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

// Splits at the first three dots; the fourth part is everything after the
// third dot, dots included.
bool SplitQuad(std::string_view text, std::array<std::string_view, 4>& parts) {
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    parts[static_cast<std::size_t>(i)] = text.substr(0, dot);
    text.remove_prefix(dot + 1);
  }
  parts[3] = text;
  return true;
}

bool ParseQuad(std::string_view text, TIdIPv4Bytes& bytes) {
  std::array<std::string_view, 4> parts;
  if (!SplitQuad(text, parts)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ReadQuadPart(parts[i], bytes[i])) return false;
  }
  return true;
}

bool IsLocalHostName(const std::string& host) {
  constexpr std::string_view kName = "LOCALHOST";
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::string SocketErrorText(int code) {
  for (const auto& entry : kSocketErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string SocketErrorMessage(int code) {
  return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

int ErrnoToSocketError(int errnoValue) {
  for (const auto& [err, code] : kErrnoCodes) {
    if (err == errnoValue) return code;
  }
  return errnoValue;
}

std::string TIdStack::LookupHost(const std::string& host) {
  if (IsLocalHostName(host)) return "127.0.0.1";
  if (IsDottedQuad(host)) return host;
  // The system's resolver also reads numeric shorthands (1.2.3, 0x7f.1,
  // 2130706433) as addresses. Such a text is not a host name and is not a
  // dotted quad either: it is not found, and nothing is sent anywhere.
  in_addr numeric{};
  if (inet_aton(host.c_str(), &numeric) != 0) {
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }
  std::string text;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      text = DottedQuadText(reinterpret_cast<const std::uint8_t*>(&sin.sin_addr));
      break;
    }
  }
  freeaddrinfo(found);
  if (text.empty()) {
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }
  return text;
}

bool TIdStack::IsDottedQuad(std::string_view text) {
  TIdIPv4Bytes bytes{};
  return ParseQuad(text, bytes);
}

TIdIPv4Bytes TIdStack::DottedQuadBytes(std::string_view text) {
  TIdIPv4Bytes bytes{};
  ParseQuad(text, bytes);
  return bytes;
}

std::string TIdStack::DottedQuadText(const std::uint8_t* bytes) {
  return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
         std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
}

void TIdStack::CheckResult(int value) {
  if (value == -1) RaiseSocketError(LastError());
}

void TIdStack::RaiseSocketError(int code) {
  throw EIdSocketError(code, SocketErrorMessage(code));
}

int TIdStack::LastError() { return lastSocketError; }
void TIdStack::SetLastError(int code) { lastSocketError = code; }
void TIdStack::SetLastErrorFromErrno(int errnoValue) {
  lastSocketError = ErrnoToSocketError(errnoValue);
}

std::uint32_t TIdStack::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t TIdStack::TickDifference(std::uint32_t start, std::uint32_t now) {
  return now - start;  // modular: also right across the counter's wrap
}

std::mutex TIdComponent::FLock;
int TIdComponent::FCount = 0;

// POSIX sockets need no library start-up; the count is kept so that the
// stack's life follows its components as on any platform.
TIdComponent::TIdComponent() {
  std::lock_guard<std::mutex> guard(FLock);
  ++FCount;
}

TIdComponent::~TIdComponent() {
  std::lock_guard<std::mutex> guard(FLock);
  --FCount;
}

int TIdComponent::LiveComponents() {
  std::lock_guard<std::mutex> guard(FLock);
  return FCount;
}

}  // namespace batchping
