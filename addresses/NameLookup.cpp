#include "addresses/NameLookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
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

std::vector<IpAddress> ResolveAll(std::string_view host, bool numericOnly, std::string& error) {
  std::vector<IpAddress> found;
  // The socket library must be started on Windows (the stack of the first
  // component starts it).
  const TIdComponent stack;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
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

std::optional<IpAddress> ChooseAddress(std::span<const IpAddress> found, FamilyChoice choice) {
  for (const IpAddress& address : found) {
    if (choice == FamilyChoice::Any || address.IsV4() == (choice == FamilyChoice::V4)) {
      return address;
    }
  }
  return std::nullopt;
}

NameLookup LookupName(std::string_view name, FamilyChoice choice) {
  NameLookup result;
  std::string error;
  if (!ResolveAll(name, true, error).empty()) {
    result.error = "a numeric form the resolver reads, but no address item";
    return result;
  }
  const std::vector<IpAddress> found = ResolveAll(name, false, result.error);
  if (found.empty()) return result;
  result.address = ChooseAddress(found, choice);
  if (!result.address) {
    result.error = choice == FamilyChoice::V4 ? "name has no IPv4 address"
                                              : "name has no IPv6 address";
  }
  return result;
}

}  // namespace batchping
