// The system's sockets for the tests' own clients and listeners, alike on both
// systems: a socket is kept in an int (a Winsock SOCKET fits one).
#pragma once
#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifndef SHUT_RDWR
#define SHUT_RDWR SD_BOTH
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pendulark::test {

// A socket of the family and type (SOCK_STREAM, SOCK_DGRAM), not inherited by
// children; -1 on failure.
int newSocket(int family, int type, bool nonBlocking = false);
int closeSocket(int fd);
// The last connect on a non-blocking socket failed only because it is under way.
bool connectUnderWay();
// The next close resets the connection instead of ending it in order.
void resetWhenClosed(int fd);
int sendBytes(int fd, const void* data, size_t n);  // never raises SIGPIPE
// With whole, until n bytes have come or the stream ended.
int receiveBytes(int fd, void* buf, size_t n, bool whole = false);
// Until one of the sockets is ready or ms have passed (poll's rules).
int pollSockets(pollfd* sockets, unsigned long count, int ms);
void pauseUs(long us);

}  // namespace pendulark::test
