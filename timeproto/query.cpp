/*
 * Runs one time query on a worker thread and lets other threads start or abort it. queryWorker
 * claims operationState, turns the configured server into an address, connects without blocking
 * and then either reads a four-byte count over TCP or exchanges 48-byte SNTP datagrams. Results go
 * into Engine fields, and signalStage announces progress to whoever waits on wakeEvent. The worker
 * and abortQuery share abortRequested, abortFd, querySocket and workerThread; socket waits go
 * through waitFor, which an abort can interrupt, while a name look-up runs until getaddrinfo
 * returns.
 */
#include "timeproto/query.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/engine.h"
#include "timeproto/timescale.h"

namespace pendulark {

namespace {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Accepts numeric text only, so no look-up ever happens here. IPv4 is tried first, and out stays
// untouched when the text fits neither form.
bool parseLiteral(const std::string& text, Address& out, bool allowV6) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        std::memcpy(&out.storage, &v4, sizeof v4);
        out.length = sizeof v4;
        out.family = AF_INET;
        return true;
    }
    sockaddr_in6 v6{};
    if (allowV6 && ::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        std::memcpy(&out.storage, &v6, sizeof v6);
        out.length = sizeof v6;
        out.family = AF_INET6;
        return true;
    }
    return false;
}

// The first IPv4 address of the name; an IPv6 one only when it has none.
bool resolve(const std::string& name, Address& out) {
    if (name.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing each address several times; the address found
    // serves UDP as well.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = list; a; a = a->ai_next)
        if (a->ai_family == AF_INET) { pick = a; break; }
    // Runs only when the first pass found no IPv4 address, and stops at the first IPv6 one because
    // pick is then set.
    for (const addrinfo* a = list; !pick && a; a = a->ai_next)
        if (a->ai_family == AF_INET6) pick = a;
    if (pick) {
        std::memcpy(&out.storage, pick->ai_addr, pick->ai_addrlen);
        out.length = static_cast<socklen_t>(pick->ai_addrlen);
        out.family = pick->ai_family;
    }
    ::freeaddrinfo(list);
    return pick != nullptr;
}

// Any family other than AF_INET is written as IPv6, so the address must have been filled by
// parseLiteral or resolve first.
void setPort(Address& a, uint16_t port) {
    if (a.family == AF_INET) reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
    else reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
}

std::string addressText(const Address& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, buf, sizeof buf);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, buf, sizeof buf);
    return buf;
}

// Reads until nothing is left. The loop ends only on an error or end of data, so the descriptor
// must be non-blocking.
void drain(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

// Waits until the socket is ready or the query is aborted. False on abort.
bool waitFor(Engine& e, int fd, int abortFd, short events) {
    for (;;) {
        if (e.abortRequested.load()) return false;
        pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        // There is no time limit here: a silent server keeps the worker waiting until an abort
        // writes to abortFd.
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) || e.abortRequested.load()) return false;
        // Error and hang-up events count as ready too; the caller's recv or getsockopt then
        // reports what happened.
        if (p[0].revents) return true;
    }
}

// The exchange hands the descriptor to one caller only, so the worker and abortQuery cannot both
// close it.
void closeQuerySocket(Engine& e) {
    int fd = e.querySocket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The stage is stored before the signal so that a woken thread finds the new value.
void signalStage(Engine& e, uint32_t stage) {
    setStage(e, stage);
    e.wakeEvent.signal();
}

// Zero is skipped because a reply with an empty originate field would match it in judgeReply.
uint64_t randomNonce() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t v = 0;
    while (v == 0) v = gen();
    return v;
}

// TCP: four bytes, in as many pieces as the server likes, within 101 calls.
bool receiveTime(Engine& e, int fd, int abortFd, unsigned char* buf) {
    size_t have = 0;
    for (int calls = 1; calls <= 101; ++calls) {
        if (!waitFor(e, fd, abortFd, POLLIN)) return false;
        // Asks only for the missing bytes, so buf cannot overflow: with three bytes in, at most
        // one more is read.
        ssize_t r = ::recv(fd, buf + have, 4 - have, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        have += static_cast<size_t>(r);
        if (have == 4) return true;
        if (e.abortRequested.load()) return false;
    }
    return false;
}

enum class Reply { Accepted, Dropped, KissOfDeath };

// Judges one datagram whole by the safe-client rules.
Reply judgeReply(const unsigned char* d, ssize_t size, uint64_t nonce) {
    if (size != 48) return Reply::Dropped;
    // The server echoes the request's transmit field (bytes 40 to 47) here, which ties the reply
    // to our nonce.
    uint64_t originate = (uint64_t{be32(d + 24)} << 32) | be32(d + 28);
    if (originate != nonce) return Reply::Dropped;
    // The first byte packs leap, version and mode as 2, 3 and 3 bits: 0xDC gives leap 3, version
    // 3, mode 4 and is dropped for its leap.
    unsigned leap = d[0] >> 6, mode = d[0] & 7, stratum = d[1];
    if (mode != 4 || leap == 3) return Reply::Dropped;
    if (stratum == 0) return Reply::KissOfDeath;
    if (stratum > 15) return Reply::Dropped;
    // Only an entirely zero timestamp is dropped; zero seconds with a fraction pass here and fail
    // the query in queryWorker.
    if (be32(d + 40) == 0 && be32(d + 44) == 0) return Reply::Dropped;
    return Reply::Accepted;
}

}  // namespace

int startNetwork(Engine& e) {
    e.wsaStarted = 1;  // nothing to start on Linux
    return 0;
}

void stopNetwork(Engine& e) {
    if (!sget(e.settings.timeServerEnabled)) e.wsaStarted = 0;
}

// Returns 0 for the TCP count or 1 for SNTP. Any other setting leaves the choice to
// protocolToggle.
uint32_t effectiveProtocol(const Engine& e) {
    uint32_t p = sget(e.settings.protocol);
    if (p == 0 || p == 1) return p;
    return e.protocolToggle.load() ? 1 : 0;
}

// The flag is set before the write so that a woken worker sees it. This then waits for
// workerThread to clear, so calling it from the worker itself would never return.
void abortQuery(Engine& e) {
    e.abortRequested = 1;
    uint64_t one = 1;
    (void)!::write(e.abortFd, &one, sizeof one);
    while (e.workerThread.load()) ::usleep(2000);
    closeQuerySocket(e);
    stopNetwork(e);
}

void startQueryWorker(Engine& e) {
    std::lock_guard<std::mutex> g(e.workerStartMutex);
    while (e.workerThread.load()) ::usleep(2000);
    // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
    // program.
    if (e.workerHandle.joinable()) e.workerHandle.join();
    // Set before the thread exists, so an abort right after the start already waits for it.
    e.workerThread = 1;
    e.workerHandle = std::thread(queryWorker, std::ref(e));
}

void queryWorker(Engine& e) {
    uint32_t expected = 1;
    // Only a pending request (1) can be claimed (2); in any other state the worker leaves without
    // touching the results.
    if (!e.operationState.compare_exchange_strong(expected, 2)) {
        e.workerThread = 0;
        return;
    }
    const int abortFd = e.abortFd;
    // Removes wake-ups left by an earlier abort, which would end the first waitFor at once. An
    // abort made just before this still counts through abortRequested.
    drain(abortFd);
    e.queryFailed = 0;
    e.serverSeconds = 0;
    e.timeoutCount = syncTimeoutOf(e.settings) * 10;
    signalStage(e, 1);

    const uint32_t protocol = effectiveProtocol(e);
    // With an implausible local clock the query is forced to TCP, whatever protocol was chosen.
    if (!isPlausibleClock(e.platform->systemTime())) e.force868 = 1;
    bool failed = startNetwork(e) != 0;
    uint32_t startTick = 0;
    if (!failed) {
        signalStage(e, 2);
        startTick = e.platform->tickCount();
    }
    const bool tcp = protocol == 0 || e.force868.load();

    Address addr;
    if (!failed) {
        uint32_t source = sget(e.settings.serverSource);
        if (source == 1 || source == 2) {
            std::string manual = source == 1 ? fieldText(e.settings.manualServerA, 32)
                                             : fieldText(e.settings.manualServerB, 32);
            e.shownServer.set(manual);
            failed = !parseLiteral(manual, addr, false);  // never looked up as a name
        } else {
            std::string name = e.shownServer.get();
            failed = !parseLiteral(name, addr, true) && !resolve(name, addr);
        }
        if (!failed) {
            setPort(addr, tcp ? e.timePort : e.sntpPort);
            e.shownServerIp.set(addressText(addr));
        }
    }
    int fd = -1;
    if (!failed) {
        fd = ::socket(addr.family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        failed = fd < 0;
        if (fd >= 0) e.querySocket = fd;
    }
    if (!failed) {
        signalStage(e, 3);
        // For UDP this only fixes the peer: the kernel then filters out other senders and can
        // report a closed port through recv.
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr.storage), addr.length);
        if (rc != 0 && errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof err;
            // The socket also turns writable when the connection fails, so SO_ERROR decides.
            rc = waitFor(e, fd, abortFd, POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                     ? 0
                     : -1;
        }
        failed = rc != 0;
    }
    if (!failed) signalStage(e, 4);
    if (!failed && tcp) {
        unsigned char buf[4];
        failed = !receiveTime(e, fd, abortFd, buf);
        uint32_t seconds = failed ? 0 : be32(buf);
        if (!failed && seconds == 0) failed = true;
        if (!failed) {
            signalStage(e, 5);
            e.replyTick = e.platform->tickCount();
            e.serverSeconds = seconds;
            e.responseMs = e.platform->tickCount() - startTick;
        }
    } else if (!failed) {
        e.serverClockValid = 0;
        unsigned char request[48] = {0x1B};
        uint64_t nonce = randomNonce();
        for (int i = 0; i < 8; ++i) request[40 + i] = static_cast<unsigned char>(nonce >> (56 - 8 * i));
        FileTime t1 = e.platform->systemTime();  // as close to the send as possible
        (void)::send(fd, request, sizeof request, MSG_NOSIGNAL);
        unsigned char reply[64];
        bool accepted = false;
        // Dropped datagrams and interrupted calls use up the 101 tries too, so a stream of junk
        // cannot hold the worker forever.
        for (int calls = 1; calls <= 101 && !failed && !accepted; ++calls) {
            if (!waitFor(e, fd, abortFd, POLLIN)) {
                failed = true;
                break;
            }
            // MSG_TRUNC returns the datagram's full length even beyond the buffer, so an oversized
            // one fails the 48-byte test instead of passing as cut.
            ssize_t r = ::recv(fd, reply, sizeof reply, MSG_TRUNC);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r < 0) {  // for example the port is closed (ICMP)
                failed = true;
                break;
            }
            Reply verdict = judgeReply(reply, r, nonce);
            if (verdict == Reply::KissOfDeath) failed = true;
            accepted = verdict == Reply::Accepted;
        }
        if (!accepted) failed = true;
        if (!failed) {
            // Read before anything is signalled, so the time spent waking others does not enter
            // the offset.
            FileTime t4 = e.platform->systemTime();
            signalStage(e, 5);
            e.replyTick = e.platform->tickCount();
            e.responseMs = e.replyTick.load() - startTick;
            uint32_t txSec = be32(reply + 40), txFrac = be32(reply + 44);
            uint32_t rxSec = be32(reply + 32), rxFrac = be32(reply + 36);
            e.serverSeconds = txSec;
            if (txSec == 0) {
                failed = true;
            } else {
                FileTime t3 = fileTimeFromNtp(txSec, txFrac), t2 = fileTimeFromNtp(rxSec, rxFrac);
                // With a server 1 s ahead and 20 ms each way, t2 - t1 is 1.02 s and t3 - t4 is
                // 0.98 s; half the sum is 10,000,000 units, stored times 429 as 4,290,000,000.
                e.sntpOffset = sntpOffsetFrom(t1, t2, t3, t4);
            }
        }
    }
    closeQuerySocket(e);
    stopNetwork(e);
    if (!failed && sget(e.settings.rangeEnabled) &&
        !inDateRange(e.serverSeconds, rangeLow(e.settings), rangeHigh(e.settings)))
        failed = true;
    expected = 2;
    // Goes back to 1 only if the state is still 2, so a change made by another thread meanwhile is
    // kept.
    e.operationState.compare_exchange_strong(expected, 1);
    if (failed || e.abortRequested.load()) {
        e.queryFailed = 1;
        e.wakeEvent.signal();
    } else {
        signalStage(e, 6);
    }
    // Must stay last: abortQuery and startQueryWorker go on as soon as this clears.
    e.workerThread = 0;
}

}  // namespace pendulark
