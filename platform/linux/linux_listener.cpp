// The TIME server's network on Linux: the waits poll the socket and the stop signal.
#include "platform/listener.h"

#include "platform/linux/linux_handles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pendulark {

// The socket is opened non-blocking, so that accept4 answers EAGAIN once no client is queued
// instead of holding up the loop that calls it.
bool Listener::open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    failure_ = fd < 0 ? std::strerror(errno) : "";
    socket_ = socketOf(fd);
    if (!socket_.isOpen()) return false;
    int one = 1;
    ::setsockopt(descriptorOf(socket_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return true;
}

bool Listener::bindAndListen(const std::string& ipv4, uint16_t port, int backlog) {
    // Cleared first: a false return with an empty text means there is no socket or ipv4 is not a
    // dotted address, while a failed bind or listen leaves errno's text.
    failure_.clear();
    const int fd = descriptorOf(socket_);
    if (fd < 0) return false;
    // A second bind on a bound socket fails with EINVAL, so a call after a failed listen goes
    // straight to listen.
    if (!bound_) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // Without a bind, listen would pick a random port: a taken port is retried.
        if (::inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1) return false;
        bound_ = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (!bound_) {
            failure_ = std::strerror(errno);
            return false;
        }
    }
    if (::listen(fd, backlog) == 0) return true;
    failure_ = std::strerror(errno);
    return false;
}

Listener::Wake Listener::wait(const AbortSignal& stop) {
    pollfd p[2] = {{descriptorOf(socket_), POLLIN, 0}, {descriptorOf(stop), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) return Wake::error;
    // The stop signal is looked at first, so it wins over clients that wait at the same moment.
    if (p[1].revents) return Wake::stop;
    return Wake::clients;
}

Listener::Accept Listener::acceptNext(Socket& client, uint32_t& peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    client = socketOf(::accept4(descriptorOf(socket_), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
    if (client.isOpen()) {
        peer = ntohl(a.sin_addr.s_addr);
        return Accept::client;
    }
    switch (errno) {
    case EAGAIN:
        return Accept::none;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        // Out of descriptors or memory: the client stays queued and the socket readable, so
        // accepting again at once would only spin.
        return Accept::busy;
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
        return Accept::retry;
    default:
        return Accept::none;
    }
}

// MSG_DONTWAIT keeps a client that does not read from holding up the server, and MSG_NOSIGNAL
// turns the SIGPIPE of a vanished one into an error.
void Listener::answer(Socket& client, const void* bytes, size_t n) {
    (void)::send(descriptorOf(client), bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    client.close();
}

void lowerThreadPriority() {
    // On Linux the nice value belongs to the thread named by its id.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

bool reverseLookup(uint32_t ipv4, std::string& name) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ipv4);
    char host[NI_MAXHOST] = {};
    int r = ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    name = r == 0 ? host : "";
    // NI_NAMEREQD makes an address without a name fail with EAI_NONAME, which counts as an answer:
    // true with an empty name.
    return r == 0 || r == EAI_NONAME;
}

}  // namespace pendulark
