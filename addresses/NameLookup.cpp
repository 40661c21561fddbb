/*
 * Turns a host name into one address in two steps, a numeric-only pass that must come back empty
 * and then the real lookup, whose result is narrowed to the family asked for.
 */
#include "addresses/NameLookup.h"

#include <string>
#include <vector>

namespace batchping {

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
  // Its message goes to a local, since failing here is normal for a real name.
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
