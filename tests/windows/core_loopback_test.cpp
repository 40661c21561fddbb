// The core over Winsock and the ICMP helper, pinging loopback: the socket
// library's start and stop, the echo client and the sweep over both kinds.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "echo/IcmpClient.h"
#include "platform/IdException.h"
#include "platform/IdSocketHandle.h"
#include "platform/IdStack.h"
#include "sweep/Sweep.h"

using namespace batchping;

namespace {

class Kinds : public ::testing::TestWithParam<SocketKind> {};

// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string KindName(const ::testing::TestParamInfo<SocketKind>& info) {
  return std::string(SocketKindName(info.param));
}

TEST(WindowsStack, StartsWithTheFirstComponentAndStopsWithTheLast) {
  ASSERT_EQ(TIdComponent::LiveComponents(), 0);
  {
    TIdIcmpClient first;
    TIdIcmpClient second;
    EXPECT_EQ(TIdComponent::LiveComponents(), 2);
  }
  EXPECT_EQ(TIdComponent::LiveComponents(), 0);
  // Stopped: the system refuses sockets (WSANOTINITIALISED).
  TIdSocketHandle bare;
  EXPECT_THROW(bare.OpenIcmpSocket(SocketKind::Raw, 1), EIdInvalidSocket);
  EXPECT_EQ(TIdStack::LastError(), 10093);
  // Started again, it serves as before.
  TIdIcmpClient client;
  client.SetHost("127.0.0.1");
  client.SetReceiveTimeout(2000);
  client.PingHost();
  EXPECT_EQ(client.LastReply().Outcome, roEcho);
}

TEST(WindowsStack, ResolverFindsNoNumericShorthandsOrUnknownNames) {
  TIdIcmpClient client;  // keeps the library started
  for (const std::string host :
       {"127.1", "2130706433", "0x7f.1", "no-such-host.invalid"}) {
    SCOPED_TRACE(host);
    try {
      TIdStack::LookupHost(host);
      ADD_FAILURE() << "resolved";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), SocketErrors::HostNotFound);
      EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
    }
  }
  EXPECT_EQ(TIdStack::LookupHost("localhost"), "127.0.0.1");
}

TEST_P(Kinds, EchoClientPingsLoopback) {
  TIdIcmpClient client;
  client.SetSocketPreference(GetParam());
  client.SetHost("127.0.0.1");
  client.SetReceiveTimeout(2000);
  std::vector<std::uint16_t> sequences;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& status) {
    sequences.push_back(status.Sequence);
  });
  for (int i = 0; i < 4; ++i) {
    client.PingHost();
    const TReplyStatus& reply = client.LastReply();
    EXPECT_EQ(reply.Outcome, roEcho);
    EXPECT_EQ(reply.SourceAddress, "127.0.0.1");
    EXPECT_EQ(reply.IcmpType, 0);
  }
  EXPECT_EQ(sequences, (std::vector<std::uint16_t>{3489, 3490, 3491, 3492}));
  EXPECT_EQ(client.SocketInUse(), GetParam());
}

TEST_P(Kinds, SweepDeliversLoopbackInListOrder) {
  SweepOptions options;
  options.socket.kind = GetParam();
  options.timeoutMs = 3000;
  options.rate = 0;
  Sweep sweep(options);
  constexpr std::uint32_t kCount = 40;
  std::uint32_t pulled = 0;
  std::vector<SweepResult> results;
  sweep.Run(
      [&](IpAddress& address) {
        if (pulled == kCount) return false;
        address = IpAddress::FromV4({127, 0, 0, static_cast<std::uint8_t>(1 + pulled++)});
        return true;
      },
      [&](const SweepResult& result) { results.push_back(result); });
  ASSERT_EQ(results.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].index, i);
    EXPECT_EQ(results[i].address,
              IpAddress::FromV4({127, 0, 0, static_cast<std::uint8_t>(1 + i)}));
    EXPECT_EQ(results[i].outcome, roEcho);
  }
  EXPECT_EQ(sweep.Stats().socketKind, GetParam());
  EXPECT_EQ(sweep.Stats().answers, kCount);
}

// The echo client pings ::1 over ICMPv6: a raw ICMPv6 socket, or the
// helper's Icmp6SendEcho2. Wine (8.0) has neither: it refuses a raw socket
// of protocol 58 (WSAEPROTONOSUPPORT) and its Icmp6CreateFile is a stub
// (ERROR_CALL_NOT_IMPLEMENTED, kept as 10045 "Operation not supported"), so
// there the ping fails as a refused socket would, with the reason kept as the
// last error.
TEST_P(Kinds, EchoClientPingsIpv6Loopback) {
  TIdIcmpClient client;
  client.SetSocketPreference(GetParam());
  client.SetHost("::1");
  client.SetReceiveTimeout(2000);
  if (RunningUnderWine()) {
    EXPECT_THROW(client.PingHost(), EIdInvalidSocket);
    EXPECT_EQ(TIdStack::LastError(), GetParam() == SocketKind::Raw ? 10043 : 10045);
    EXPECT_EQ(client.CurrentSequence(), 3489);
    return;
  }
  client.PingHost();
  const TReplyStatus& reply = client.LastReply();
  EXPECT_EQ(reply.Outcome, roEcho);
  EXPECT_EQ(reply.SourceAddress, "::1");
  EXPECT_EQ(reply.IcmpType, 129);
  EXPECT_EQ(reply.ReceivedBytes, 40 + 52);
  EXPECT_EQ(client.SocketInUse(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Kinds,
                         ::testing::Values(SocketKind::Raw, SocketKind::Datagram),
                         KindName);

}  // namespace
