// The TIME server's side of the network: a listening TCP socket on IPv4, the
// stop signal that wakes its wait, and the reverse look-up of a client. Sockets
// and signals are int handles; -1 is none. Each back end defines these in its own
// source file (platform/linux/linux_listener.cpp on Linux).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pendulark {

// A signal one thread raises and another waits on. Raising twice is harmless.
int makeStopSignal();  // -1 when none can be made
void raiseStopSignal(int fd);
void closeStopSignal(int fd);
// Waits up to ms for the signal; true when it is raised.
bool waitForStopSignal(int fd, int ms);

class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Makes the socket; false when it cannot be made.
    bool open();
    int fd() const { return fd_; }
    // Binds (once it has worked it is not tried again) and listens; false while the
    // address cannot be bound, so the caller can retry later.
    bool bindAndListen(const std::string& ipv4, uint16_t port, int backlog);
    // Why the last open or bindAndListen failed, in the system's words; empty when
    // the system gave no reason (an address it cannot use).
    const std::string& failure() const { return failure_; }

    enum class Wake { clients, stop, error };
    // Waits for a queued connection or the stop signal.
    Wake wait(int stopFd);

    enum class Accept { client, none, retry, busy };
    // Takes one queued connection without waiting. client: fd and the peer's IPv4
    // address (host order) are set; none: the queue is empty; retry: that
    // connection failed, try the next; busy: out of descriptors or memory.
    Accept acceptNext(int& client, uint32_t& peer);
    // Sends the bytes (once, without waiting) and closes the connection.
    static void answer(int client, const void* bytes, size_t n);

private:
    int fd_ = -1;
    bool bound_ = false;
    std::string failure_;
};

// Lowers the calling thread's scheduling priority: work that may wait goes
// behind the answers when the processor is busy.
void lowerThreadPriority();

// The official host name of an IPv4 address (host order) into name, empty when
// the address has none. False when the resolver failed (no answer, no memory):
// the name may be there another time. Blocks as long as the resolver takes.
bool reverseLookup(uint32_t ipv4, std::string& name);

}  // namespace pendulark
