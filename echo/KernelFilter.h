// A socket filter program that lets the kernel drop, before any wake-up,
// the echo replies that cannot answer the request under way. Linux only.
//
// The program runs on each datagram of a raw ICMP socket (IP header first):
//   X := IP header length
//   type != 0 (echo reply)        -> accept (the type filter and the decoder judge)
//   source != probe destination   -> drop
//   identifier != ours            -> drop
//   sequence != ours              -> drop
//   otherwise                     -> accept (the decoder checks the data)
#pragma once

#include <linux/filter.h>

#include <array>

#include "echo/ReplyDecoder.h"

namespace batchping {

using EchoReplyFilterProgram = std::array<sock_filter, 11>;

EchoReplyFilterProgram EchoReplyFilter(const EchoProbe& probe);

}  // namespace batchping
