// The stack over POSIX sockets: errno values mapped onto the socket error
// codes, and the monotonic clock as the tick.
#include <time.h>

#include <cerrno>
#include <utility>

#include "platform/IdStack.h"

namespace batchping {
namespace {

// clang-format off
constexpr std::pair<int, int> kErrnoCodes[] = {
    {EINTR, 10004},          {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},          {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},         {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},    {EALREADY, 10037},     {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},  {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},       {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},   {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},        {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},   {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {ELOOP, 10062},          {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},   {ENOTEMPTY, 10066},
};
// clang-format on

}  // namespace

// Searches the table from the top, so the first match wins. Different errno values may share a
// code: EACCES and EPERM both give 10013, EMFILE and ENFILE both 10024.
int ErrnoToSocketError(int errnoValue) {
  for (const auto& [err, code] : kErrnoCodes) {
    if (err == errnoValue) return code;
  }
  // A value the table does not list comes back unchanged, so 0 stays 0 and a caller can see a
  // plain errno number here.
  return errnoValue;
}

std::uint32_t TIdStack::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Both parts are widened before the arithmetic, so the multiplication by 1000 does not depend on
  // the width of time_t.
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the tick wraps to 0 after 4294967296 ms, about 49.7 days: 4294968 s
  // reads as 704. Ticks must therefore be compared by their difference, not by size.
  return static_cast<std::uint32_t>(ms);
}

// POSIX sockets need no library start-up.
void TIdStack::StartStack() {}
void TIdStack::StopStack() {}

}  // namespace batchping
