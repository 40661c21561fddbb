/*
 * Words failures as complete lines for standard error and returns them; the caller does the
 * writing. FailureText sorts by the exception's type and SweepFailureText by TransportError::Kind,
 * but both give a refused socket the same fixed text and hint. Other reasons go through
 * OneLineReason before they are put into a line.
 */
#include "cli/Messages.h"

#include "cli/Catalogue.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "run/ResultFormat.h"
#include "sweep/SweepTransport.h"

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

// kSocketRightHint brings its own line end, so none is added here.
std::string RefusedText() {
  return std::string("batchping-cli: Cannot allocate socket.\n") + kSocketRightHint;
}

// An empty address stands for a failure that belongs to no single address: its part is left out,
// so the line does not read "batchping-cli: : REASON".
std::string ReasonText(const std::string& address, const std::string& reason) {
  return address.empty() ? "batchping-cli: " + reason + "\n" : FailureLine(address, reason);
}

}  // namespace

std::string FailureLine(const std::string& address, const std::string& reason) {
  return "batchping-cli: " + address + ": " + reason + "\n";
}

std::string FailureText(const std::exception& error, const std::string& address) {
  // The pointer form of dynamic_cast gives nullptr for another type instead of throwing, so the
  // tests can fall through to what().
  if (dynamic_cast<const EIdInvalidSocket*>(&error) != nullptr) return RefusedText();
  if (const auto* socketError = dynamic_cast<const EIdSocketError*>(&error)) {
    return ReasonText(address, OneLineReason(SocketErrorText(socketError->LastError())));
  }
  return ReasonText(address, OneLineReason(error.what()));
}

std::string SweepFailureText(const TransportError& error, const std::string& source) {
  switch (error.kind) {
    case TransportError::Kind::Refused:
      return RefusedText();
    case TransportError::Kind::Socket:
      // WSAEADDRNOTAVAIL, the system's EADDRNOTAVAIL.
      if (!source.empty() && error.error.code == 10049) {
        return "batchping-cli: " +
               Fill(Tr("-S {1}: not an address of this host ({2})"),
                    {source, OneLineReason(error.error.Text())}) +
               "\n";
      }
      return ReasonText({}, OneLineReason(error.error.Text()));
    // The remaining kinds are worded from error.setting, not from error.error as the socket case
    // is.
    default:
      return ReasonText({}, OneLineReason(error.setting));
  }
}

}  // namespace batchping
