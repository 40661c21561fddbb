// The echo client's raw client: its defaults, and reading datagrams from a
// raw socket on loopback (waits, zero lengths, oversize datagrams, sends).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "echo/IcmpClient.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "tests/support/Datagrams.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Privileges.h"

using namespace batchping;

namespace {

// Building a client opens no socket. The ICMP client changes the inherited protocol and receive
// timeout and starts its sequence at 3489.
TEST(Components, DefaultsOfTheClientChain) {
  TIdRawClient raw;
  EXPECT_EQ(raw.BufferSize(), 8192);
  EXPECT_EQ(raw.Port(), 0);
  EXPECT_EQ(raw.Protocol(), 255);
  EXPECT_EQ(raw.ReceiveTimeout(), 0);
  EXPECT_EQ(raw.SendTtl(), 128);
  EXPECT_FALSE(raw.RawSocket.HandleAllocated());
  TIdIcmpClient icmp;
  EXPECT_EQ(icmp.Protocol(), 1);
  EXPECT_EQ(icmp.ReceiveTimeout(), 5000);
  EXPECT_EQ(icmp.CurrentSequence(), 3489);
  // Counts both clients, which are still in scope here; a component left alive by another test
  // would raise the number.
  EXPECT_EQ(TIdComponent::LiveComponents(), 2);
}

// Raw sockets on loopback. They use an experimental protocol number (253) so
// that ICMP traffic of other tests running at the same time never reaches
// them; the client's own sends to 127.0.0.1 queue datagrams on its socket.
constexpr int kTestProtocol = 253;
class RawTransport : public ::testing::Test {
 protected:
  // Stands in SetUp so that the check for raw socket rights comes before every test body of this
  // fixture.
  void SetUp() override { REQUIRE_RAW_SOCKETS(); }

  // Sends 40 bytes, which arrive as 60 with the IP header, and returns once the socket is
  // readable. Without that wait a following read with wait 0 could run before the datagram is
  // delivered.
  void QueueDatagram(TIdRawClient& client) {
    const Bytes request(40, 'x');
    client.WriteDatagram("127.0.0.1", 0, request.data(),
                         static_cast<int>(request.size()));
    ASSERT_TRUE(client.RawSocket.WaitReadable(kHangGuardMs));
  }

  static std::int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - t)
        .count();
  }
};

// A zero length or a null buffer is answered before the socket would be opened, so the 1000 ms
// wait is not spent either.
TEST_F(RawTransport, ZeroLengthReturnsAtOnceWithoutOpening) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  std::uint8_t buffer[16];
  EXPECT_EQ(client.ReadDatagram(buffer, 0, 1000), 0);
  EXPECT_EQ(client.ReadDatagram(nullptr, 16, 1000), 0);
  EXPECT_FALSE(client.RawSocket.HandleAllocated());
}

TEST_F(RawTransport, ZeroWaitPollsTheQueue) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  std::uint8_t buffer[1024];
  client.OpenRawSocket();
  // Empties the queue first, since another sender of the same protocol may have reached this
  // socket; the next read must find nothing.
  while (client.ReadDatagram(buffer, sizeof buffer, 0) > 0) {
  }
  EXPECT_EQ(client.ReadDatagram(buffer, sizeof buffer, 0), 0);
  QueueDatagram(client);
  EXPECT_GE(client.ReadDatagram(buffer, sizeof buffer, 0), 28);
}

TEST_F(RawTransport, NegativeWaitUsesReceiveTimeout) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  std::uint8_t buffer[1024];
  client.SetReceiveTimeout(300);
  client.OpenRawSocket();
  while (client.ReadDatagram(buffer, sizeof buffer, 0) > 0) {
  }
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadDatagram(buffer, sizeof buffer, -1), 0);
  // 50 ms below the timeout set, which leaves room for coarse timers while still proving that the
  // read waited.
  EXPECT_GE(MsSince(t), 250);

  // Negative in turn: no wait at all, even with a datagram queued, which
  // is left where it is.
  client.SetReceiveTimeout(-5);
  QueueDatagram(client);
  EXPECT_EQ(client.ReadDatagram(buffer, sizeof buffer, -1), 0);
  // Reads the datagram that the call before it left in the queue.
  EXPECT_GT(client.ReadDatagram(buffer, sizeof buffer, kHangGuardMs), 0);
}

TEST_F(RawTransport, OversizeDatagramFailsWithMessageTooLong) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  client.OpenRawSocket();
  std::uint8_t buffer[1024];
  while (client.ReadDatagram(buffer, sizeof buffer, 0) > 0) {
  }
  QueueDatagram(client);
  std::uint8_t small[10] = {};
  // The 60-byte datagram does not fit into 10 bytes, so the read fails instead of returning a
  // short count.
  EXPECT_EQ(client.ReadDatagram(small, sizeof small, 0), -1);
  EXPECT_EQ(small[0] >> 4, 4) << "the first part of the datagram is kept";
  try {
    // Turns the error left by the failed read into an exception, so no other socket call should
    // come in between.
    TIdStack::CheckResult(-1);
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10040);
    EXPECT_EQ(e.Message(), "Socket Error # 10040\r\nMessage too long.");
  }
}

// The host is resolved before the socket is opened, so a bad name leaves nothing to close.
TEST_F(RawTransport, UnresolvableHostLeavesSocketClosed) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  const std::uint8_t byte = 0;
  EXPECT_THROW(client.WriteDatagram("1.2.3", 0, &byte, 1), EIdSocketError);
  EXPECT_FALSE(client.RawSocket.HandleAllocated());
}

TEST_F(RawTransport, OversizeSendIsPackageSizeTooBig) {
  TIdRawClient client;
  client.SetProtocol(kTestProtocol);
  // More than the 65535 bytes an IPv4 datagram can hold, so no network setting can let this send
  // through.
  std::vector<std::uint8_t> huge(70000, 0);
  huge[0] = 8;
  EXPECT_THROW(
      client.WriteDatagram("127.0.0.1", 0, huge.data(), static_cast<int>(huge.size())),
      EIdPackageSizeTooBig);
}

}  // namespace
