// Windows only: the system headers of the socket layer, in the order they
// need, and the ICMP helper's answers rebuilt as raw datagrams.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>  // before the helper's headers: its APC routine type
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include "platform/IcmpHelper.h"
#include "platform/IdStack.h"
