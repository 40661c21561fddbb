// The sweep: pings a whole list of IPv4 and IPv6 addresses over an ICMP
// socket per family, with many requests in flight, and hands each address's outcome back in
// the order of the list, each as soon as every earlier address has one.
//
//   source --> [pull] --> send (paced, batched) ---> network
//                           |  record per address         |
//                           v  (address, stamps, state)    v
//   sink <-- [deliver in order] <-- deadline / answer <-- receive + match
//
// Addresses are pulled from the source only when a request can go out, and
// a record is kept only from the send until the outcome is delivered, so a
// list of millions streams through in bounded memory (16 bytes per address
// between the oldest undelivered one and the newest sent; an IPv6 address
// 16 more, kept beside its record).
//
// An answer is matched as the echo client matches one (ReadIcmpDatagram and
// MatchProbe, each datagram read with its socket's family): an echo reply
// (ICMP type 0, ICMPv6 129) from the address probed with our
// identifier, sequence and data; an error quoting a request to that address
// with our identifier and sequence. Redirects are ignored. Identifier and
// sequence together name the address's place in the list (ProbeTag.h).
//
// Every request of an address (a retry included) carries the same
// identifier and sequence, the millisecond tick of its own send as its
// stamp and a keyed check of that stamp (ProbeTag.h); an echo reply is
// taken when it returns the stamp of one of the address's requests with
// its check, and its round trip is measured from that send. An error's
// quote, where it carries the request's data, must carry it the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "echo/PingOutcome.h"
#include "platform/IpAddress.h"
#include "platform/System.h"
#include "sweep/SweepTransport.h"

namespace batchping {

// Gives the next address of the list and true, or false once the list has
// ended. Called only when a request to it can be sent (with sender threads,
// on one of them, one call at a time, about a thousand addresses per thread
// ahead of the sends). With more than one
// round (SweepOptions::rounds), it is called again after giving false, when
// the next round is due, and gives the list again from its start. The
// IPv6 socket opens with the first IPv6 address; when it is refused, each
// IPv6 address ends as roError with the refusal's code, unsent.
using SweepSource = std::function<bool(IpAddress& address)>;

// What the sweep gives for each address: the program's outcome record, with
// index, round, address, outcome, the round trips (to the microsecond for
// an echo), errorCode, icmpType and requests set; from is the address for
// an echo (who sent an ICMP error the sweep does not keep).
using SweepResult = PingOutcome;

// The sweep's steady clock, in nanoseconds (MonotonicNs unless a test gives
// its own).
using SweepClock = std::function<std::uint64_t()>;

// Called once per address, in list order, on the thread running the sweep.
using SweepSink = std::function<void(const SweepResult& result)>;

// An echo reply that returns a request of ours (identifier, sequence, send
// stamp and its keyed check right, from the address pinged) to an address
// whose outcome is already made: a duplicate when that request's address
// had answered, else a late answer (it had timed out or failed). It never
// changes an outcome. index is the address's place in everything sent (as
// SweepResult::index); roundTripUs is timed from the send it returns.
// Answers older than the last 2^20 addresses delivered are not told.
struct SweepExtraEcho {
  std::uint64_t index = 0;
  IpAddress address;
  bool duplicate = false;
  std::uint32_t roundTripUs = 0;
  std::uint8_t ttl = 0;
};
using SweepExtraSink = std::function<void(const SweepExtraEcho& echo)>;

// Called on the thread running the sweep each time it is about to wait (for
// answers, deadlines, its next send slot or room to send), after everything
// known so far was handed to the sink: where a sink that gathers its output
// writes it out. A sweep sending without a pause (no rate) does not wait:
// it calls this at least every 10 ms then.
using SweepIdle = std::function<void()>;

// The most sender threads a sweep runs.
inline constexpr unsigned kMaxSweepThreads = 64;

struct SweepOptions {
  // Wait for each request's answer. 0: only an answer already queued when
  // the deadlines are next checked counts; negative: no wait at all, each
  // address times out as soon as its request is sent.
  int timeoutMs = 1000;
  // Requests per second, retries included; 0 sends as fast as the system
  // takes them.
  std::uint32_t rate = 0;
  // Times an address still silent at its deadline is asked again, each
  // time with the whole time-out (0..254).
  int retries = 0;
  // Probes per address: the list is pinged this many times, a round after
  // the other, each round's outcomes in list order (0: until stopped).
  std::uint32_t rounds = 1;
  // Least time from the start of one round to the start of the next, so
  // between two probes to one address. Rounds overlap: a round starts
  // while the last one's requests still wait for their answers.
  std::uint32_t periodMs = 1000;
  // Most addresses from the oldest undelivered one to the newest sent
  // (1..2^24; 1..2^16 over a datagram socket, see ProbeTag.h); sending
  // waits while the window is full.
  std::uint32_t window = 1u << 20;
  // Echo data bytes of each request (EchoRequest::kMinDataSize ..
  // kMaxDataSize, for IPv6 at most kMaxDataSize6; the window's 44 by
  // default).
  int dataSize = 44;
  // The socket: socket.kind Auto (raw, else datagram), Raw or Datagram.
  TransportOptions socket;
  // After a stop request the requests already sent wait for their answers
  // up to their deadline; false: the answers the sockets hold are read, and
  // every request still waiting ends at once as roTimedOut.
  bool drainOnStop = true;
  // Sender threads. Each has sockets of its own (and so, on a datagram
  // socket, its own identifier, and its own send lock in the kernel), its
  // share of the rate and of the list: each takes blocks of consecutive
  // list positions as it needs them (1,024 without a rate, a beat's worth
  // of its share at one) and pings them with tags and records of its own,
  // so an answer is judged only by the thread that sent its request, by the
  // same rules; the thread calling Run hands the outcomes to the sink in
  // list order. Only a single round (rounds 1) without an extra-echo sink
  // uses more than one; at most one thread per request a second of the rate.
  unsigned threads = 1;
};

struct SweepStats {
  std::uint64_t delivered = 0;          // outcomes handed to the sink
  std::uint64_t requestsSent = 0;       // requests that left, retries included
  std::uint64_t sendFailures = 0;       // addresses ended by a failed send
  std::uint64_t sendWaits = 0;          // times the socket had no room and sending waited
  std::uint64_t datagramsReceived = 0;  // everything read from the socket
  std::uint64_t answers = 0;            // datagrams that gave an address its outcome
  std::uint64_t duplicates = 0;         // further echo replies to an answered request
  std::uint64_t lateAnswers = 0;        // echo replies that came after their outcome
  // Dropped by the kernel for a full receive queue, as it counts them (a raw
  // socket reports it with each datagram read, and some kernels count one
  // twice; a datagram socket's count is read from the socket at the end).
  std::uint64_t kernelDrops = 0;
  std::uint64_t receiveErrors = 0;  // failed receives (the sweep goes on)
  int receiveBufferBytes = 0;       // granted by the kernel
  bool stopped = false;             // a stop request ended the sending
  // The kind of socket the run went over (Raw or Datagram), known from the
  // moment the socket opened.
  std::optional<SocketKind> socketKind;
};

class Sweep {
 public:
  explicit Sweep(const SweepOptions& options = {});
  // Sends over transport instead of opening an ICMP socket, and reads the
  // time from clock when one is given (one thread).
  Sweep(const SweepOptions& options, std::unique_ptr<SweepTransport> transport,
        SweepClock clock = {});
  // Each sender thread (0 .. options.threads - 1) sends over the transport
  // open gives it, all opened on the thread calling Run before anything is
  // pulled; the time from clock when one is given.
  using TransportFactory = std::function<std::unique_ptr<SweepTransport>(unsigned thread)>;
  Sweep(const SweepOptions& options, TransportFactory open, SweepClock clock = {});
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  // Pings every address the source gives and returns how many outcomes
  // were delivered. Opens the socket first: a refusal (of both kinds, for
  // Auto) raises EIdInvalidSocket "Cannot allocate socket." before anything
  // is pulled or sent. A send that fails ends only its address (roError). An exception
  // from the source, the sink or beforeWait ends the sweep and passes
  // through (from a sender thread, once every thread has ended).
  std::uint64_t Run(const SweepSource& source, const SweepSink& sink,
                    const SweepIdle& beforeWait = {});
  // Opens the sockets of the next Run ahead of it (after OnExtraEcho, which
  // decides how many): what the system refused, as a value, instead of
  // Run's exception. Nothing to do when a transport was given or they are
  // open already.
  TransportError Open();

  // No new requests from now on: requests already sent still get their
  // outcome (up to their deadline, without retries, or at once, see
  // drainOnStop) and are delivered; addresses never sent are not. Safe in a
  // signal handler and from another thread; stays in effect for later runs.
  void RequestStop() noexcept;
  // Told of each duplicate or late echo reply (SweepExtraEcho), on the
  // thread running the sweep; set before Run.
  void OnExtraEcho(SweepExtraSink sink) { extraSink_ = std::move(sink); }
  bool StopRequested() const noexcept;

  const SweepStats& Stats() const { return stats_; }
  const SweepOptions& Options() const { return options_; }

 private:
  // The sender threads a run uses: 1 unless it can use more.
  unsigned ThreadsFor() const;

  SweepOptions options_;
  std::unique_ptr<SweepTransport> transport_;
  TransportFactory open_;
  std::vector<std::unique_ptr<SweepTransport>> opened_;  // by Open, for the next Run
  SweepClock clock_;
  SweepStats stats_;
  SweepExtraSink extraSink_;
  std::atomic<bool> stop_{false};
  Waker waker_;  // a stop request wakes a waiting sweep at once
  // The sender threads' own, made with the sweep so a stop (in a signal
  // handler) finds them all.
  std::vector<std::unique_ptr<Waker>> threadWakers_;
};

}  // namespace batchping
