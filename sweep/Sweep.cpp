#include "sweep/Sweep.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "echo/EchoRequest.h"
#include "echo/IcmpWire.h"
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
constexpr int kSocketErrorMessageTooLong = 10040;
constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

enum class TState : std::uint8_t {
  Staged,    // pulled, its first request not sent yet
  InFlight,  // a request sent, waiting for its answer or deadline
  Resend,    // silent at its deadline, to be asked again
  Done,      // outcome known, waiting for its turn to be delivered
};

// Everything kept per address from its first send until its delivery.
struct TRecord {
  TIdIPv4Bytes address;
  std::uint32_t firstStamp;  // tick (ms) of the first request
  // Tick of the last request while in flight; the round trip once done, or
  // the error code for roError.
  std::uint32_t value;
  TState state;
  TReplyOutcome outcome;
  std::uint8_t requests;
  std::uint8_t icmpType;
};
static_assert(sizeof(TRecord) == 16);

// The records from the delivery cursor to the newest address, in chunks;
// chunks wholly behind the cursor are freed (one is kept for reuse).
class TRecordStore {
 public:
  static constexpr unsigned kChunkBits = 16;
  static constexpr std::uint64_t kChunkSize = std::uint64_t{1} << kChunkBits;

  TRecord& operator[](std::uint64_t index) {
    return FChunks[(index >> kChunkBits) - FFirstChunk][index & (kChunkSize - 1)];
  }
  // Makes room for the record at index (one past the newest).
  void Extend(std::uint64_t index) {
    if ((index >> kChunkBits) < FFirstChunk + FChunks.size()) return;
    if (FSpare) {
      FChunks.push_back(std::move(FSpare));
    } else {
      FChunks.push_back(std::make_unique_for_overwrite<TRecord[]>(kChunkSize));
    }
  }
  // Frees the chunks that hold only indices below cursor.
  void ReleaseBelow(std::uint64_t cursor) {
    while (!FChunks.empty() && (FFirstChunk + 1) * kChunkSize <= cursor) {
      if (!FSpare) FSpare = std::move(FChunks.front());
      FChunks.pop_front();
      ++FFirstChunk;
    }
  }

 private:
  std::deque<std::unique_ptr<TRecord[]>> FChunks;
  std::uint64_t FFirstChunk = 0;
  std::unique_ptr<TRecord[]> FSpare;
};

// A first-in first-out queue of indices, kept as their low 32 bits (the
// window is far narrower), in one ring that doubles when full.
class TIndexQueue {
 public:
  bool Empty() const { return FHead == FTail; }
  std::uint32_t Front() const { return FRing[FHead & (FRing.size() - 1)]; }
  void Pop() { ++FHead; }
  void Push(std::uint64_t index) {
    if (FTail - FHead == FRing.size()) Grow();
    FRing[FTail++ & (FRing.size() - 1)] = static_cast<std::uint32_t>(index);
  }
  void Clear() { FHead = FTail = 0; }

 private:
  void Grow() {
    std::vector<std::uint32_t> bigger(FRing.empty() ? 1024 : FRing.size() * 2);
    for (std::uint64_t i = FHead; i != FTail; ++i) {
      bigger[i - FHead] = FRing[i & (FRing.size() - 1)];
    }
    FTail -= FHead;
    FHead = 0;
    FRing.swap(bigger);
  }
  std::vector<std::uint32_t> FRing;
  std::uint64_t FHead = 0, FTail = 0;
};

struct TNow {
  std::uint64_t ns = 0;
  std::uint32_t ms = 0;  // the millisecond tick count (TIdStack::TickCount)
};

TNow Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ns = static_cast<std::uint64_t>(ts.tv_sec) * kNsPerSecond +
                           static_cast<std::uint64_t>(ts.tv_nsec);
  return {ns, static_cast<std::uint32_t>(ns / kNsPerMs)};
}

std::uint32_t ReadLittleEndian32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}

// One run of a sweep: its records, queues and socket.
class TSweepRun {
 public:
  TSweepRun(const TSweepOptions& options, TSweepTransport& transport,
            const TSweepSource& source, const TSweepSink& sink, TSweepStats& stats,
            const std::atomic<bool>& stop, int wakeFd)
      : FOptions(options),
        FTransport(transport),
        FSource(source),
        FSink(sink),
        FStats(stats),
        FStop(stop),
        FWakeFd(wakeFd),
        FTag(TProbeTag::Random()),
        FWindow(std::clamp<std::uint32_t>(options.window, 1, TProbeTag::kIndexSpan)),
        FRetries(static_cast<std::uint8_t>(std::clamp(options.retries, 0, 254))),
        FReceiveArea(std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kSlotSize)) {
    if (options.rate > 0) {
      FSlotNs = std::max<std::uint64_t>(1, kNsPerSecond / options.rate);
      FBurst = std::clamp<std::uint64_t>(options.rate / 1000, 1, kBatch);
    }
    for (std::size_t i = 0; i < kBatch; ++i) {
      FSlots[i].buffer =
          std::span<std::uint8_t>(FReceiveArea.get() + i * kSlotSize, kSlotSize);
    }
  }

  void Go() {
    FStats.receiveBufferBytes = FTransport.ReceiveBufferBytes();
    TNow now = Now();
    FNextSlotNs = now.ns;
    for (;;) {
      const bool backlog = Receive();
      now = Now();
      ExpireDue(now.ms);
      if (!FStopping && FStop.load(std::memory_order_relaxed)) BeginStop(now.ms);
      Send();
      Deliver();
      if (Finished()) break;
      Wait(backlog);
    }
    FStats.kernelDrops = FTransport.KernelDrops();
    FStats.stopped = FStopping;
  }

 private:
  // The full index of a queued index (its low 32 bits); nullopt when that
  // address is delivered already.
  std::optional<std::uint64_t> Unfold(std::uint32_t low) const {
    const std::uint32_t ahead = low - static_cast<std::uint32_t>(FDelivered);
    if (ahead >= FNext - FDelivered) return std::nullopt;
    return FDelivered + ahead;
  }

  bool Receive() {
    for (int call = 0; call < kReceiveCallsPerTurn; ++call) {
      int errorCode = 0;
      const std::size_t count = FTransport.Receive(FSlots, errorCode);
      if (errorCode != 0) ++FStats.receiveErrors;
      if (count == 0) return false;
      const std::uint32_t nowMs = Now().ms;
      FStats.datagramsReceived += count;
      for (std::size_t i = 0; i < count; ++i) {
        const TIdIncomingDatagram& slot = FSlots[i];
        Judge(slot.buffer.first(std::min(slot.size, slot.buffer.size())), slot.size,
              nowMs);
      }
      if (count < FSlots.size()) return false;
    }
    return true;  // more may be queued
  }

  // Gives the address a received datagram answers its outcome, if any.
  void Judge(std::span<const std::uint8_t> bytes, std::size_t size, std::uint32_t nowMs) {
    std::optional<IcmpDatagram> d;
    try {
      d = ReadIcmpDatagram(bytes);
    } catch (const EIdException&) {
      return;  // too short to be anyone's answer
    }
    if (!d) return;
    d->size = size;  // a datagram cut to fit its slot keeps its true size

    std::uint16_t identifier, sequence;
    if (d->type == IcmpHeaderView::kEchoReply) {
      identifier = d->identifier;
      sequence = d->sequence;
    } else if (d->quotesEchoRequest) {
      identifier = d->quotedIdentifier;
      sequence = d->quotedSequence;
    } else {
      return;
    }
    const std::optional<std::uint32_t> low =
        FTag.Decode(TProbeTag::FromFields(identifier, sequence));
    if (!low) return;
    const std::uint64_t index =
        FDelivered + ((*low - FDelivered) & (TProbeTag::kIndexSpan - 1));
    if (index >= FNext) return;
    TRecord& r = FRecords[index];
    if (r.state != TState::InFlight && r.state != TState::Resend) return;

    // The stamp an echo reply returns must be that of one of the address's
    // requests; otherwise the record's last one is what the data must hold.
    std::uint32_t stamp = r.value;
    if (d->type == IcmpHeaderView::kEchoReply && d->data.size() >= 4) {
      const std::uint32_t echoed = ReadLittleEndian32(d->data.data());
      if (echoed - r.firstStamp <= r.value - r.firstStamp) stamp = echoed;
    }
    std::array<std::uint8_t, EchoRequest::kSize> request;
    BuildEchoRequest(request.data(), identifier, sequence, stamp, {});
    EchoProbe probe;
    probe.destination = r.address;
    probe.identifier = identifier;
    probe.sequence = sequence;
    probe.echoData =
        std::span<const std::uint8_t>(request).subspan(IcmpHeaderView::kLength);

    const std::uint32_t sinceLast = nowMs - r.value;
    switch (MatchProbe(*d, probe)) {
      case ProbeMatch::None:
      case ProbeMatch::Redirect:
        return;
      case ProbeMatch::Echo:
        Finish(r, roEcho, nowMs - stamp, d->type);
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
    ++FStats.answers;
  }

  static void Finish(TRecord& r, TReplyOutcome outcome, std::uint32_t value,
                     std::uint8_t icmpType) {
    r.state = TState::Done;
    r.outcome = outcome;
    r.value = value;
    r.icmpType = icmpType;
  }

  // Ends the waits whose deadline has come: the oldest requests come first,
  // all with the same time-out.
  void ExpireDue(std::uint32_t nowMs) {
    while (!FInFlight.Empty()) {
      const std::optional<std::uint64_t> index = Unfold(FInFlight.Front());
      if (!index || FRecords[*index].state != TState::InFlight) {
        FInFlight.Pop();  // answered meanwhile
        continue;
      }
      TRecord& r = FRecords[*index];
      const std::uint32_t elapsed = nowMs - r.value;
      if (static_cast<std::int64_t>(elapsed) < FOptions.timeoutMs) break;
      FInFlight.Pop();
      Expire(*index, r, elapsed);
    }
  }

  void Expire(std::uint64_t index, TRecord& r, std::uint32_t elapsed) {
    if (r.requests <= FRetries && !FStopping) {
      r.state = TState::Resend;
      FResend.Push(index);
    } else {
      Finish(r, roTimedOut, elapsed, 0);
    }
  }

  void BeginStop(std::uint32_t nowMs) {
    FStopping = true;
    // Addresses pulled but never sent are the newest ones: they are
    // forgotten. Retries not sent yet, staged or queued, end as time-outs.
    const auto endRetry = [&](std::uint64_t index) {
      TRecord& r = FRecords[index];
      if (r.state == TState::Resend) Finish(r, roTimedOut, nowMs - r.value, 0);
    };
    std::uint64_t firstUnsent = FNext;
    for (const std::uint64_t index : FStaged) {
      if (FRecords[index].state == TState::Staged) {
        firstUnsent = std::min(firstUnsent, index);
      } else {
        endRetry(index);
      }
    }
    FStaged.clear();
    for (; !FResend.Empty(); FResend.Pop()) {
      if (const std::optional<std::uint64_t> index = Unfold(FResend.Front())) {
        endRetry(*index);
      }
    }
    FNext = firstUnsent;
  }

  bool HasWork() const {
    return !FStopping && (!FStaged.empty() || !FResend.Empty() ||
                          (!FSourceDone && FNext - FDelivered < FWindow));
  }

  // Requests the rate allows now (all of a batch without a rate).
  std::size_t Allowance(std::uint64_t nowNs) {
    if (FSlotNs == 0) return kBatch;
    const std::uint64_t earliest = nowNs - std::min(nowNs, (FBurst - 1) * FSlotNs);
    FNextSlotNs = std::max(FNextSlotNs, earliest);
    if (FNextSlotNs > nowNs) return 0;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kBatch, (nowNs - FNextSlotNs) / FSlotNs + 1));
  }

  // Moves addresses to the staging list: retries first, then new ones from
  // the source while the window has room.
  void Stage(std::size_t limit) {
    while (FStaged.size() < limit) {
      if (!FResend.Empty()) {
        const std::optional<std::uint64_t> index = Unfold(FResend.Front());
        FResend.Pop();
        if (index && FRecords[*index].state == TState::Resend) FStaged.push_back(*index);
        continue;
      }
      if (FSourceDone || FNext - FDelivered >= FWindow) return;
      TIdIPv4Bytes address{};
      if (!FSource(address)) {
        FSourceDone = true;
        return;
      }
      FRecords.Extend(FNext);
      TRecord& r = FRecords[FNext];
      r = TRecord{address, 0, 0, TState::Staged, roTimedOut, 0, 0};
      FStaged.push_back(FNext++);
    }
  }

  void Send() {
    if (FStopping || FBlocked != TBlocked::No) return;
    const TNow now = Now();
    const std::size_t allowance = Allowance(now.ns);
    if (allowance == 0) return;
    Stage(allowance);
    // Retries answered while they waited are not asked again.
    std::erase_if(FStaged, [this](std::uint64_t index) {
      const TState s = FRecords[index].state;
      return s != TState::Staged && s != TState::Resend;
    });
    const std::size_t count = std::min(FStaged.size(), allowance);
    if (count == 0) return;

    std::array<TIdOutgoingDatagram, kBatch> datagrams;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t index = FStaged[i];
      const std::uint32_t tag = FTag.Encode(static_cast<std::uint32_t>(index));
      std::uint8_t* area = FRequests[i].data();
      BuildEchoRequest(area, TProbeTag::Identifier(tag), TProbeTag::Sequence(tag), now.ms,
                       {});
      datagrams[i] = {std::span<const std::uint8_t>(area, EchoRequest::kSize),
                      FRecords[index].address};
    }

    std::size_t done = 0;
    while (done < count) {
      const TIdSendReport report =
          FTransport.Send(std::span(datagrams).subspan(done, count - done));
      for (std::size_t i = 0; i < report.sent; ++i) Sent(FStaged[done + i], now.ms);
      done += report.sent;
      if (report.errorCode == 0) break;
      if (IsTransientSendError(report.errorCode)) {
        FBlocked =
            report.errorCode == 10035 ? TBlocked::UntilWritable : TBlocked::ForAWhile;
        FBlockedSinceNs = now.ns;
        ++FStats.sendWaits;
        break;
      }
      TRecord& r = FRecords[FStaged[done]];
      ++r.requests;
      Finish(r, roError, static_cast<std::uint32_t>(report.errorCode), 0);
      ++FStats.sendFailures;
      ++done;
    }
    FStaged.erase(FStaged.begin(), FStaged.begin() + static_cast<std::ptrdiff_t>(done));
    if (FSlotNs != 0) FNextSlotNs += done * FSlotNs;
  }

  void Sent(std::uint64_t index, std::uint32_t nowMs) {
    TRecord& r = FRecords[index];
    if (r.requests == 0) r.firstStamp = nowMs;
    ++r.requests;
    r.value = nowMs;
    r.state = TState::InFlight;
    ++FStats.requestsSent;
    if (FOptions.timeoutMs < 0) {
      Expire(index, r, 0);  // no wait at all
    } else {
      FInFlight.Push(index);
    }
  }

  void Deliver() {
    while (FDelivered < FNext) {
      TRecord& r = FRecords[FDelivered];
      if (r.state != TState::Done) break;
      TSweepResult result;
      result.index = FDelivered;
      result.address = r.address;
      result.outcome = r.outcome;
      result.icmpType = r.icmpType;
      result.requests = r.requests;
      if (r.outcome == roError) {
        result.errorCode = static_cast<int>(r.value);
      } else {
        result.roundTripMs = r.value;
      }
      ++FDelivered;
      ++FStats.delivered;
      FRecords.ReleaseBelow(FDelivered);
      FSink(result);
    }
  }

  bool Finished() const {
    return (FSourceDone || FStopping) && FStaged.empty() && FDelivered == FNext;
  }

  // Sleeps until a datagram arrives, a deadline or send slot comes, the
  // socket can take requests again, or a stop is requested.
  void Wait(bool backlog) {
    const TNow now = Now();
    std::uint64_t wakeNs = now.ns + kLongestWaitMs * kNsPerMs;
    if (backlog) wakeNs = now.ns;
    // The oldest request still waiting (ExpireDue left it at the front).
    if (!FInFlight.Empty()) {
      if (const std::optional<std::uint64_t> index = Unfold(FInFlight.Front())) {
        const std::uint32_t elapsed = now.ms - FRecords[*index].value;
        const std::int64_t left = std::max<std::int64_t>(
            0, static_cast<std::int64_t>(FOptions.timeoutMs) - elapsed);
        // The deadline is the start of the millisecond it falls in.
        wakeNs = std::min(
            wakeNs, (now.ns / kNsPerMs + static_cast<std::uint64_t>(left)) * kNsPerMs);
      }
    }
    if (FBlocked == TBlocked::ForAWhile) {
      wakeNs = std::min(wakeNs, FBlockedSinceNs + kNsPerMs);
    } else if (FBlocked == TBlocked::No && HasWork()) {
      wakeNs = std::min(wakeNs, FSlotNs == 0 ? now.ns : FNextSlotNs);
    }

    std::array<pollfd, 2> fds{};
    fds[0] = {FTransport.Handle(), POLLIN, 0};
    if (FBlocked == TBlocked::UntilWritable) fds[0].events |= POLLOUT;
    fds[1] = {FWakeFd, POLLIN, 0};
    const nfds_t nfds = FWakeFd >= 0 ? 2 : 1;
    const std::uint64_t waitNs = wakeNs > now.ns ? wakeNs - now.ns : 0;
    const timespec timeout{static_cast<time_t>(waitNs / kNsPerSecond),
                           static_cast<long>(waitNs % kNsPerSecond)};
    const int ready = ::ppoll(fds.data(), nfds, &timeout, nullptr);
    if (ready <= 0) {
      if (FBlocked == TBlocked::ForAWhile && Now().ns >= FBlockedSinceNs + kNsPerMs) {
        FBlocked = TBlocked::No;
      }
      return;  // time is up, or a signal came (a stop is seen next turn)
    }
    if ((fds[0].revents & (POLLOUT | POLLERR)) != 0) FBlocked = TBlocked::No;
    if (FBlocked == TBlocked::ForAWhile && Now().ns >= FBlockedSinceNs + kNsPerMs) {
      FBlocked = TBlocked::No;
    }
    if (nfds == 2 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
    }
  }

  enum class TBlocked { No, UntilWritable, ForAWhile };

  const TSweepOptions& FOptions;
  TSweepTransport& FTransport;
  const TSweepSource& FSource;
  const TSweepSink& FSink;
  TSweepStats& FStats;
  const std::atomic<bool>& FStop;
  const int FWakeFd;
  const TProbeTag FTag;
  const std::uint32_t FWindow;
  const std::uint8_t FRetries;

  TRecordStore FRecords;
  std::uint64_t FDelivered = 0;  // every address below has been delivered
  std::uint64_t FNext = 0;       // addresses pulled from the source
  bool FSourceDone = false;
  bool FStopping = false;
  TIndexQueue FInFlight;  // requests in send order, so deadlines in order
  TIndexQueue FResend;    // silent addresses to ask again
  std::vector<std::uint64_t> FStaged;

  std::uint64_t FSlotNs = 0;  // 0: no rate
  std::uint64_t FBurst = 1;
  std::uint64_t FNextSlotNs = 0;
  TBlocked FBlocked = TBlocked::No;
  std::uint64_t FBlockedSinceNs = 0;

  std::array<std::array<std::uint8_t, EchoRequest::kSize>, kBatch> FRequests{};
  std::unique_ptr<std::uint8_t[]> FReceiveArea;  // the slots, untouched until used
  std::array<TIdIncomingDatagram, kBatch> FSlots{};
};

}  // namespace

TSweep::TSweep(const TSweepOptions& options) : TSweep(options, nullptr) {}

TSweep::TSweep(const TSweepOptions& options, std::unique_ptr<TSweepTransport> transport)
    : FOptions(options), FTransport(std::move(transport)) {
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // without it, stops wait a turn
}

TSweep::~TSweep() {
  if (FWakeFd >= 0) ::close(FWakeFd);
}

std::uint64_t TSweep::Run(const TSweepSource& source, const TSweepSink& sink) {
  std::unique_ptr<TSweepTransport> opened;
  TSweepTransport* transport = FTransport.get();
  if (transport == nullptr) {
    opened = OpenRawTransport(FOptions.socket);
    transport = opened.get();
  }
  FStats = TSweepStats{};
  TSweepRun run(FOptions, *transport, source, sink, FStats, FStop, FWakeFd);
  run.Go();
  return FStats.delivered;
}

void TSweep::RequestStop() noexcept {
  FStop.store(true, std::memory_order_relaxed);
  if (FWakeFd >= 0) {
    const std::uint64_t one = 1;
    const int saved = errno;  // a signal handler must leave errno as it found it
    [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    errno = saved;
  }
}

bool TSweep::StopRequested() const noexcept {
  return FStop.load(std::memory_order_relaxed);
}

}  // namespace batchping
