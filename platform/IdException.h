// The exception family raised by the socket layer and the echo client.
// Every failure carries its message text; EIdSocketError also carries the
// socket error code it was made from.
#pragma once

#include <stdexcept>
#include <string>

namespace batchping {

// Base of every error the program raises itself (the plain "error").
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EIdException : public Error {
 public:
  using Error::Error;
};

// A socket call failed; the message is "Socket Error # <code>\r\n<text>".
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int errorCode, const std::string& message)
      : EIdException(message), FLastError(errorCode) {}
  int LastError() const { return FLastError; }

 private:
  int FLastError;
};

class EIdInvalidSocket : public EIdException {
 public:
  EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdSocketHandleError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdPackageSizeTooBig : public EIdSocketHandleError {
 public:
  EIdPackageSizeTooBig() : EIdSocketHandleError("Package Size Too Big.") {}
};

class EIdNotAllBytesSent : public EIdSocketHandleError {
 public:
  EIdNotAllBytesSent() : EIdSocketHandleError("Not all bytes sent.") {}
};

class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdConnClosedGracefully : public EIdSilentException {
 public:
  EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

}  // namespace batchping
