/*
 * Tries a raw ICMP socket between its own WSAStartup and WSACleanup, so callers need not start
 * Winsock.
 */
#include <winsock2.h>

#include "tests/support/Privileges.h"

bool CanOpenRawSockets() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const SOCKET s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  const bool can = s != INVALID_SOCKET;
  if (can) ::closesocket(s);
  ::WSACleanup();
  return can;
}
