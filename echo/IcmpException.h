// The echo client's own failure: a datagram it cannot decode.
#pragma once

#include "platform/IdException.h"

namespace batchping {

class EIdIcmpException : public EIdException {
 public:
  using EIdException::EIdException;
};

// The two texts it carries.
inline constexpr const char* kNotEnoughBytesText = "Not enough bytes received";
inline constexpr const char* kNonEchoTypeText = "Non-echo type response received";

}  // namespace batchping
