/*
 * Finds out by opening a raw ICMP socket and closing it at once.
 */
#include "tests/support/Privileges.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool CanOpenRawSockets() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
