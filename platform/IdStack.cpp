/*
 * Holds the error reporting, address texts and library lifetime that the socket classes share. A
 * failing call stores its code per thread with SetLastError, and CheckResult or a direct raise
 * turns a code into an exception whose text comes from the table here. Host lookup settles local
 * and numeric names itself and leaves the rest to the system's resolver. TIdComponent counts its
 * live instances under a lock, so that the library runs while at least one exists.
 */
#include "platform/IdStack.h"

#include <cstring>
#include <utility>

#include "platform/IdException.h"

namespace batchping {

namespace {

// One value per thread, so a failure on one thread cannot replace the code another is about to
// read. Success does not reset it, so it means something only right after a failure.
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

// clang-format on

bool IsLocalHostName(const std::string& host) {
  constexpr std::string_view kName = "LOCALHOST";
  // Equal length is settled first, which keeps the index into kName within bounds below.
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    // Folds ASCII letters only, so the result does not depend on the locale.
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

// 10040 gives "Socket Error # 10040", CR LF, "Message too long."; a code outside the table leaves
// nothing after the CR LF.
std::string SocketErrorMessage(int code) {
  return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

std::string TIdStack::LookupHost(const std::string& host) {
  // Both early returns avoid the resolver, so these names work without a name service.
  if (IsLocalHostName(host)) return "127.0.0.1";
  if (IsDottedQuad(host)) return host;
  return ResolveName(host);
}

// A dotted quad is the program's one IPv4 text: cutting at the first three
// dots leaves a fourth piece with a dot in it, which is no number, so four
// dot-separated decimal numbers 0..255 is the same rule.
bool TIdStack::IsDottedQuad(std::string_view text) { return IpAddress::ParseV4(text).has_value(); }

IpAddress::V4Bytes TIdStack::DottedQuadBytes(std::string_view text) {
  const std::optional<IpAddress> address = IpAddress::ParseV4(text);
  return address ? address->ToV4() : IpAddress::V4Bytes{};
}

// Reads exactly four bytes, first part first; the pointer must have that many behind it.
std::string TIdStack::DottedQuadText(const std::uint8_t* bytes) {
  return IpAddress::FromV4({bytes[0], bytes[1], bytes[2], bytes[3]}).ToString();
}

void TIdStack::CheckResult(int value) {
  // Reads the calling thread's code, so it must run on the thread whose call failed, before
  // another failure there.
  if (value == -1) RaiseSocketError(LastError());
}

void TIdStack::RaiseSendError(int code) {
  // Stored before either throw, because EIdPackageSizeTooBig does not carry the code.
  SetLastError(code);
  if (code == SocketErrors::MessageTooLong) throw EIdPackageSizeTooBig();
  RaiseSocketError(code);
}

void TIdStack::RaiseSocketError(int code) {
  throw EIdSocketError(code, SocketErrorMessage(code));
}

int TIdStack::LastError() { return lastSocketError; }
void TIdStack::SetLastError(int code) { lastSocketError = code; }
std::uint32_t TIdStack::TickDifference(std::uint32_t start, std::uint32_t now) {
  // From 0xFFFFFFF0 to 0x00000010 the result is 32. A span of 2^32 ms (about 49.7 days) or more
  // loses its whole turns.
  return now - start;  // modular: also right across the counter's wrap
}

std::mutex TIdComponent::FLock;
int TIdComponent::FCount = 0;

// The system's socket library is started with the first component and
// stopped with the last; a failed start raises and counts no component.
TIdComponent::TIdComponent() {
  std::lock_guard<std::mutex> guard(FLock);
  // The lock is held through the start, so a second thread's constructor cannot return before the
  // library is ready. If the start throws, the count is still 0, and as no destructor runs for an
  // unfinished object, the next component tries again.
  if (FCount == 0) TIdStack::StartStack();
  ++FCount;
}

TIdComponent::~TIdComponent() {
  std::lock_guard<std::mutex> guard(FLock);
  // Stopping under the same lock keeps a new component from starting the library halfway through
  // the stop.
  if (--FCount == 0) TIdStack::StopStack();
}

int TIdComponent::LiveComponents() {
  std::lock_guard<std::mutex> guard(FLock);
  return FCount;
}

}  // namespace batchping
