// ping_once: one PingHost with the rights of the user who runs it, for the
// tests that need a client without any.
//
//   ping_once auto|raw|dgram HOST TIMEOUT_MS
//
// Prints one line and exits 0: "<socket> <outcome> <source> <received
// bytes> <ICMP type> <TTL>", socket raw or dgram (the one in use), outcome
// as batchping-cli's records name it (echo, timeout, unreachable,
// ttl-expired, ...). When PingHost raises, prints its message alone and
// exits 1; bad usage exits 2.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "echo/IcmpClient.h"
#include "run/ResultFormat.h"

using namespace batchping;

int main(int argc, char** argv) {
  const auto kind = argc == 4 ? ParseSocketKind(argv[1]) : std::nullopt;
  if (!kind) {
    std::fprintf(stderr, "usage: ping_once auto|raw|dgram HOST TIMEOUT_MS\n");
    return 2;
  }
  TIdIcmpClient client;
  client.SetSocketPreference(*kind);
  client.SetHost(argv[2]);
  client.SetReceiveTimeout(std::atoi(argv[3]));
  try {
    client.PingHost();
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  const TReplyStatus& r = client.LastReply();
  std::printf("%s %s %s %d %u %u\n",
              std::string(SocketKindName(client.SocketInUse().value_or(*kind))).c_str(),
              std::string(OutcomeName(r.Outcome)).c_str(), r.SourceAddress.c_str(), r.ReceivedBytes,
              static_cast<unsigned>(r.IcmpType), static_cast<unsigned>(r.Ttl));
  return 0;
}
