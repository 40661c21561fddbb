#include "sweep/Sweep.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "echo/EchoRequest.h"
#include "platform/IcmpWire.h"
#include "echo/ReplyDecoder.h"
#include "platform/IdException.h"
#include "sweep/ProbeTag.h"

namespace batchping {
namespace {

constexpr std::size_t kBatch = 128;  // requests per send call, datagrams per receive call
// Receive calls per turn before sending goes on, so a flood cannot stall it.
constexpr int kReceiveCallsPerTurn = 8;
// Any datagram up to the reply-area limit fits whole; a longer one is cut
// and its true size kept.
constexpr std::size_t kSlotSize = 1280;
constexpr int kLongestWaitMs = 1000;  // a wait is re-checked at least this often
// Turns of sending without a pause per look at the sockets (each turn sends
// up to kBatch requests), while no deadline has come.
constexpr int kLooksSkipped = 8;
// Requests sent in one call with one stamp, taken just before the call: a
// request's round trip then includes at most the sending of this many
// others. A paced run sends few at a time anyway; without a rate, or at one
// whose beat holds hundreds of requests, a call takes kLongStampRun, as a
// bare sender's loop does: a quarter of the calls, with a stamp at most
// some tens of microseconds early.
constexpr std::size_t kStampRun = 16;
constexpr std::size_t kLongStampRun = 64;
constexpr std::uint32_t kLongStampRate = 64'000;
// With a rate, and answers that carry the time they arrived, the sweep
// keeps a beat: its timers end on multiples of kBeatNs (sending what came
// due since, ending the waits that timed out), and after each wake-up it
// leaves answers queued for up to a beat while there is more to send. So
// it wakes about a hundred times a second, whatever the rate, sending (and
// reading) enough at each wake-up to make it worth its cost, while the rate
// holds over any second within a beat's worth of requests (1 %).
constexpr std::uint64_t kBeatNs = 10'000'000;
// Receive-queue bytes one queued answer is taken to use, for how long the
// queue may be left unread at the rate.
constexpr std::uint64_t kQueuedAnswerBytes = 2048;
// How far the send schedule may fall behind and still be made up.
constexpr std::uint64_t kCatchUpNs = 20'000'000;
constexpr int kSocketErrorMessageTooLong = 10040;
constexpr std::uint64_t kNsPerUs = 1'000;
constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// Delivered addresses whose answer (echo or not) is remembered, so that an
// echo reply coming after the outcome tells a duplicate from a late answer.
constexpr std::uint64_t kAnsweredSpan = std::uint64_t{1} << 20;

enum class State : std::uint8_t {
  Staged,    // pulled, its first request not sent yet
  InFlight,  // a request sent, waiting for its answer or deadline
  Resend,    // silent at its deadline, to be asked again
  Done,      // outcome known, waiting for its turn to be delivered
};

// Everything kept per address from its first send until its delivery.
struct Record {
  IpAddress::V4Bytes address;  // an IPv6 address's bytes are kept beside (RecordStore)
  // Tick (ms) of the first request; once done, the round trip in
  // microseconds.
  std::uint32_t firstStamp;
  // Tick of the last request while in flight; the round trip once done, or
  // the error code for roError.
  std::uint32_t value;
  State state;
  TReplyOutcome outcome;
  std::uint8_t requests;
  // The answer's ICMP type; for an echo (whose type the family tells) the
  // answer's time-to-live.
  std::uint8_t icmpType;
};
static_assert(sizeof(Record) == 16);

// The records from the delivery cursor to the newest address, in chunks;
// chunks wholly behind the cursor are freed (one is kept for reuse). A
// chunk is one large page (2 MiB): past the first, in the system's large
// pages where it offers them, so a window of a million records costs a
// few page faults, not thousands. A chunk that holds an IPv6 address has a second part beside it with the
// 16 bytes of each of its IPv6 addresses and which ones they are: a list
// of IPv4 addresses alone never makes one.
class RecordStore {
 public:
  static constexpr unsigned kChunkBits = 17;
  static constexpr std::uint64_t kChunkSize = std::uint64_t{1} << kChunkBits;
  static_assert(kChunkSize * sizeof(Record) == kLargePageBytes);

  Record& operator[](std::uint64_t index) {
    return At(index).records[index & (kChunkSize - 1)];
  }
  // Makes room for the record at index (one past the newest).
  void Extend(std::uint64_t index) {
    if ((index >> kChunkBits) < firstChunk_ + chunks_) return;
    if (chunks_ == ring_.size()) Grow();
    Chunk& chunk = ring_[(firstChunk_ + chunks_) & (ring_.size() - 1)];
    if (spare_) {
      chunk.records = std::move(spare_);
    } else {
      // A short list's one chunk in ordinary pages: only what it uses is
      // touched.
      void* table = AllocateTable(kChunkSize * sizeof(Record), largePages_);
      if (table == nullptr) throw std::bad_alloc();
      chunk.records.reset(static_cast<Record*>(table));
      largePages_ = true;
    }
    ++chunks_;
  }
  // Every chunk in large pages, the first too: for a list known to be long.
  void LargePagesFirst() { largePages_ = true; }
  // Keeps the address of the record at index (made room for).
  void SetAddress(std::uint64_t index, const IpAddress& address) {
    Chunk& chunk = At(index);
    const std::size_t at = index & (kChunkSize - 1);
    chunk.records[at].address = address.ToV4();
    if (address.IsV6()) {
      if (!chunk.v6) chunk.v6 = spareV6_ ? std::move(spareV6_) : std::make_unique<V6Part>();
      chunk.v6->bytes[at] = address.ToV6();
      chunk.v6->isV6.set(at);
    } else if (chunk.v6) {
      chunk.v6->isV6.reset(at);
    }
  }
  bool IsV6(std::uint64_t index) {
    const Chunk& chunk = At(index);
    return chunk.v6 && chunk.v6->isV6.test(index & (kChunkSize - 1));
  }
  IpAddress Address(std::uint64_t index) {
    const Chunk& chunk = At(index);
    const std::size_t at = index & (kChunkSize - 1);
    if (chunk.v6 && chunk.v6->isV6.test(at)) return IpAddress::FromV6(chunk.v6->bytes[at]);
    return IpAddress::FromV4(chunk.records[at].address);
  }
  // Frees the chunks that hold only indices below cursor.
  void ReleaseBelow(std::uint64_t cursor) {
    while (chunks_ != 0 && (firstChunk_ + 1) * kChunkSize <= cursor) {
      Chunk& front = ring_[firstChunk_ & (ring_.size() - 1)];
      if (!spare_) spare_ = std::move(front.records);
      if (front.v6 && !spareV6_) {
        front.v6->isV6.reset();
        spareV6_ = std::move(front.v6);
      }
      front = Chunk{};
      --chunks_;
      ++firstChunk_;
    }
  }

 private:
  struct V6Part {
    std::array<IpAddress::V6Bytes, kChunkSize> bytes;
    std::bitset<kChunkSize> isV6;
  };
  struct TableFree {
    void operator()(Record* records) const noexcept { FreeTable(records); }
  };
  using Records = std::unique_ptr<Record[], TableFree>;
  struct Chunk {
    Records records;
    std::unique_ptr<V6Part> v6;  // only once an IPv6 address is kept here
  };
  // Chunk c is kept at ring_[c mod its size], a power of two.
  Chunk& At(std::uint64_t index) { return ring_[(index >> kChunkBits) & (ring_.size() - 1)]; }
  void Grow() {
    std::vector<Chunk> bigger(ring_.size() * 2);
    for (std::uint64_t c = firstChunk_; c != firstChunk_ + chunks_; ++c) {
      bigger[c & (bigger.size() - 1)] = std::move(ring_[c & (ring_.size() - 1)]);
    }
    ring_.swap(bigger);
  }

  std::vector<Chunk> ring_ = std::vector<Chunk>(4);
  std::uint64_t firstChunk_ = 0;  // the chunks held: firstChunk_ .. + chunks_ - 1
  std::size_t chunks_ = 0;
  Records spare_;
  bool largePages_ = false;  // the next chunk made goes in large pages
  std::unique_ptr<V6Part> spareV6_;
};

// A first-in first-out queue of indices, kept as their low 32 bits (the
// window is far narrower), as runs of consecutive ones (requests leave in
// list order, so the deadlines of a whole sweep without retries are a few
// runs, not four bytes an address), in one ring of runs that doubles when
// full.
class IndexQueue {
 public:
  bool Empty() const { return head_ == tail_; }
  std::uint32_t Front() const { return ring_[head_ & (ring_.size() - 1)].first; }
  void Pop() {
    Run& run = ring_[head_ & (ring_.size() - 1)];
    ++run.first;
    if (--run.count == 0) ++head_;
  }
  void Push(std::uint64_t index) {
    const auto low = static_cast<std::uint32_t>(index);
    if (!Empty()) {
      Run& last = ring_[(tail_ - 1) & (ring_.size() - 1)];
      if (last.first + last.count == low && last.count != kLongestRun) {
        ++last.count;
        return;
      }
    }
    if (tail_ - head_ == ring_.size()) Grow();
    ring_[tail_++ & (ring_.size() - 1)] = {low, 1};
  }
  void Clear() { head_ = tail_ = 0; }

 private:
  struct Run {
    std::uint32_t first;
    std::uint32_t count;  // 1 or more
  };
  static constexpr std::uint32_t kLongestRun = ~std::uint32_t{0};
  void Grow() {
    std::vector<Run> bigger(ring_.empty() ? 64 : ring_.size() * 2);
    for (std::uint64_t i = head_; i != tail_; ++i) {
      bigger[i - head_] = ring_[i & (ring_.size() - 1)];
    }
    tail_ -= head_;
    head_ = 0;
    ring_.swap(bigger);
  }
  std::vector<Run> ring_;
  std::uint64_t head_ = 0, tail_ = 0;  // runs pushed and popped
};

struct Instant {
  std::uint64_t ns = 0;
  std::uint32_t ms = 0;  // the millisecond tick: what records keep and time-outs count
  std::uint32_t us = 0;  // the microsecond tick: the stamp of a request
};

Instant At(std::uint64_t ns) {
  return {ns, static_cast<std::uint32_t>(ns / kNsPerMs),
          static_cast<std::uint32_t>(ns / kNsPerUs)};
}

std::uint32_t ReadLittleEndian32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}

// A sender thread's side of a threaded run: its addresses come, and its
// outcomes go, a block at a time, with no call per address.
struct SenderLink {
  // Puts the thread's next block of addresses in (emptied) addresses; false
  // once the list has ended.
  std::function<bool(std::vector<IpAddress>& addresses)> refill;
  // Outcomes are appended here, in the thread's order; handOver takes them
  // when outcomesRun have gathered, and before each wait.
  std::vector<SweepResult>* outcomes = nullptr;
  std::size_t outcomesRun = 0;
  std::function<void()> handOver;
};

// One run of a sweep: its records, queues and socket.
class SweepRun {
 public:
  SweepRun(const SweepOptions& options, SweepTransport& transport,
           const SweepSource& source, const SweepSink& sink, const SweepIdle& beforeWait,
           SweepStats& stats, const std::atomic<bool>& stop, Waker& waker,
           const SweepClock& clock, const SweepExtraSink& extraSink,
           const std::atomic<bool>* halt = nullptr, const SenderLink* link = nullptr)
      : options_(options),
        transport_(transport),
        source_(source),
        sink_(sink),
        beforeWait_(beforeWait),
        stats_(stats),
        stop_(stop),
        halt_(halt),
        link_(link),
        waker_(waker),
        clock_(clock),
        extraSink_(extraSink),
        tag_(ProbeTag::Random(transport.FixedIdentifier(IpFamily::V4))),
        tag6_(tag_),
        window_(std::clamp<std::uint32_t>(options.window, 1, tag_.IndexSpan())),
        stamps_(transport.StampsArrivals()),
        beat_(stamps_ && options.rate > 0),
        retries_(static_cast<std::uint8_t>(std::clamp(options.retries, 0, 254))),
        stampRun_(options.rate == 0 || options.rate >= kLongStampRate ? kLongStampRun
                                                                       : kStampRun),
        dataSize_(std::clamp(options.dataSize, EchoRequest::kMinDataSize,
                             EchoRequest::kMaxDataSize)),
        request4_(dataSize_, IpFamily::V4),
        request6_(std::min(dataSize_, EchoRequest::kMaxDataSize6), IpFamily::V6),
        requestSize_(static_cast<std::size_t>(request4_.Size())),
        receiveArea_(std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kSlotSize)) {
    requests_ = std::make_unique<std::uint8_t[]>(kBatch * requestSize_);
    if (options.rate > 0) {
      slotNs_ = std::max<std::uint64_t>(1, kNsPerSecond / options.rate);
      burst_ = std::clamp<std::uint64_t>(options.rate / 1000, 1, kBatch);
    }
    if (extraSink_) answered_.assign(kAnsweredSpan / 64, 0);
    // Sender threads run only for a long list.
    if (link_ != nullptr) records_.LargePagesFirst();
    for (std::size_t i = 0; i < kBatch; ++i) {
      slots_[i].buffer =
          std::span<std::uint8_t>(receiveArea_.get() + i * kSlotSize, kSlotSize);
    }
  }

  void Go() {
    stats_.receiveBufferBytes = transport_.ReceiveBufferBytes();
    // Where the queue holds what comes meanwhile.
    lookLess_ = !beat_ && stamps_ &&
                static_cast<std::uint64_t>(std::max(stats_.receiveBufferBytes, 0)) >=
                    std::uint64_t{kLooksSkipped} * kBatch * kQueuedAnswerBytes;
    // With sender threads, each socket gets every echo reply: those of the
    // other threads (and other sweeps) stay in the kernel. The decoder still
    // judges everything that comes.
    if (halt_ != nullptr) {
      if (const auto filter = tag_.ReplyFilter(); !filter.empty()) transport_.FilterV4(filter);
    }
    if (beat_) {
      // Half the receive queue fills at the rate in no less than this.
      const std::uint64_t room =
          static_cast<std::uint64_t>(std::max(stats_.receiveBufferBytes, 0)) /
          kQueuedAnswerBytes / 2;
      quietNs_ = std::min(kBeatNs, room * slotNs_);
    }
    Instant now = Now();
    startNs_ = now.ns;
    lastWakeNs_ = now.ns;
    nextSlotNs_ = now.ns;
    roundStartNs_ = now.ns;
    for (;;) {
      // Read only what the last wait found, what the last turn left or what
      // a doze left queued on purpose (and, at a stop, what came since).
      const bool stopSeen = !stopping_ && StopAsked();
      const bool backlog = (mayRead_ || stopSeen) && Receive();
      now = Now();
      ExpireDue(now.ms);
      if (!stopping_ && StopAsked()) BeginStop(now.ms);
      Send();
      Deliver();
      if (Finished()) break;
      Wait(backlog);
    }
    stats_.kernelDrops = transport_.KernelDrops();
    stats_.stopped = stopping_;
    transport_.Close();
  }

 private:
  Instant Now() const { return At(clock_()); }
  bool StopAsked() const {
    return stop_.load(std::memory_order_relaxed) ||
           (halt_ != nullptr && halt_->load(std::memory_order_relaxed));
  }

  // The full index of a queued index (its low 32 bits); nullopt when that
  // address is delivered already.
  std::optional<std::uint64_t> Unfold(std::uint32_t low) const {
    const std::uint32_t ahead = low - static_cast<std::uint32_t>(delivered_);
    if (ahead >= next_ - delivered_) return std::nullopt;
    return delivered_ + ahead;
  }

  // Reads what each family's socket has queued; true when more may be.
  bool Receive() {
    const bool more = Receive(IpFamily::V4);
    return (v6Open_ && Receive(IpFamily::V6)) || more;
  }

  bool Receive(IpFamily family) {
    for (int call = 0; call < kReceiveCallsPerTurn; ++call) {
      SocketError error;
      const std::size_t count = transport_.Receive(family, slots_, error);
      if (error) ++stats_.receiveErrors;
      if (count == 0) return false;
      const Instant now = Now();
      stats_.datagramsReceived += count;
      for (std::size_t i = 0; i < count; ++i) {
        const IncomingDatagram& slot = slots_[i];
        // Judged at the time it arrived where the transport tells it.
        const bool stamped = stamps_ && slot.ageNs.has_value();
        stampSeen_ = stampSeen_ || stamped;
        const Instant at =
            stamped ? At(now.ns - std::min(*slot.ageNs, now.ns - startNs_)) : now;
        Judge(slot.buffer.first(std::min(slot.size, slot.buffer.size())), slot.size, at,
              stamped, family);
      }
      if (count < slots_.size()) return false;
    }
    return true;  // more may be queued
  }

  // Gives the address a received datagram answers its outcome, if any; now
  // is when it arrived (stamped) or was read; family is the socket's, which
  // it was read from.
  void Judge(std::span<const std::uint8_t> bytes, std::size_t size, const Instant& now,
             bool stamped, IpFamily family) {
    // A datagram cut to fit keeps its true size; one too short to be
    // anyone's answer, damaged or not of the socket's family is nobody's.
    const std::optional<IcmpDatagram> d = ReadIcmpDatagram(bytes, size, family);
    if (!d) return;
    const ProbeTag& tags = family == IpFamily::V4 ? tag_ : tag6_;

    std::uint16_t identifier, sequence;
    if (d->kind == IcmpKind::EchoReply) {
      identifier = d->identifier;
      sequence = d->sequence;
    } else if (d->quotesEchoRequest) {
      identifier = d->quotedIdentifier;
      sequence = d->quotedSequence;
    } else {
      return;
    }
    const std::optional<std::uint32_t> low =
        tags.Decode(ProbeTag::FromFields(identifier, sequence));
    if (!low) return;
    const std::uint64_t index =
        delivered_ + ((*low - delivered_) & (tags.IndexSpan() - 1));
    if (index >= next_) {
      // Behind the window: an address delivered already (the latest one
      // the tag can name).
      if (index >= tags.IndexSpan()) {
        ExtraEcho(*d, index - tags.IndexSpan(), d->source, nullptr, tags, now);
      }
      return;
    }
    Record& r = records_[index];
    // Only the socket of the address's family carries its answers.
    if (records_.IsV6(index) != (family == IpFamily::V6)) return;
    const IpAddress destination = records_.Address(index);
    if (r.state == State::Done) {
      ExtraEcho(*d, index, destination, &r, tags, now);
      return;
    }
    if (r.state != State::InFlight && r.state != State::Resend) return;
    // Arrived at or after its deadline, only read later: a time-out.
    if (stamped && r.state == State::InFlight && options_.timeoutMs > 0 &&
        static_cast<std::int32_t>(now.ms - r.value) >= options_.timeoutMs) {
      ExtraEcho(*d, index, destination, &r, tags, now);
      return;
    }

    // The request answered, named by the stamp the answer returns (or, for
    // an error, quotes); a quote of the ICMP header alone names none, and
    // the round trip of an error is counted from the last send anyway. An
    // echo reply too long to take is judged on its header alone.
    const std::uint32_t tag = ProbeTag::FromFields(identifier, sequence);
    const bool echo = d->kind == IcmpKind::EchoReply;
    const std::span<const std::uint8_t> data = echo ? d->data : d->quotedData;
    std::optional<SendStamp> sent;
    if (!data.empty() && !(echo && d->size > kReplyAreaLimit)) {
      sent = AnsweredSend(data, r, tags, tag, destination, now);
      if (!sent) return;  // no request of ours to this address carried it
    }
    const std::uint32_t stamp = sent ? sent->stampUs : 0;
    RequestBytes request;
    const EchoProbe probe = Rebuild(request, destination, tag, stamp, tags);

    const std::uint32_t nowMs = now.ms;
    const std::uint32_t sinceLast = nowMs - r.value;
    switch (MatchProbe(*d, probe)) {
      case ProbeMatch::None:
      case ProbeMatch::Redirect:
        return;
      case ProbeMatch::Echo:
        Finish(r, roEcho, nowMs - sent->ms, d->ttl);
        r.firstStamp = now.us - sent->stampUs;
        break;
      case ProbeMatch::Unreachable:
        Finish(r, roUnreachable, sinceLast, d->type);
        break;
      case ProbeMatch::TtlExpired:
        Finish(r, roTtlExpired, sinceLast, d->type);
        break;
      case ProbeMatch::OtherType:
        Finish(r, roError, static_cast<std::uint32_t>(kNonEchoTypeResponse), d->type);
        break;
      case ProbeMatch::TooLong:
        Finish(r, roError, kSocketErrorMessageTooLong, d->type);
        break;
    }
    ++stats_.answers;
  }

  using RequestBytes = std::array<std::uint8_t, 8 + EchoRequest::kMaxDataSize>;

  // The request of tag to destination that carried stamp, rebuilt in
  // request, as the probe an answer is matched against.
  EchoProbe Rebuild(RequestBytes& request, const IpAddress& destination, std::uint32_t tag,
                    std::uint32_t stamp, const ProbeTag& tags) const {
    const EchoRequestTemplate& form = destination.IsV4() ? request4_ : request6_;
    form.Write(request.data(), ProbeTag::Identifier(tag), ProbeTag::Sequence(tag), stamp,
               tags.StampCheck(tag, destination, stamp));
    const int requestSize = form.Size();
    EchoProbe probe;
    probe.destination = destination;
    probe.identifier = ProbeTag::Identifier(tag);
    probe.sequence = ProbeTag::Sequence(tag);
    probe.echoData = std::span<const std::uint8_t>(request).subspan(
        IcmpHeaderView::kLength,
        static_cast<std::size_t>(requestSize) - IcmpHeaderView::kLength);
    return probe;
  }

  // An echo reply naming the address at index, whose outcome is made (r)
  // or delivered (no r; destination is then the reply's source): told to
  // the extra sink as a duplicate or a late answer when it returns a request
  // really sent there, stamp and check included.
  void ExtraEcho(const IcmpDatagram& d, std::uint64_t index, const IpAddress& destination,
                 const Record* r, const ProbeTag& tags, const Instant& now) {
    if (!extraSink_ || d.kind != IcmpKind::EchoReply || d.data.size() < 8) return;
    if (r == nullptr && delivered_ - index > kAnsweredSpan) return;  // too old to tell
    const std::uint32_t tag = ProbeTag::FromFields(d.identifier, d.sequence);
    const std::uint32_t stamp = ReadLittleEndian32(d.data.data());
    if (ReadLittleEndian32(d.data.data() + 4) != tags.StampCheck(tag, destination, stamp)) {
      return;
    }
    RequestBytes request;
    if (MatchProbe(d, Rebuild(request, destination, tag, stamp, tags)) != ProbeMatch::Echo) {
      return;
    }
    SweepExtraEcho echo;
    echo.index = index;
    echo.address = destination;
    echo.duplicate = r != nullptr ? r->state == State::Done && r->outcome == roEcho
                                  : (answered_[(index % kAnsweredSpan) / 64] >>
                                     (index % 64)) & 1;
    echo.roundTripUs = now.us - stamp;
    echo.ttl = d.ttl;
    ++(echo.duplicate ? stats_.duplicates : stats_.lateAnswers);
    extraSink_(echo);
  }

  // A send of one of the address's requests: its stamp (the microsecond
  // tick) and its millisecond tick.
  struct SendStamp {
    std::uint32_t stampUs;
    std::uint32_t ms;
  };

  // The send whose stamp data (an echo reply's, or what an error quotes of
  // the request after its ICMP header) carries: when the check beside the
  // stamp is right and the send lies between the address's first and last
  // one. Nothing otherwise, also when data is cut inside stamp or check.
  static std::optional<SendStamp> AnsweredSend(std::span<const std::uint8_t> data,
                                               const Record& r, const ProbeTag& tags,
                                               std::uint32_t tag,
                                               const IpAddress& destination,
                                               const Instant& now) {
    if (data.size() < 8) return std::nullopt;
    const std::uint32_t stamp = ReadLittleEndian32(data.data());
    const std::uint32_t check = ReadLittleEndian32(data.data() + 4);
    if (check != tags.StampCheck(tag, destination, stamp)) return std::nullopt;
    // The millisecond tick of that send, from the same clock: exact while
    // the answer is less than 71 minutes (2^32 us) late.
    const std::uint64_t sentUs = now.ns / kNsPerUs - (now.us - stamp);
    const auto ms = static_cast<std::uint32_t>(sentUs / (kNsPerMs / kNsPerUs));
    if (ms - r.firstStamp > r.value - r.firstStamp) return std::nullopt;
    return SendStamp{stamp, ms};
  }

  static void Finish(Record& r, TReplyOutcome outcome, std::uint32_t value,
                     std::uint8_t icmpType) {
    r.state = State::Done;
    r.outcome = outcome;
    r.value = value;
    r.icmpType = icmpType;
  }

  // Ends the waits whose deadline has come: the oldest requests come first,
  // all with the same time-out.
  void ExpireDue(std::uint32_t nowMs) {
    while (!inFlight_.Empty()) {
      const std::optional<std::uint64_t> index = Unfold(inFlight_.Front());
      if (!index || records_[*index].state != State::InFlight) {
        inFlight_.Pop();  // answered meanwhile
        continue;
      }
      Record& r = records_[*index];
      const std::uint32_t elapsed = nowMs - r.value;
      if (static_cast<std::int64_t>(elapsed) < options_.timeoutMs) break;
      inFlight_.Pop();
      Expire(*index, r, elapsed);
    }
  }

  void Expire(std::uint64_t index, Record& r, std::uint32_t elapsed) {
    if (r.requests <= retries_ && !stopping_) {
      r.state = State::Resend;
      resend_.Push(index);
    } else {
      Finish(r, roTimedOut, elapsed, 0);
    }
  }

  void BeginStop(std::uint32_t nowMs) {
    stopping_ = true;
    // Addresses pulled but never sent are the newest ones: they are
    // forgotten. Retries not sent yet, staged or queued, end as time-outs.
    const auto endRetry = [&](std::uint64_t index) {
      Record& r = records_[index];
      if (r.state == State::Resend) Finish(r, roTimedOut, nowMs - r.value, 0);
    };
    std::uint64_t firstUnsent = next_;
    for (const std::uint64_t index : staged_) {
      if (records_[index].state == State::Staged) {
        firstUnsent = std::min(firstUnsent, index);
      } else {
        endRetry(index);
      }
    }
    staged_.clear();
    for (; !resend_.Empty(); resend_.Pop()) {
      if (const std::optional<std::uint64_t> index = Unfold(resend_.Front())) {
        endRetry(*index);
      }
    }
    next_ = firstUnsent;
    if (options_.drainOnStop) return;
    // No more waiting: what the sockets held was read this turn.
    for (; !inFlight_.Empty(); inFlight_.Pop()) {
      const std::optional<std::uint64_t> index = Unfold(inFlight_.Front());
      if (!index) continue;
      Record& r = records_[*index];
      if (r.state == State::InFlight) Finish(r, roTimedOut, nowMs - r.value, 0);
    }
  }

  bool HasWork() const {
    return !stopping_ && (!staged_.empty() || !resend_.Empty() ||
                          (!sourceDone_ && next_ - delivered_ < window_));
  }

  // The source has given the whole list once more: the next round is due a
  // period after this one started, unless this was the last.
  void EndRound() {
    if (round_ == 0) listSize_ = next_;
    ++round_;
    if (listSize_ == 0 || (options_.rounds != 0 && round_ >= options_.rounds)) {
      sourceDone_ = true;
      return;
    }
    roundWaiting_ = true;
    nextRoundNs_ = roundStartNs_ + std::uint64_t{options_.periodMs} * kNsPerMs;
  }

  // Requests the rate allows now (all of a batch without a rate). Send
  // slots follow one schedule: a wake-up that comes late is made up by the
  // next sends, so the rate holds on average; slots further back than the
  // catch-up span (an idle sweep's) are forgotten, so no burst follows.
  std::size_t Allowance(std::uint64_t nowNs) {
    if (slotNs_ == 0) return kBatch;
    const std::uint64_t catchUp = std::max((burst_ - 1) * slotNs_, kCatchUpNs);
    const std::uint64_t earliest = nowNs - std::min(nowNs, catchUp);
    nextSlotNs_ = std::max(nextSlotNs_, earliest);
    if (nextSlotNs_ > nowNs) return 0;
    // On the beat, all that came due, but no more in a turn than it reads.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(beat_ ? kBatch * kReceiveCallsPerTurn : kBatch,
                                (nowNs - nextSlotNs_) / slotNs_ + 1));
  }

  // Moves addresses to the staging list: retries first, then new ones from
  // the source while the window has room and the round is due.
  void Stage(std::size_t limit, std::uint64_t nowNs) {
    while (staged_.size() < limit) {
      if (!resend_.Empty()) {
        const std::optional<std::uint64_t> index = Unfold(resend_.Front());
        resend_.Pop();
        if (index && records_[*index].state == State::Resend) staged_.push_back(*index);
        continue;
      }
      if (sourceDone_ || next_ - delivered_ >= window_) return;
      if (roundWaiting_) {
        if (nowNs < nextRoundNs_) return;
        roundWaiting_ = false;
        // On the period's beat, unless that has fallen a whole period behind.
        const std::uint64_t periodNs = std::uint64_t{options_.periodMs} * kNsPerMs;
        roundStartNs_ = std::max(nextRoundNs_, nowNs - std::min(nowNs, periodNs));
      }
      IpAddress address;
      if (!Pull(address)) {
        EndRound();
        continue;
      }
      records_.Extend(next_);
      Record& r = records_[next_];
      r = Record{{}, 0, 0, State::Staged, roTimedOut, 0, 0};
      records_.SetAddress(next_, address);
      // The IPv6 socket opens with the first IPv6 address; when it is
      // refused, every IPv6 address ends with the reason, unsent.
      if (address.IsV6()) {
        if (const int refused = OpenV6()) Finish(r, roError, static_cast<std::uint32_t>(refused), 0);
      }
      staged_.push_back(next_++);
    }
  }

  // Opens the IPv6 socket unless done; 0, or the code of its refusal.
  int OpenV6() {
    if (v6Open_ || v6Refused_ != 0) return v6Refused_;
    if (const SocketError error = transport_.Open(IpFamily::V6)) {
      v6Refused_ = error.code;
      return v6Refused_;
    }
    v6Open_ = true;
    tag6_ = tag_.WithIdentifier(transport_.FixedIdentifier(IpFamily::V6));
    // Both sockets are of one kind, so their tags span the same indices; a
    // narrower span would need a narrower window from the start.
    if (tag6_.IndexSpan() < window_) {
      v6Open_ = false;
      v6Refused_ = SocketErrors::AddressFamilyNotSupported;
    }
    return v6Refused_;
  }

  // Sends what the rate allows, in runs of stampRun_.
  void Send() {
    if (stopping_ || blocked_ != Blocked::No) return;
    std::size_t allowance = Allowance(Now().ns);
    while (allowance > 0 && blocked_ == Blocked::No) {
      const std::size_t done = SendRun(std::min(allowance, stampRun_));
      if (done == 0) break;
      allowance -= std::min(allowance, done);
    }
  }

  // Sends up to allowance requests, a call per run of one family, in list
  // order; returns how many were sent or failed. Staging comes first (the
  // source's work, the IPv6 socket's opening), and each call's requests are
  // stamped just before it: a round trip counts from the send, not from
  // the work before it or from an earlier call.
  std::size_t SendRun(std::size_t allowance) {
    Stage(allowance, Now().ns);
    // Retries answered while they waited are not asked again.
    std::erase_if(staged_, [this](std::uint64_t index) {
      const State s = records_[index].state;
      return s != State::Staged && s != State::Resend;
    });
    const std::size_t count = std::min(staged_.size(), allowance);
    std::size_t done = 0;
    while (done < count) {
      const bool v6 = records_.IsV6(staged_[done]);
      std::size_t end = done + 1;
      while (end < count && records_.IsV6(staged_[end]) == v6) ++end;
      const Instant now = Now();
      const SendReport report = transport_.Send(Build(done, end, now.us));
      for (std::size_t i = 0; i < report.sent; ++i) Sent(staged_[done + i], now.ms);
      done += report.sent;
      if (!report.error) {
        if (done < end) break;  // taken no further: the rest waits its turn
        continue;
      }
      if (IsTransientSendError(report.error)) {
        blocked_ = report.error.code == SocketErrors::WouldBlock ? Blocked::UntilWritable
                                                                 : Blocked::ForAWhile;
        blockedSinceNs_ = now.ns;
        ++stats_.sendWaits;
        break;
      }
      Record& r = records_[staged_[done]];
      ++r.requests;
      Finish(r, roError, static_cast<std::uint32_t>(report.error.code), 0);
      ++stats_.sendFailures;
      ++done;
    }
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(done));
    if (slotNs_ != 0) nextSlotNs_ += done * slotNs_;
    return done;
  }

  // The requests to staged addresses begin..end-1, stamped stampUs, each in
  // its slot of the request area.
  std::span<const OutgoingDatagram> Build(std::size_t begin, std::size_t end,
                                          std::uint32_t stampUs) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t index = staged_[i];
      const IpAddress destination = records_.Address(index);
      const bool v6 = destination.IsV6();
      const ProbeTag& tags = v6 ? tag6_ : tag_;
      const EchoRequestTemplate& form = v6 ? request6_ : request4_;
      const std::uint32_t tag = tags.Encode(static_cast<std::uint32_t>(index));
      std::uint8_t* area = requests_.get() + i * requestSize_;
      form.Write(area, ProbeTag::Identifier(tag), ProbeTag::Sequence(tag), stampUs,
                 tags.StampCheck(tag, destination, stampUs));
      datagrams_[i] = {{area, static_cast<std::size_t>(form.Size())}, destination};
    }
    return std::span(datagrams_).subspan(begin, end - begin);
  }

  void Sent(std::uint64_t index, std::uint32_t nowMs) {
    Record& r = records_[index];
    if (r.requests == 0) r.firstStamp = nowMs;
    ++r.requests;
    r.value = nowMs;
    r.state = State::InFlight;
    ++stats_.requestsSent;
    if (options_.timeoutMs < 0) {
      Expire(index, r, 0);  // no wait at all
    } else {
      inFlight_.Push(index);
    }
  }

  // The next address of the list (of this thread's share), false once it
  // has ended.
  bool Pull(IpAddress& address) {
    if (link_ == nullptr) return source_(address);
    if (fedAt_ == fed_.size()) {
      fed_.clear();
      fedAt_ = 0;
      if (!link_->refill(fed_) || fed_.empty()) return false;
    }
    address = fed_[fedAt_++];
    return true;
  }

  void Deliver() {
    while (delivered_ < next_) {
      Record& r = records_[delivered_];
      if (r.state != State::Done) break;
      SweepResult local;
      SweepResult& result = link_ != nullptr ? link_->outcomes->emplace_back() : local;
      result.index = delivered_;
      result.round =
          listSize_ == 0 ? 0 : static_cast<std::uint32_t>(delivered_ / listSize_);
      result.address = records_.Address(delivered_);
      result.outcome = r.outcome;
      if (r.outcome == roEcho) result.from = result.address;
      result.icmpType = r.icmpType;
      if (r.outcome == roEcho) {
        result.icmpType = result.address.IsV6() ? 129 : 0;
        result.ttl = r.icmpType;
      }
      if (!answered_.empty()) {
        std::uint64_t& word = answered_[(delivered_ % kAnsweredSpan) / 64];
        const std::uint64_t bit = std::uint64_t{1} << (delivered_ % 64);
        word = r.outcome == roEcho ? word | bit : word & ~bit;
      }
      result.requests = r.requests;
      if (r.outcome == roError) {
        result.errorCode = static_cast<int>(r.value);
      } else {
        result.roundTripMs = r.value;
        result.roundTripUs = r.outcome == roEcho ? r.firstStamp : r.value * 1000;
        result.microseconds = r.outcome == roEcho;
      }
      ++delivered_;
      ++stats_.delivered;
      records_.ReleaseBelow(delivered_);
      if (link_ == nullptr) {
        sink_(result);
      } else if (link_->outcomes->size() >= link_->outcomesRun) {
        link_->handOver();
      }
    }
  }

  bool Finished() const {
    return (sourceDone_ || stopping_) && staged_.empty() && delivered_ == next_;
  }

  // The deadline of the oldest request still waiting (ExpireDue left it at
  // the front), the start of the millisecond it falls in; far off when none.
  std::uint64_t NextDeadlineNs(const Instant& now) {
    if (inFlight_.Empty()) return ~std::uint64_t{0};
    const std::optional<std::uint64_t> index = Unfold(inFlight_.Front());
    if (!index) return ~std::uint64_t{0};
    const std::uint32_t elapsed = now.ms - records_[*index].value;
    const std::int64_t left =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(options_.timeoutMs) - elapsed);
    return (now.ns / kNsPerMs + static_cast<std::uint64_t>(left)) * kNsPerMs;
  }

  // When the next wait ends: a datagram to read, a deadline or send slot,
  // the socket taking requests again; now when there is more to do at once.
  std::uint64_t WakeAt(const Instant& now, bool backlog) {
    std::uint64_t wakeNs = std::min(now.ns + kLongestWaitMs * kNsPerMs, NextDeadlineNs(now));
    if (backlog) wakeNs = now.ns;
    if (blocked_ == Blocked::ForAWhile) {
      wakeNs = std::min(wakeNs, blockedSinceNs_ + kNsPerMs);
    } else if (blocked_ == Blocked::No && HasWork()) {
      std::uint64_t due = slotNs_ == 0 ? now.ns : nextSlotNs_;
      // Nothing to send before the next round.
      if (roundWaiting_ && staged_.empty() && resend_.Empty()) {
        due = std::max(due, nextRoundNs_);
      }
      wakeNs = std::min(wakeNs, due);
    }

    if (beat_ && wakeNs > now.ns) wakeNs = (wakeNs + kBeatNs - 1) / kBeatNs * kBeatNs;
    return wakeNs;
  }

  // Sleeps until a datagram arrives, a deadline or send slot comes, the
  // socket can take requests again, or a stop is requested. The hook runs
  // before a wait that sleeps, and at least every beat while none does (a
  // run sending without a pause only looks at its sockets between sends).
  void Wait(bool backlog) {
    Instant now = Now();
    std::uint64_t wakeNs = WakeAt(now, backlog);
    const bool hooked = link_ != nullptr || beforeWait_;
    if (hooked && (wakeNs > now.ns || now.ns - lastIdleNs_ >= kBeatNs)) {
      if (link_ != nullptr) {
        link_->handOver();
      } else {
        beforeWait_();
      }
      now = Now();
      lastIdleNs_ = now.ns;
      wakeNs = WakeAt(now, backlog);
    }
    std::uint64_t waitNs = wakeNs > now.ns ? wakeNs - now.ns : 0;
    // Sending on without a pause, with no deadline come, the sockets need
    // not be looked at after every call: answers wait in the queue, their
    // arrival stamped, and are read after a few more (or at once when a
    // deadline comes, so that none counts as silent while it is queued).
    // Not before a stamped one is seen: the sockets stamp only from their
    // first datagram read, and an unstamped answer is timed when read.
    if (waitNs == 0 && !backlog && lookLess_ && stampSeen_ && NextDeadlineNs(now) > now.ns &&
        ++looksSkipped_ < kLooksSkipped) {
      mayRead_ = false;
      lastWakeNs_ = now.ns;
      return;
    }
    looksSkipped_ = 0;
    // Nothing ready: time is up, or a wake-up or a signal came (a stop is
    // seen next turn).
    SocketReadiness ready;
    bool looked = false;  // a wait that watched for datagrams
    const std::uint64_t quietEndNs = lastWakeNs_ + quietNs_;
    if (beat_ && stampSeen_ && waitNs > 0 && quietEndNs > now.ns && HasWork()) {
      // Answers arriving now wait in the queue for the beat (once nothing
      // is left to send, the last ones are taken as they come), once the
      // system is seen stamping their arrival: until then an answer is
      // timed when it is read, so it is read as it comes.
      ready = transport_.Doze(blocked_ == Blocked::UntilWritable,
                              std::min(waitNs, quietEndNs - now.ns), &waker_);
      const std::uint64_t after = Now().ns;
      waitNs = wakeNs > after && !ready.writable && !StopAsked()
                   ? wakeNs - after
                   : 0;
    }
    if (waitNs > 0 || !beat_) {
      ready = transport_.Wait(blocked_ == Blocked::UntilWritable, waitNs, &waker_);
      looked = true;
    }
    // A wait tells whether there is anything to read; a doze does not look.
    mayRead_ = !looked || ready.readable || backlog;
    lastWakeNs_ = Now().ns;
    if (ready.writable) blocked_ = Blocked::No;
    if (blocked_ == Blocked::ForAWhile && lastWakeNs_ >= blockedSinceNs_ + kNsPerMs) {
      blocked_ = Blocked::No;
    }
  }

  enum class Blocked { No, UntilWritable, ForAWhile };

  const SweepOptions& options_;
  SweepTransport& transport_;
  const SweepSource& source_;
  const SweepSink& sink_;
  const SweepIdle& beforeWait_;
  SweepStats& stats_;
  const std::atomic<bool>& stop_;
  // The other sender threads' failure; given only on a sender thread.
  const std::atomic<bool>* halt_;
  // A sender thread's block hand-overs, in place of source, sink and
  // beforeWait; given only on a sender thread.
  const SenderLink* link_;
  std::vector<IpAddress> fed_;  // the block being taken from the link, from fedAt_ on
  std::size_t fedAt_ = 0;
  Waker& waker_;
  const SweepClock& clock_;
  const SweepExtraSink& extraSink_;
  // Whether each of the last kAnsweredSpan addresses delivered had an echo,
  // a bit each, by index; only with an extra sink.
  std::vector<std::uint64_t> answered_;
  const ProbeTag tag_;
  ProbeTag tag6_;  // the same keys, with the IPv6 socket's fixed identifier
  const std::uint32_t window_;
  const bool stamps_;  // received datagrams carry their arrival time
  const bool beat_;    // wake-ups on the beat (kBeatNs)
  bool stampSeen_ = false;  // a datagram came with the time it arrived
  const std::uint8_t retries_;
  const std::size_t stampRun_;  // requests per send call
  bool mayRead_ = true;         // the sockets may hold datagrams to read

  RecordStore records_;
  std::uint64_t delivered_ = 0;  // every address below has been delivered
  std::uint64_t next_ = 0;       // addresses pulled from the source
  bool sourceDone_ = false;      // no more addresses, in any round
  std::uint32_t round_ = 0;      // the round being pulled
  std::uint64_t listSize_ = 0;   // addresses in a round, once the first has ended
  bool roundWaiting_ = false;    // the next round is not due yet
  std::uint64_t roundStartNs_ = 0;
  std::uint64_t nextRoundNs_ = 0;
  bool stopping_ = false;
  IndexQueue inFlight_;  // requests in send order, so deadlines in order
  IndexQueue resend_;    // silent addresses to ask again
  std::vector<std::uint64_t> staged_;
  // The IPv6 socket: opened with the first IPv6 address, or the code of its
  // refusal.
  bool v6Open_ = false;
  int v6Refused_ = 0;

  std::uint64_t slotNs_ = 0;  // 0: no rate
  std::uint64_t burst_ = 1;
  std::uint64_t nextSlotNs_ = 0;
  Blocked blocked_ = Blocked::No;
  std::uint64_t blockedSinceNs_ = 0;
  std::uint64_t startNs_ = 0;
  std::uint64_t lastWakeNs_ = 0;  // the end of the last wait
  std::uint64_t lastIdleNs_ = 0;  // the last call of beforeWait_
  int looksSkipped_ = 0;          // turns since the sockets were last looked at
  bool lookLess_ = false;         // the sockets may go unlooked at for kLooksSkipped turns
  std::uint64_t quietNs_ = 0;     // answers stay queued this long after a wake-up

  const int dataSize_;
  // Every request but its tag, stamp and check, per family (IPv6's data at
  // most its limit).
  const EchoRequestTemplate request4_;
  const EchoRequestTemplate request6_;
  const std::size_t requestSize_;  // the longer of the two
  // kBatch requests of requestSize_ bytes each.
  std::unique_ptr<std::uint8_t[]> requests_;
  std::array<OutgoingDatagram, kBatch> datagrams_{};
  std::unique_ptr<std::uint8_t[]> receiveArea_;  // the slots, untouched until used
  std::array<IncomingDatagram, kBatch> slots_{};
};

// A sweep on several sender threads. Each thread pings its share of the
// list as a SweepRun of its own, over its own transport, with its share of
// the rate: a block of consecutive positions at a time, taken from the
// source under one lock whenever it has sent all it took, so a thread that
// falls behind (its core shared) takes fewer and all end together. The
// blocks are noted in the order they were handed out. Each thread hands its
// outcomes over before it waits (or every few thousand, or every beat
// while it sends without a pause); the thread calling Go gives them to the
// sink in list order, each block's from the thread that took it, and stops
// at the first position its thread never sent (after a stop, so the
// outcomes delivered stay a list without gaps).
class ThreadedRun {
 public:
  ThreadedRun(const SweepOptions& options,
              std::vector<std::unique_ptr<SweepTransport>>& transports,
              std::vector<std::unique_ptr<Waker>>& wakers, const SweepSource& source,
              const SweepSink& sink, const SweepIdle& beforeWait, SweepStats& stats,
              const std::atomic<bool>& stop, const SweepClock& clock)
      : source_(source), sink_(sink), beforeWait_(beforeWait), stats_(stats), stop_(stop),
        clock_(clock), workers_(transports.size()) {
    const auto n = static_cast<std::uint32_t>(workers_.size());
    for (std::uint32_t t = 0; t < n; ++t) {
      Worker& w = workers_[t];
      w.transport = transports[t].get();
      w.waker = wakers[t].get();
      w.options = options;
      // The rate shared out to the request; the threads' beats together keep it.
      w.options.rate = options.rate / n + (t < options.rate % n ? 1 : 0);
      // A paced thread takes about a beat's worth at a time, so that the
      // threads take turns along the list, each at its share of the rate.
      w.pullBlock = w.options.rate == 0
                        ? kPullBlock
                        : std::clamp<std::size_t>(w.options.rate / (kNsPerSecond / kBeatNs), 1,
                                                  kPullBlock);
    }
  }

  void Go() {
    for (std::size_t t = 0; t < workers_.size(); ++t) {
      workers_[t].thread = std::thread([this, t] { Send(t); });
    }
    std::exception_ptr failure;
    try {
      Merge();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      abandoned_ = true;  // nobody takes outcomes any more
    }
    halt_.store(true, std::memory_order_relaxed);
    for (Worker& w : workers_) w.waker->Wake();
    handedOver_.notify_all();
    for (Worker& w : workers_) w.thread.join();
    stats_ = SweepStats{};
    stats_.socketKind = workers_[0].transport->Kind();
    for (const Worker& w : workers_) {
      const SweepStats& s = w.stats;
      stats_.requestsSent += s.requestsSent;
      stats_.sendFailures += s.sendFailures;
      stats_.sendWaits += s.sendWaits;
      stats_.datagramsReceived += s.datagramsReceived;
      stats_.answers += s.answers;
      stats_.duplicates += s.duplicates;
      stats_.lateAnswers += s.lateAnswers;
      stats_.kernelDrops += s.kernelDrops;
      stats_.receiveErrors += s.receiveErrors;
      stats_.stopped = stats_.stopped || s.stopped;
    }
    stats_.receiveBufferBytes = workers_[0].stats.receiveBufferBytes;
    stats_.delivered = delivered_;
    if (failure) std::rethrow_exception(failure);
    for (const Worker& w : workers_) {
      if (w.failure) std::rethrow_exception(w.failure);
    }
  }

 private:
  // Addresses pulled from the source for each thread at a time; outcomes a
  // thread hands over at least at a time (when many come at once) and may
  // have handed over and not yet delivered before it waits for the sink (a
  // slow reader of the output holds the sending back, as with one thread).
  // Both cross between threads a block at a time, so the lock is taken
  // once per block, not per address.
  static constexpr std::size_t kPullBlock = 1024;
  static constexpr std::size_t kHandOverRun = 4096;
  static constexpr std::size_t kHandedOverCap = std::size_t{1} << 16;
  static constexpr auto kMergeWait = std::chrono::milliseconds(100);
  static constexpr std::size_t kSpareBlocks = 4;

  using Block = std::vector<SweepResult>;

  struct Worker {
    SweepTransport* transport = nullptr;
    Waker* waker = nullptr;
    SweepOptions options;
    SweepStats stats;
    std::size_t pullBlock = kPullBlock;  // addresses it takes at a time
    std::deque<Block> results;      // handed over, not yet taken by the merge (mutex_)
    std::size_t waiting = 0;        // handed over, not yet delivered (mutex_)
    std::vector<Block> spare;       // emptied by the merge, kept for reuse (mutex_)
    bool done = false;              // its run has ended (mutex_)
    // Its own thread's: outcomes not yet handed over.
    Block known;
    std::exception_ptr failure;
    std::thread thread;
  };

  void Send(std::size_t t) {
    Worker& w = workers_[t];
    // Handed over before each wait, and in between when many come at once
    // (a whole second of silent addresses timing out together).
    SenderLink link;
    link.refill = [this, t](std::vector<IpAddress>& addresses) { return Refill(t, addresses); };
    link.outcomes = &w.known;
    link.outcomesRun = kHandOverRun;
    link.handOver = [this, t] { HandOver(t); };
    const SweepSource none;
    const SweepSink noSink;
    const SweepIdle noIdle;
    const SweepExtraSink noExtra;
    try {
      SweepRun run(w.options, *w.transport, none, noSink, noIdle, w.stats, stop_, *w.waker,
                   clock_, noExtra, &halt_, &link);
      run.Go();
      HandOver(t);
    } catch (...) {
      w.failure = std::current_exception();
      halt_.store(true, std::memory_order_relaxed);
      for (Worker& other : workers_) other.waker->Wake();
    }
    const std::lock_guard lock(mutex_);
    w.done = true;
    ++changes_;
    known_.notify_all();
  }

  // Puts the thread's next block of addresses in addresses (emptied); false
  // once the list has ended and nothing is left for it.
  bool Refill(std::size_t t, std::vector<IpAddress>& addresses) {
    Worker& w = workers_[t];
    const std::lock_guard lock(mutex_);
    while (addresses.size() < w.pullBlock && !ended_) {
      IpAddress next;
      if (!source_(next)) {
        ended_ = true;
        break;
      }
      addresses.push_back(next);
    }
    if (addresses.empty()) return false;
    shares_.push_back({t, addresses.size()});
    ++changes_;
    return true;
  }

  void HandOver(std::size_t t) {
    Worker& w = workers_[t];
    if (w.known.empty()) return;
    std::unique_lock lock(mutex_);
    w.waiting += w.known.size();
    w.results.push_back(std::move(w.known));
    w.known.clear();
    if (!w.spare.empty()) {
      w.known = std::move(w.spare.back());
      w.spare.pop_back();
    }
    ++changes_;
    known_.notify_all();
    handedOver_.wait(lock, [&] { return w.waiting < kHandedOverCap || abandoned_; });
    lock.unlock();
    // A new block is not grown (and copied) step by step.
    if (w.known.capacity() == 0) w.known.reserve(kHandOverRun);
  }

  // Gives the sink every outcome in list order, as soon as it and those
  // before it are handed over; before each wait, beforeWait. The blocks
  // handed over are taken under the lock; the outcomes are given out of it.
  void Merge() {
    const std::size_t n = workers_.size();
    struct Taken {
      std::deque<Block> blocks;  // the front one being delivered, from at on
      std::size_t at = 0;
      std::size_t delivered = 0;  // since the lock was last held
      std::vector<Block> emptied;
      bool Has() const { return !blocks.empty() && at < blocks.front().size(); }
    };
    std::vector<Taken> taken(n);
    std::deque<Share> shares;  // taken from shares_; the front one being delivered
    std::unique_lock lock(mutex_);
    for (;;) {
      for (std::size_t i = 0; i < n; ++i) {
        Worker& w = workers_[i];
        Taken& mine = taken[i];
        const bool full = w.waiting >= kHandedOverCap;
        w.waiting -= mine.delivered;
        mine.delivered = 0;
        if (full && w.waiting < kHandedOverCap) handedOver_.notify_all();
        // A few are kept for reuse: a block keeps the room it once had, and
        // the blocks in flight may be many small ones.
        for (Block& block : mine.emptied) {
          if (w.spare.size() == kSpareBlocks) break;
          block.clear();
          w.spare.push_back(std::move(block));
        }
        mine.emptied.clear();
        for (; !w.results.empty(); w.results.pop_front()) {
          mine.blocks.push_back(std::move(w.results.front()));
        }
      }
      for (; !shares_.empty(); shares_.pop_front()) shares.push_back(shares_.front());
      if (shares.empty() || !taken[shares.front().thread].Has()) {
        // Position delivered_ is not known: the list has ended, or its
        // thread (every thread, when none took it) has ended without it (a
        // stop cut it short), or it is to come.
        const auto done = [](const Worker& w) { return w.done; };
        if (shares.empty() ? ended_ || std::all_of(workers_.begin(), workers_.end(), done)
                           : workers_[shares.front().thread].done) {
          return;
        }
        const std::uint64_t seen = changes_;
        lock.unlock();
        if (beforeWait_) beforeWait_();
        lock.lock();
        known_.wait_for(lock, kMergeWait, [&] { return changes_ != seen; });
        continue;
      }
      lock.unlock();
      // What is known, in list order; the threads wait for no more than a
      // block's worth of it.
      for (std::size_t given = 0; given < kHandOverRun; ++given) {
        if (shares.empty()) break;
        Share& share = shares.front();
        Taken& mine = taken[share.thread];
        if (!mine.Has()) break;
        SweepResult& result = mine.blocks.front()[mine.at++];
        result.index = delivered_++;
        ++mine.delivered;
        if (mine.at == mine.blocks.front().size()) {
          mine.emptied.push_back(std::move(mine.blocks.front()));
          mine.blocks.pop_front();
          mine.at = 0;
        }
        if (--share.count == 0) shares.pop_front();
        sink_(result);
      }
      lock.lock();
    }
  }

  const SweepSource& source_;
  const SweepSink& sink_;
  const SweepIdle& beforeWait_;
  SweepStats& stats_;
  const std::atomic<bool>& stop_;
  const SweepClock& clock_;
  std::atomic<bool> halt_{false};  // a thread failed, or the run is over: all stop
  std::vector<Worker> workers_;
  std::mutex mutex_;
  std::condition_variable known_;       // a thread handed outcomes over or ended
  std::condition_variable handedOver_;  // outcomes were delivered
  bool ended_ = false;                  // the source has ended (mutex_)
  bool abandoned_ = false;              // the merge has ended (mutex_)
  // The blocks handed out and not yet taken by the merge, in list order
  // (mutex_).
  struct Share {
    std::size_t thread;
    std::size_t count;
  };
  std::deque<Share> shares_;
  std::uint64_t changes_ = 0;  // blocks handed out or over, threads ended (mutex_)
  std::uint64_t delivered_ = 0;         // outcomes given to the sink
};

}  // namespace

Sweep::Sweep(const SweepOptions& options) : Sweep(options, TransportFactory{}) {}

Sweep::Sweep(const SweepOptions& options, std::unique_ptr<SweepTransport> transport,
             SweepClock clock)
    : options_(options), transport_(std::move(transport)), clock_(std::move(clock)) {
  if (!clock_) clock_ = MonotonicNs;
  if (transport_) options_.threads = 1;
}

Sweep::Sweep(const SweepOptions& options, TransportFactory open, SweepClock clock)
    : options_(options), open_(std::move(open)), clock_(std::move(clock)) {
  if (!clock_) clock_ = MonotonicNs;
  const unsigned threads = std::clamp(options_.threads, 1u, kMaxSweepThreads);
  if (threads > 1) {
    for (unsigned t = 0; t < threads; ++t) threadWakers_.push_back(std::make_unique<Waker>());
  }
}


Sweep::~Sweep() = default;

unsigned Sweep::ThreadsFor() const {
  if (options_.rounds != 1 || extraSink_) return 1;
  // Each thread a request a second at least.
  const std::uint32_t most =
      options_.rate > 0 ? std::min<std::uint32_t>(options_.rate, kMaxSweepThreads)
                        : kMaxSweepThreads;
  return std::min<unsigned>(static_cast<unsigned>(threadWakers_.size()), most);
}

TransportError Sweep::Open() {
  if (transport_ || !opened_.empty()) return {};
  TransportOptions socket = options_.socket;
  socket.answerWaitMs = std::max(options_.timeoutMs, 1);
  const unsigned threads = std::max(ThreadsFor(), 1u);
  for (unsigned t = 0; t < threads; ++t) {
    TransportError error;
    opened_.push_back(open_ ? open_(t) : OpenTransport(socket, error));
    if (error) {
      opened_.clear();
      return error;
    }
  }
  return {};
}

std::uint64_t Sweep::Run(const SweepSource& source, const SweepSink& sink,
                         const SweepIdle& beforeWait) {
  if (const TransportError error = Open()) error.Raise();
  std::vector<std::unique_ptr<SweepTransport>> transports = std::exchange(opened_, {});
  if (transports.size() > 1) {
    ThreadedRun run(options_, transports, threadWakers_, source, sink, beforeWait, stats_,
                    stop_, clock_);
    run.Go();
    return stats_.delivered;
  }
  SweepTransport* transport = transports.empty() ? transport_.get() : transports.front().get();
  stats_ = SweepStats{};
  stats_.socketKind = transport->Kind();
  SweepRun run(options_, *transport, source, sink, beforeWait, stats_, stop_, waker_,
               clock_, extraSink_);
  run.Go();
  return stats_.delivered;
}

void Sweep::RequestStop() noexcept {
  stop_.store(true, std::memory_order_relaxed);
  waker_.Wake();
  for (const std::unique_ptr<Waker>& waker : threadWakers_) waker->Wake();
}

bool Sweep::StopRequested() const noexcept {
  return stop_.load(std::memory_order_relaxed);
}

}  // namespace batchping
