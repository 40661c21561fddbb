// One system socket, opened and closed explicitly. Failures raise the EId...
// exceptions; the calling thread's last socket error is kept in TIdStack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace batchping {

class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();  // closes the socket as ShutAndClose does
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Opens an IPv4 socket; a refusal (no right to raw sockets, among others)
  // raises EIdInvalidSocket.
  void OpenSocket(int type, int protocol);
  void SetOption(int level, int option, const void* value, int length);
  // Sends length bytes to the dotted-quad address and port in one call.
  void TransmitTo(const std::string& address, int port, const void* buffer, int length);
  // True when the socket becomes readable within ms; a negative wait is not
  // waited. Raises EIdConnClosedGracefully when the handle is not open.
  bool WaitReadable(int ms);
  // One receive: the datagram's size, or -1 with the last error set. A
  // datagram longer than length fails with 10040 and leaves its first length
  // bytes in the buffer.
  int ReceiveInto(void* buffer, int length);
  void ShutAndClose();

  bool HandleAllocated() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
};

}  // namespace batchping
