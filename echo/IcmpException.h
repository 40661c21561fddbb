// The echo client's own failure: a datagram it cannot decode.
#pragma once

#include "platform/IdException.h"

namespace batchping {

class EIdIcmpException : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace batchping
