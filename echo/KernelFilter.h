// A socket filter program that lets the kernel drop, before any wake-up,
// the echo replies that cannot answer the request under way. Only Linux
// runs it; elsewhere the decoder alone judges every datagram.
//
// The program runs on each datagram of a raw ICMP socket (IP header first):
//   X := IP header length
//   type != 0 (echo reply)        -> accept (the type filter and the decoder judge)
//   source != probe destination   -> drop
//   identifier != ours            -> drop
//   sequence != ours              -> drop
//   otherwise                     -> accept (the decoder checks the data)
#pragma once

#include <array>

#include "echo/ReplyDecoder.h"
#include "platform/SocketFilter.h"

namespace batchping {

using EchoReplyFilterProgram = std::array<SocketFilterInstruction, 11>;

EchoReplyFilterProgram EchoReplyFilter(const EchoProbe& probe);

}  // namespace batchping
