// Windows only: the system headers of the socket layer, in the order they
// need, and the ICMP helper's asynchronous request shared by the echo
// client's handle and the batch socket.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>  // before the helper's headers: its APC routine type
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <cstdint>
#include <span>
#include <vector>

#include "platform/IcmpHelper.h"
#include "platform/IdStack.h"

namespace batchping {

// One echo request sent through the ICMP helper and the area its answer is
// written to; the area must live until the helper has finished with it.
class HelperRequest {
 public:
  // Room for the helper's reply structure, up to replyData bytes echoed, an
  // ICMP error's 8 bytes and the status block the system keeps at the end.
  explicit HelperRequest(std::size_t replyData);

  // Sends request (its ICMP message: header, then data) to destination with
  // ttl, giving up after timeoutMs. Completion sets event or, when apc is
  // set, runs apc(context) in an alertable wait of the sending thread.
  // Returns 0 when under way, else the socket error code of the failure.
  int Send(HANDLE helper, HANDLE event, PIO_APC_ROUTINE apc, void* context,
           std::span<const std::uint8_t> request, const TIdIPv4Bytes& destination,
           int ttl, int timeoutMs);
  // After completion: the answer rebuilt as a raw socket delivers it.
  RebuiltAnswer Rebuild(std::span<std::uint8_t> buffer);
  bool Pending() const { return pending_; }
  void SetDone() { pending_ = false; }

 private:
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> reply_;
  TIdIPv4Bytes destination_{};
  bool pending_ = false;
};

}  // namespace batchping
