#include "cli/Messages.h"

#include "cli/Catalogue.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "run/ResultFormat.h"

namespace batchping {

namespace {

#ifdef _WIN32
constexpr const char* kSocketRightHint =
    "batchping-cli: raw ICMP sockets need an administrator; --socket dgram or auto "
    "needs no right\n";
#else
constexpr const char* kSocketRightHint =
    "batchping-cli: give the program the right to raw ICMP sockets (sudo setcap "
    "cap_net_raw+ep \"$(command -v batchping-cli)\") or let your group open ICMP "
    "datagram sockets (sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\")\n";
#endif

}  // namespace

std::string FailureLine(const std::string& address, const std::string& reason) {
  return "batchping-cli: " + address + ": " + reason + "\n";
}

std::string FailureText(const std::exception& error, const std::string& address) {
  if (dynamic_cast<const EIdInvalidSocket*>(&error) != nullptr) {
    return std::string("batchping-cli: Cannot allocate socket.\n") + kSocketRightHint;
  }
  std::string reason;
  if (const auto* socketError = dynamic_cast<const EIdSocketError*>(&error)) {
    reason = OneLineReason(SocketErrorText(socketError->LastError()));
  } else {
    reason = OneLineReason(error.what());
  }
  return address.empty() ? "batchping-cli: " + reason + "\n" : FailureLine(address, reason);
}

std::string SourceFailureText(const std::exception& error, const std::string& source) {
  const auto* socketError = dynamic_cast<const EIdSocketError*>(&error);
  // WSAEADDRNOTAVAIL, the system's EADDRNOTAVAIL.
  if (source.empty() || socketError == nullptr || socketError->LastError() != 10049) {
    return FailureText(error);
  }
  return "batchping-cli: " +
         Fill(Tr("-S {1}: not an address of this host ({2})"),
              {source, OneLineReason(SocketErrorText(socketError->LastError()))}) +
         "\n";
}

}  // namespace batchping
