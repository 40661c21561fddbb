// The system's resolver (getaddrinfo, A and AAAA records, /etc/hosts), the
// same call over POSIX and Winsock: the one place names become addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IpAddress.h"

namespace batchping {

// Every address the resolver gives for host (of family only, when given),
// in its order, duplicates dropped; numericOnly: only a numeric address is
// read, nothing is looked up. Empty when there is none; error then holds
// the resolver's reason.
std::vector<IpAddress> ResolveAll(std::string_view host, bool numericOnly, std::string& error,
                                  std::optional<IpFamily> family = std::nullopt);

}  // namespace batchping
