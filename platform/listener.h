// The TIME server's side of the network: a listening TCP socket on IPv4 whose
// wait an AbortSignal ends, and the reverse look-up of a client. Each back end
// defines these in its own source file (platform/linux/linux_listener.cpp on Linux).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace pendulark {

class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Makes the socket; false when it cannot be made.
    bool open();
    // Binds (once it has worked it is not tried again) and listens; false while the
    // address cannot be bound, so the caller can retry later.
    bool bindAndListen(const std::string& ipv4, uint16_t port, int backlog);
    // Why the last open or bindAndListen failed, in the system's words; empty when
    // the system gave no reason (an address it cannot use).
    const std::string& failure() const { return failure_; }

    enum class Wake { clients, stop, error };
    // Waits for a queued connection or the stop signal.
    Wake wait(const AbortSignal& stop);

    enum class Accept { client, none, retry, busy };
    // Takes one queued connection without waiting. client: the connection and the
    // peer's IPv4 address (host order) are set; none: the queue is empty; retry:
    // that connection failed, try the next; busy: out of descriptors or memory.
    Accept acceptNext(Socket& client, uint32_t& peer);
    // Sends the bytes (once, without waiting) and closes the connection.
    static void answer(Socket& client, const void* bytes, size_t n);

private:
    Socket socket_;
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
