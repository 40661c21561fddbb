/*
 * Exercises the socket layer in process, from text and arithmetic helpers up to echo requests on a
 * live ICMP datagram socket. The early tests call static functions and an unopened handle; the
 * DatagramTransport tests get a namespace each and enter it before opening a socket, since a
 * socket belongs to the namespace of the thread that creates it. Errors show in two places: in the
 * exception raised, and in TIdStack::LastError, which holds numbers such as 10051 for ENETUNREACH
 * rather than errno values.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "echo/EchoRequest.h"
#include "echo/IcmpClient.h"
#include "platform/IcmpDatagramLinux.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "tests/support/Datagrams.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"

using namespace batchping;

namespace {

TEST(DottedQuad, RecognisesOnlyFourDecimalPartsUpTo255) {
  // A part is judged by its value, not its length: 0001 passes as 1, while 256, an empty part, a
  // sign or a leading space fails the whole text.
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},  {"192.168.001.010", true},
      {"0.0.0.0", true},    {"255.255.255.255", true},
      {"1.2.3", false},     {"256.1.1.1", false},
      {"1.2.3.4.5", false}, {"1..2.3", false},
      {"1.2.3.", false},    {"", false},
      {"a.b.c.d", false},   {" 1.2.3.4", false},
      {"1.2.3.-4", false},  {"0001.2.3.4", true},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(TIdStack::IsDottedQuad(text), want) << text;
}

TEST(DottedQuad, PartsAreDecimalNeverOctal) {
  // Read as octal, 010 would become 8; the last byte must be 10.
  EXPECT_EQ(TIdStack::DottedQuadBytes("192.168.001.010"),
            (IpAddress::V4Bytes{192, 168, 1, 10}));
  const std::uint8_t bytes[] = {10, 0, 20, 255};
  EXPECT_EQ(TIdStack::DottedQuadText(bytes), "10.0.20.255");
}

TEST(LookupHost, LocalHostAndDottedQuadsNeedNoLookup) {
  EXPECT_EQ(TIdStack::LookupHost("LocalHost"), "127.0.0.1");
  EXPECT_EQ(TIdStack::LookupHost("LOCALHOST"), "127.0.0.1");
  // A dotted quad comes back exactly as written, its leading zeros kept.
  EXPECT_EQ(TIdStack::LookupHost("192.168.001.010"), "192.168.001.010");
}

TEST(LookupHost, NumericShorthandsAreNotFound) {
  for (const char* text : {"1.2.3", "256.1.1.1", "1.2.3.4.5", "2130706433", "0x7f.1"}) {
    try {
      TIdStack::LookupHost(text);
      // ADD_FAILURE lets the loop go on to the remaining texts, where FAIL would leave the test.
      ADD_FAILURE() << text << " resolved";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 11001) << text;
      EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.") << text;
    }
  }
}

TEST(SocketErrors, TextsAndErrnoMapping) {
  EXPECT_EQ(SocketErrorText(10035), "Operation would block. ");
  EXPECT_EQ(SocketErrorText(10066), "Directory not empty");
  // A number without a text gives an empty string, so its message ends right after the line break,
  // as with 99 below.
  EXPECT_EQ(SocketErrorText(12345), "");
  EXPECT_EQ(SocketErrorMessage(10040), "Socket Error # 10040\r\nMessage too long.");
  EXPECT_EQ(SocketErrorMessage(99), "Socket Error # 99\r\n");
  // EACCES and EPERM share 10013, so the errno cannot be told from the code afterwards.
  const std::pair<int, int> mapping[] = {
      {EMSGSIZE, 10040}, {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
      {EACCES, 10013},   {EPERM, 10013},       {EINTR, 10004},
  };
  for (const auto& [err, code] : mapping) EXPECT_EQ(ErrnoToSocketError(err), code) << err;
}

TEST(SocketErrors, CheckResultRaisesOnlyForMinusOne) {
  // The error is stored before the good results are checked: 0 and 5 must ignore it and leave it
  // in place for the -1 below.
  TIdStack::SetLastError(10051);
  EXPECT_NO_THROW(TIdStack::CheckResult(0));
  EXPECT_NO_THROW(TIdStack::CheckResult(5));
  try {
    TIdStack::CheckResult(-1);
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10051);
    EXPECT_EQ(e.Message(), "Socket Error # 10051\r\nNetwork is unreachable.");
  }
}

TEST(Ticks, DifferenceIsModular) {
  EXPECT_EQ(TIdStack::TickDifference(10, 25), 15u);
  EXPECT_EQ(TIdStack::TickDifference(4294967295u, 0), 1u);
  // The counter wraps at 2^32: six ticks lead from 4294967290 to 0 and five more to 5, which makes
  // 11.
  EXPECT_EQ(TIdStack::TickDifference(4294967290u, 5), 11u);
}

// An experimental protocol number (253): no ICMP traffic of other tests
// reaches a socket of it.
constexpr int kTestProtocol = 253;

TEST(Transport, ClosedHandleCannotWait) {
  TIdSocketHandle handle;
  EXPECT_THROW(handle.WaitReadable(0), EIdConnClosedGracefully);
}

TEST(SocketKinds, NamesReadBack) {
  for (const SocketKind kind :
       {SocketKind::Auto, SocketKind::Raw, SocketKind::Datagram}) {
    EXPECT_EQ(ParseSocketKind(SocketKindName(kind)), kind);
  }
  EXPECT_EQ(SocketKindName(SocketKind::Datagram), "dgram");
  for (const char* text : {"", "RAW", "datagram", "dgram ", "icmp"}) {
    EXPECT_EQ(ParseSocketKind(text), std::nullopt) << text;
  }
}

// ICMP datagram sockets in a namespace of their own: its ping_group_range
// decides whether even root may open one.
class DatagramTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    ns_.emplace("dgram");
  }
  // Optional, so that the namespace is made in SetUp after REQUIRE_NETNS and not together with the
  // fixture object.
  std::optional<netns::Namespace> ns_;
};

TEST_F(DatagramTransport, RefusedOutsideTheGroupRange) {
  netns::ScopedEnter inside(*ns_);  // a new namespace admits no group
  TIdSocketHandle handle;
  try {
    handle.OpenIcmpSocket(SocketKind::Datagram, IPPROTO_ICMP);
    FAIL() << "opened";
  } catch (const EIdInvalidSocket& e) {
    EXPECT_EQ(e.Message(), "Cannot allocate socket.");
    // The exception's text is the same whatever the cause; the refusal itself, 10013, is read from
    // LastError.
    EXPECT_EQ(TIdStack::LastError(), 10013);
  }
  EXPECT_FALSE(handle.HandleAllocated());
  EXPECT_THROW(ProbeIcmpSocket(SocketKind::Datagram), EIdInvalidSocket);
  // Only ICMP has a datagram kind; Auto for another protocol is raw or nothing.
  EXPECT_THROW(handle.OpenIcmpSocket(SocketKind::Datagram, kTestProtocol),
               EIdInvalidSocket);
  if (CanOpenRawSockets()) {
    // With the datagram kind refused in this namespace, raw is what remains for Auto.
    EXPECT_EQ(ProbeIcmpSocket(SocketKind::Auto), SocketKind::Raw);
  }
}

// The kernel's echo reply to a request sent on a datagram socket comes
// without its IP header; the handle rebuilds one: version and length,
// total length, TTL, protocol, source. The kernel wrote the socket's
// identifier into the request, and the reply returns it.
TEST_F(DatagramTransport, ReplyIsRebuiltWithItsIpHeader) {
  // Must come before the open: the kernel checks the group range when the socket is created.
  ns_->AllowPingSockets();
  netns::ScopedEnter inside(*ns_);
  EXPECT_EQ(ProbeIcmpSocket(SocketKind::Datagram), SocketKind::Datagram);
  TIdSocketHandle handle;
  ASSERT_EQ(handle.OpenIcmpSocket(SocketKind::Datagram, IPPROTO_ICMP),
            SocketKind::Datagram);
  EXPECT_EQ(handle.Kind(), SocketKind::Datagram);
  const std::uint16_t identifier = handle.IcmpIdentifier();
  std::uint8_t request[EchoRequest::kSize];
  BuildEchoRequest(request, 0x1234, 3489, 77, "");
  handle.TransmitTo("127.0.0.1", 10024, request, sizeof request);
  ASSERT_TRUE(handle.WaitReadable(kHangGuardMs));

  std::uint8_t reply[1024] = {};
  // 20 bytes of rebuilt header and the 52 bytes of the ICMP message make 72.
  ASSERT_EQ(handle.ReceiveInto(reply, sizeof reply), 72);
  // The 52 filler bytes only set the total length, since Head cuts them off again. The destination
  // is expected as 0.0.0.0.
  const Bytes expectedHeader = Ipv4("127.0.0.1", 64, Bytes(52), 20, 1, "0.0.0.0");
  EXPECT_EQ(Bytes(reply, reply + 20), Head(expectedHeader, 20));
  EXPECT_EQ(reply[20], 0);  // echo reply
  // Identifier and sequence number are read low byte first.
  EXPECT_EQ(reply[24] | reply[25] << 8, identifier);
  EXPECT_EQ(reply[26] | reply[27] << 8, 3489);
  // The comparison starts behind the 8-byte ICMP header, at 8 in the request and 20 + 8 in the
  // reply, because type and identifier differ between the two.
  EXPECT_EQ(Bytes(reply + 28, reply + 72), Bytes(request + 8, request + 52));

  // A reply longer than the buffer fails as on a raw socket, its first
  // bytes kept.
  handle.TransmitTo("127.0.0.1", 0, request, sizeof request);
  ASSERT_TRUE(handle.WaitReadable(kHangGuardMs));
  std::uint8_t small[30] = {};
  EXPECT_EQ(handle.ReceiveInto(small, sizeof small), -1);
  EXPECT_EQ(TIdStack::LastError(), 10040);
  // 0x45 is version 4 with a header of five 32-bit words, 20 bytes.
  EXPECT_EQ(small[0], 0x45);
  EXPECT_EQ(small[20], 0);
  EXPECT_FALSE(handle.WaitReadable(0)) << "the cut reply is gone";
}

}  // namespace
