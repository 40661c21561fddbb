#include "platform/Resolver.h"

#ifdef _WIN32
#include "platform/WinsockApi.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/IdStack.h"

namespace batchping {
namespace {

std::string ResolverError(int code) {
  switch (code) {
    case EAI_NONAME:
      return "name not known";
#ifdef EAI_NODATA
#if EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
      return "name has no address";
#endif
#endif
    case EAI_AGAIN:
      return "name lookup failed for now (no answer from the resolver)";
    default:
      return "name lookup failed (resolver error " + std::to_string(code) + ")";
  }
}

}  // namespace

std::vector<IpAddress> ResolveAll(std::string_view host, bool numericOnly, std::string& error,
                                  std::optional<IpFamily> family) {
  std::vector<IpAddress> found;
  // The socket library must be started on Windows (the stack of the first
  // component starts it).
  const TIdComponent stack;
  addrinfo hints{};
  hints.ai_family = !family ? AF_UNSPEC : *family == IpFamily::V4 ? AF_INET : AF_INET6;
  hints.ai_socktype = SOCK_RAW;  // one entry per address, not one per socket type
  hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  const std::string name(host);
  if (const int code = getaddrinfo(name.c_str(), nullptr, &hints, &list); code != 0) {
    error = ResolverError(code);
    return found;
  }
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    std::optional<IpAddress> address;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      IpAddress::V4Bytes bytes{};
      std::memcpy(bytes.data(), &sin.sin_addr, 4);
      address = IpAddress::FromV4(bytes);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      IpAddress::V6Bytes bytes{};
      std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
      address = IpAddress::FromV6(bytes);
    }
    if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
      found.push_back(*address);
    }
  }
  freeaddrinfo(list);
  if (found.empty()) error = ResolverError(EAI_NONAME);
  return found;
}

std::string TIdStack::ResolveName(const std::string& host) {
  std::string error;
  // The resolver also reads numeric shorthands (1.2.3, 0x7f.1, 2130706433)
  // as addresses. Such a text is not a host name and is not a dotted quad
  // either: it is not found, and nothing is sent anywhere.
  if (ResolveAll(host, true, error, IpFamily::V4).empty()) {
    const std::vector<IpAddress> found = ResolveAll(host, false, error, IpFamily::V4);
    if (!found.empty()) return found.front().ToString();
  }
  SetLastError(SocketErrors::HostNotFound);
  RaiseSocketError(SocketErrors::HostNotFound);
}

}  // namespace batchping
