// The socket layer's stack: name lookup, dotted-quad texts, socket error
// codes and texts, and the millisecond tick counter.
//
// Socket error codes follow one numbering throughout the program (10004
// "Interrupted system call." ... 11001 "Host not found."): Winsock's own
// codes, onto which POSIX errno values are mapped in one place,
// ErrnoToSocketError.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/IpAddress.h"

namespace batchping {

namespace SocketErrors {
constexpr int Interrupted = 10004;
constexpr int AccessDenied = 10013;
constexpr int WouldBlock = 10035;
constexpr int MessageTooLong = 10040;
constexpr int NotSupported = 10045;
constexpr int AddressFamilyNotSupported = 10047;
constexpr int NetworkUnreachable = 10051;
constexpr int NoBufferSpace = 10055;
constexpr int HostUnreachable = 10065;
constexpr int HostNotFound = 11001;
}  // namespace SocketErrors

class TIdStack {
 public:
  // "LOCALHOST" in any case gives "127.0.0.1", a dotted quad is returned
  // unchanged, anything else is resolved to its first IPv4 address.
  // A failed lookup raises EIdSocketError 11001.
  static std::string LookupHost(const std::string& host);

  // Four parts, cut at the first three dots, each a decimal number 0..255.
  static bool IsDottedQuad(std::string_view text);
  // The four parts of a dotted quad as bytes; parts are always decimal, so
  // 192.168.001.010 gives 192.168.1.10.
  static IpAddress::V4Bytes DottedQuadBytes(std::string_view text);
  static std::string DottedQuadText(const std::uint8_t* bytes);

  // Raises EIdSocketError with the calling thread's last socket error when
  // value is -1; otherwise does nothing. For a caller of the -1 results
  // (ReceiveInto, ReadDatagram) only: the program raises from the error
  // values themselves.
  static void CheckResult(int value);
  [[noreturn]] static void RaiseSocketError(int code);
  // Sets the last error to a failed send's code and raises it: 10040 (the
  // datagram is too long) as EIdPackageSizeTooBig, others as EIdSocketError.
  [[noreturn]] static void RaiseSendError(int code);

  // The last socket error of the calling thread, as the system keeps it for
  // Winsock's callers: set by every failing call of the socket layer, read
  // only by CheckResult and the layer's callers, never inside the program.
  static int LastError();
  static void SetLastError(int code);

  // Wrapping 32-bit millisecond counter (the system's tick on Windows) and
  // the difference of two readings.
  static std::uint32_t TickCount();
  static std::uint32_t TickDifference(std::uint32_t start, std::uint32_t now);

 private:
  friend class TIdComponent;
  // The system's resolver, for a name that is neither LOCALHOST nor a
  // dotted quad.
  static std::string ResolveName(const std::string& host);
  // Start and stop the system's socket library (Winsock 2.2 on Windows;
  // nothing on POSIX). A failed start raises EIdException with the reason.
  static void StartStack();
  static void StopStack();
};

// Text for a socket error code; empty for a code outside the table.
std::string SocketErrorText(int code);
// "Socket Error # <code>" CR LF "<text>".
std::string SocketErrorMessage(int code);

// The one error value below the exceptions: a failed socket operation, its
// code in the socket error table; 0 is success.
struct SocketError {
  int code = 0;
  explicit operator bool() const { return code != 0; }
  // The table's text; "Socket Error # <code>" CR LF "<text>".
  std::string Text() const { return SocketErrorText(code); }
  std::string Message() const { return SocketErrorMessage(code); }
};
#ifndef _WIN32
// Maps a POSIX errno value onto the program's socket error codes; a value
// without a counterpart is passed through unchanged.
int ErrnoToSocketError(int errnoValue);
#endif

// Base of the socket layer's components. The stack is started with the first
// component and stopped with the last; the count is guarded by a lock.
class TIdComponent {
 public:
  TIdComponent();
  virtual ~TIdComponent();
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;

  static int LiveComponents();

 private:
  static std::mutex FLock;
  static int FCount;
};

}  // namespace batchping
