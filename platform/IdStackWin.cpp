// The stack over Winsock 2.2: the library started with the first component,
// error codes straight from WSAGetLastError, the system's resolver and its
// millisecond tick.
#include <cstring>
#include <string>

#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "platform/WinsockApi.h"

namespace batchping {
namespace {

constexpr char kLibrary[] = "WS2_32.DLL";
constexpr char kStartup[] = "WSAStartup";

// The library loaded by name for its start-up, kept until the stack stops.
HMODULE library = nullptr;

using StartupFunction = int(WSAAPI*)(WORD, LPWSADATA);

}  // namespace

void TIdStack::StartStack() {
  library = LoadLibraryA(kLibrary);
  if (library == nullptr) {
    throw EIdException(std::string("Error on loading Winsock2 library (") + kLibrary +
                       ")");
  }
  const auto startup = reinterpret_cast<StartupFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, kStartup)));
  if (startup == nullptr) {
    FreeLibrary(library);
    library = nullptr;
    throw EIdException(std::string("Error on call Winsock2 library function ") +
                       kStartup);
  }
  WSADATA data{};
  if (startup(MAKEWORD(2, 2), &data) != 0 || data.wVersion != MAKEWORD(2, 2)) {
    FreeLibrary(library);
    library = nullptr;
    throw EIdException("Winsock Initialization Error.");
  }
}

void TIdStack::StopStack() {
  WSACleanup();
  if (library != nullptr) FreeLibrary(library);
  library = nullptr;
}

std::string TIdStack::ResolveName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Numeric shorthands (1.2.3, 0x7f.1, 2130706433) are neither host names
  // nor dotted quads: not found, and nothing is sent anywhere.
  hints.ai_flags = AI_NUMERICHOST;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    freeaddrinfo(found);
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }
  hints.ai_flags = 0;
  found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }
  std::string text;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      text = DottedQuadText(reinterpret_cast<const std::uint8_t*>(&sin.sin_addr));
      break;
    }
  }
  freeaddrinfo(found);
  if (text.empty()) {
    SetLastError(SocketErrors::HostNotFound);
    CheckResult(-1);
  }
  return text;
}

std::uint32_t TIdStack::TickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

}  // namespace batchping
