// The stack over Winsock 2.2: the library started with the first component,
// error codes straight from WSAGetLastError, and the system's millisecond
// tick.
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

std::uint32_t TIdStack::TickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

}  // namespace batchping
