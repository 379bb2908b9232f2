/*
 * Carries a query over the network: look-up, connect, send, receive and the time stamps of
 * packets. The steps that may have to wait go through waitFor, which polls the awaited descriptor
 * beside the abort signal, so raising the signal ends them. A running getaddrinfo cannot be
 * interrupted, so resolve gives it to a detached thread and waits on an eventfd for the answer in
 * a shared job. Sockets are opened non-blocking, which connect needs to be abortable.
 * enablePacketStamps has to run before packets arrive for receiveStamped to find kernel stamps;
 * otherwise it uses its own clock reading.
 */
#include "platform/linux/linux_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <linux/net_tstamp.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <ctime>
#include <unistd.h>

namespace pendulark {

namespace {
// resolve adds one before it starts a thread and the thread takes it off as its last step, so
// threads whose caller has gone still count.
std::atomic<int> lookUpsRunning{0};

// What one look-up thread hands back. Shared, so that a caller that stopped
// waiting can go while the thread finishes on its own and drops its answer.
struct LookUpJob {
    // Guards status and address. doneFd needs no lock: it is set before the thread starts and not
    // changed after that.
    std::mutex m;
    NetStatus status = NetStatus::lookUpFailed;
    NetAddress address;
    int doneFd = -1;
    // Runs when the last owner lets go, be it caller or thread, so the thread's write cannot land
    // on a descriptor number that was closed and given out again.
    ~LookUpJob() {
        if (doneFd >= 0) ::close(doneFd);
    }
};

void lookUpThread(const std::shared_ptr<LookUpJob>& job, LinuxNet::LookUp fn, const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists an address once for each type; with one it comes
    // once.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = fn(name.c_str(), &hints, &list);
    NetStatus status = NetStatus::lookUpFailed;
    NetAddress picked;
    if (rc == 0) {
        const addrinfo* pick = nullptr;
        for (const addrinfo* a = list; a && !pick; a = a->ai_next)
            if (a->ai_family == AF_INET) pick = a;
        for (const addrinfo* a = list; a && !pick; a = a->ai_next)
            if (a->ai_family == AF_INET6) pick = a;
        if (pick && pick->ai_addrlen <= sizeof picked.storage) {
            std::memcpy(&picked.storage, pick->ai_addr, pick->ai_addrlen);
            picked.length = static_cast<uint32_t>(pick->ai_addrlen);
            picked.family = pick->ai_family;
            status = NetStatus::ok;
        } else {
            status = NetStatus::notFound;
        }
    } else if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
        status = NetStatus::notFound;
    }
    if (list) ::freeaddrinfo(list);
    {
        std::lock_guard<std::mutex> g(job->m);
        job->status = status;
        job->address = picked;
    }
    // Signalled only after the answer is stored, because resolve reads the job as soon as this
    // wakes it.
    uint64_t one = 1;
    (void)!::write(job->doneFd, &one, sizeof one);
    --lookUpsRunning;
}

// Waits until fd has one of events, abortFd is readable, or timeoutMs passes.
NetStatus waitFor(int fd, short events, int abortFd, int timeoutMs) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        // Without an abort descriptor only the first entry is polled. A timeoutMs of -1 waits
        // without limit.
        int n = ::poll(p, abortFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return NetStatus::failed;
        // Tested before the descriptor itself, so an abort wins over data that is ready too.
        if (abortFd >= 0 && (p[1].revents & POLLIN)) return NetStatus::aborted;
        if (n == 0) return NetStatus::timedOut;
        // poll also reports POLLERR and POLLHUP unasked. They count as ready, and the caller's
        // next call on the socket fetches the actual error.
        if (p[0].revents) return NetStatus::ok;
    }
}

NetStatus fromErrno(int err) {
    return err == ECONNREFUSED ? NetStatus::refused : NetStatus::failed;
}
}  // namespace

int LinuxNet::systemLookUp(const char* name, const addrinfo* hints, addrinfo** result) {
    return ::getaddrinfo(name, nullptr, hints, result);
}

int LinuxNet::pendingLookUps() { return lookUpsRunning.load(); }

NetStatus LinuxNet::resolve(const std::string& name, NetAddress& out, const AbortSignal& abort) {
    if (name.empty()) return NetStatus::notFound;
    if (lookUpsRunning.load() >= maxPendingLookUps) return NetStatus::lookUpFailed;
    auto job = std::make_shared<LookUpJob>();
    job->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job->doneFd < 0) return NetStatus::failed;
    // Counted before the thread exists, since a quick thread could otherwise take its one off
    // first; the catch below undoes it when no thread was started.
    ++lookUpsRunning;
    try {
        std::thread(lookUpThread, job, lookUp, name).detach();
    } catch (const std::system_error&) {
        --lookUpsRunning;
        return NetStatus::failed;
    }
    NetStatus waited = waitFor(job->doneFd, POLLIN, descriptorOf(abort), -1);
    if (waited != NetStatus::ok) return waited;  // the thread's answer is dropped
    std::lock_guard<std::mutex> g(job->m);
    // out is written on success alone and keeps its old value in the other cases.
    if (job->status == NetStatus::ok) out = job->address;
    return job->status;
}

Socket LinuxNet::openSocket(int family, bool stream) {
    return socketOf(::socket(family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

NetStatus LinuxNet::connect(Socket& s, const NetAddress& to, const AbortSignal& abort) {
    const int fd = descriptorOf(s);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0) return NetStatus::ok;
    // EINPROGRESS means the connection is being made in the background; any other error is final.
    if (errno != EINPROGRESS) return fromErrno(errno);
    NetStatus waited = waitFor(fd, POLLOUT, descriptorOf(abort), -1);
    if (waited != NetStatus::ok) return waited;
    // Writable only says that the attempt has ended. Whether it succeeded is in SO_ERROR, where 0
    // means connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return NetStatus::failed;
    return err == 0 ? NetStatus::ok : fromErrno(err);
}

NetStatus LinuxNet::send(Socket& s, const void* data, size_t size) {
    return ::send(descriptorOf(s), data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? NetStatus::ok : fromErrno(errno);
}

NetStatus LinuxNet::receive(Socket& s, void* buf, size_t capacity, size_t& size, const AbortSignal& abort,
                            int timeoutMs) {
    const int fd = descriptorOf(s), abortFd = descriptorOf(abort);
    size = 0;
    int type = 0;
    socklen_t len = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    // On a datagram socket MSG_TRUNC reports the whole length; on a stream it would discard.
    const int flags = type == SOCK_DGRAM ? MSG_TRUNC : 0;
    for (;;) {
        NetStatus waited = waitFor(fd, POLLIN, abortFd, timeoutMs);
        if (waited != NetStatus::ok) return waited;
        ssize_t r = ::recv(fd, buf, capacity, flags);
        // A datagram that poll announced can still be dropped, for a bad checksum for instance, so
        // EAGAIN goes back to waiting.
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) return fromErrno(errno);
        // Zero bytes on a stream mean the peer closed it, but on a datagram socket they are an
        // empty packet, passed on as ok with size 0.
        if (r == 0 && type != SOCK_DGRAM) return NetStatus::closed;
        // For a datagram this can exceed capacity: 100 bytes received into a buffer of 48 give
        // size 100, with only 48 of them in buf.
        size = static_cast<size_t>(r);
        return NetStatus::ok;
    }
}

int64_t Net::realtimeNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

const char* stampSourceName(StampSource s) {
    switch (s) {
        case StampSource::kernelNs: return "SO_TIMESTAMPNS";
        case StampSource::timestamping: return "SO_TIMESTAMPING";
        case StampSource::user: break;
    }
    return "user";
}

int LinuxNet::systemSetOption(int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
}

StampSource LinuxNet::enablePacketStamps(Socket& s) {
    const int fd = descriptorOf(s);
    // Arrival only. A server's transmit time is its own reading before its send, so
    // ours of the request is the reading before our send (sendStamped): the two send
    // paths then cancel, where the kernel's stamp of the request leaving would leave
    // the server's path in the offset, half of it as a bias.
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    // The option that was accepted decides the kind of control message kernelStamp will meet. If
    // both are refused, receiveStamped reads the clock itself.
    if (setOption(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0) return StampSource::timestamping;
    const int on = 1;
    if (setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0) return StampSource::kernelNs;
    return StampSource::user;
}

namespace {
int64_t nsOf(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t realtimeNowNs() { return Net::realtimeNs(); }

// The arrival stamp among the control messages, if the kernel put one there.
bool kernelStamp(msghdr& m, PacketStamp& stamp) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        timespec ts[3] = {};
        // The length is checked before the copy. This message carries three timespecs, of which
        // the first is the software stamp.
        if (c->cmsg_type == SCM_TIMESTAMPING && c->cmsg_len >= CMSG_LEN(sizeof ts)) {
            std::memcpy(ts, CMSG_DATA(c), sizeof ts);
            if (ts[0].tv_sec == 0 && ts[0].tv_nsec == 0) continue;  // no software stamp
            stamp.source = StampSource::timestamping;
        } else if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof ts[0])) {
            std::memcpy(ts, CMSG_DATA(c), sizeof ts[0]);
            stamp.source = StampSource::kernelNs;
        } else {
            continue;
        }
        stamp.realtimeNs = nsOf(ts[0]);
        return true;
    }
    return false;
}
// One receive call's message with room for its control messages.
struct Message {
    iovec io;
    // Aligned because the CMSG macros read cmsghdr structures straight out of these bytes.
    alignas(cmsghdr) unsigned char control[256];
    msghdr m{};
    Message(void* buf, size_t capacity) : io{buf, capacity} {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
    // m points into io and control of the same object, so a copy would still point at the
    // original's.
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};
}  // namespace

NetStatus LinuxNet::sendStamped(Socket& s, const void* data, size_t size, PacketStamp& stamp) {
    stamp = PacketStamp{};
    const int64_t before = realtimeNowNs();
    NetStatus sent = send(s, data, size);
    if (sent != NetStatus::ok) return sent;
    stamp.realtimeNs = before;
    // How long the send call took, measured from the stamp; a failed send leaves the stamp at its
    // defaults.
    stamp.ageNs = realtimeNowNs() - before;
    return NetStatus::ok;
}

NetStatus LinuxNet::receiveStamped(Socket& s, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                                   const AbortSignal& abort, int timeoutMs) {
    const int fd = descriptorOf(s), abortFd = descriptorOf(abort);
    size = 0;
    stamp = PacketStamp{};
    for (;;) {
        NetStatus waited = waitFor(fd, POLLIN, abortFd, timeoutMs);
        if (waited != NetStatus::ok) return waited;
        // Built anew on each pass, because recvmsg overwrites the control length with what it
        // received.
        Message msg(buf, capacity);
        ssize_t r = ::recvmsg(fd, &msg.m, MSG_TRUNC);
        const int64_t now = realtimeNowNs();
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r < 0) return fromErrno(errno);
        size = static_cast<size_t>(r);
        if (kernelStamp(msg.m, stamp)) {
            // The time the packet waited in the kernel: stamped at 1000 and read at 1500 gives
            // 500. If the clock was set back in between, the age is 0 rather than negative.
            stamp.ageNs = now > stamp.realtimeNs ? now - stamp.realtimeNs : 0;
        } else {
            stamp.source = StampSource::user;
            stamp.realtimeNs = now;
        }
        return NetStatus::ok;
    }
}

Net& realNet() {
    static LinuxNet net;
    return net;
}

}  // namespace pendulark
