// The system's resolver, the same getaddrinfo call over POSIX and Winsock.
#ifdef _WIN32
#include "platform/WinsockApi.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/IdStack.h"

namespace batchping {
namespace {

[[noreturn]] void NotFound() {
  TIdStack::SetLastError(SocketErrors::HostNotFound);
  TIdStack::RaiseSocketError(SocketErrors::HostNotFound);
}

}  // namespace

std::string TIdStack::ResolveName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // The resolver also reads numeric shorthands (1.2.3, 0x7f.1, 2130706433)
  // as addresses. Such a text is not a host name and is not a dotted quad
  // either: it is not found, and nothing is sent anywhere.
  hints.ai_flags = AI_NUMERICHOST;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    freeaddrinfo(found);
    NotFound();
  }
  hints.ai_flags = 0;
  found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    NotFound();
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
  if (text.empty()) NotFound();
  return text;
}

}  // namespace batchping
