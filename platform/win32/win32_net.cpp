/*
 * Carries the program's network traffic over Winsock: look-ups, connecting, sending and receiving,
 * with waits that an abort signal can end. Sockets from openSocket are non-blocking, so connecting
 * and receiving wait through SocketEvents, which watches the abort event beside the socket. The
 * blocking system look-up runs on a detached thread that shares a job with resolve. Packet times
 * are read from the system clock after the receive. resolve and openSocket start Winsock
 * themselves; the other calls need a socket that is already open.
 */
#include "platform/win32/win32_net.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <algorithm>

#include "platform/win32/wide.h"

namespace pendulark {

// The static is set once, even when several threads arrive together. A failed start is remembered
// too and not tried again.
bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The handles on Win32: a socket is its SOCKET, the abort signal a manual-reset
// event that the waits take beside the socket's.
void Socket::close() {
    if (handle_ == none) return;
    ::closesocket(static_cast<SOCKET>(handle_));
    // Makes a second close do nothing; otherwise it could close a new socket that got the same
    // number.
    handle_ = none;
}

// Manual reset, so that a raised signal stays raised for every wait until clear. Without an event
// the handle is -1, and only event_ carries the state.
AbortSignal::AbortSignal() {
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle_ = h ? reinterpret_cast<intptr_t>(h) : -1;
}

// Takes the handle over: the destructor closes it, so the giver must not.
AbortSignal::AbortSignal(Adopted, intptr_t handle) : handle_(handle) {}

AbortSignal::~AbortSignal() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AbortSignal::raise() {
    // The lock keeps the Win32 event and event_ in step: a raise and a clear at the same moment
    // cannot leave one set and the other not.
    std::lock_guard<std::mutex> g(mutex_);
    if (handle_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(handle_));
    event_.signal();
}

void AbortSignal::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    if (handle_ != -1) ::ResetEvent(reinterpret_cast<HANDLE>(handle_));
    event_.reset();
}

bool AbortSignal::raised() { return event_.isSet(); }

int64_t Net::realtimeNs() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    // FILETIME counts units of 100 ns since 1601. Five units past the 1970 mark give 5 * 100 = 500
    // ns.
    const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr uint64_t unixEpoch = 116444736000000000ull;  // 1970 in FILETIME units
    return static_cast<int64_t>(units - unixEpoch) * 100;
}

const char* stampSourceName(StampSource s) {
    switch (s) {
        case StampSource::kernelNs: return "SO_TIMESTAMP";
        case StampSource::timestamping: return "SIO_TIMESTAMPING";
        case StampSource::user: break;
    }
    // Also the answer for a value outside the enum.
    return "user";
}

namespace {
uint64_t monotonicNowMs() {
    LARGE_INTEGER f, now;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&now);
    // Whole seconds and the rest are scaled apart, so that multiplying the full counter by 1000
    // cannot overflow. With f = 10000000 and now = 25000005 it is 2 * 1000 + 5000005 * 1000 /
    // 10000000 = 2500.
    return static_cast<uint64_t>(now.QuadPart / f.QuadPart * 1000 + now.QuadPart % f.QuadPart * 1000 / f.QuadPart);
}
}  // namespace

// Ties the chosen network events to an event object, which also makes the socket non-blocking. A
// socket has one such tie at a time: a second SocketEvents on it replaces the first.
SocketEvents::SocketEvents(SOCKET s, long events) : s_(s), ready_(::WSACreateEvent()), selected_(false) {
    if (ready_ != WSA_INVALID_EVENT) selected_ = ::WSAEventSelect(s, ready_, events) == 0;
}

SocketEvents::~SocketEvents() {
    // The tie is undone before the event is closed, so that the socket does not refer to a closed
    // handle.
    if (selected_) ::WSAEventSelect(s_, nullptr, 0);
    if (ready_ != WSA_INVALID_EVENT) ::WSACloseEvent(ready_);
}

// Waits for the socket, the abort event or the time limit; a negative limit waits for ever. An
// abort of null is allowed and left out of the wait.
SocketWait SocketEvents::wait(HANDLE abort, int timeoutMs) {
    SocketWait w;
    if (!selected_) return w;
    HANDLE both[2] = {ready_, abort};
    // A timed wait may end up to a clock tick early: it goes on until the time has passed.
    const uint64_t deadline = monotonicNowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    DWORD r;
    for (;;) {
        const uint64_t now = monotonicNowMs();
        // With a limit of 50, a wake-up after 49 ms leaves 1 and waits again; only a timeout with
        // nothing left ends the loop.
        const DWORD left = timeoutMs < 0 ? INFINITE : now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        r = ::WaitForMultipleObjects(abort ? 2 : 1, both, FALSE, left);
        if (r != WAIT_TIMEOUT || left == 0) break;
    }
    // An abort wins over data that came at the same moment: the caller asked to stop.
    if (abort && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0)
        w.status = NetStatus::aborted;
    else if (r == WAIT_TIMEOUT)
        w.status = NetStatus::timedOut;
    else if (r == WAIT_OBJECT_0 && ::WSAEnumNetworkEvents(s_, ready_, &w.events) == 0)
        w.status = NetStatus::ok;
    return w;
}

SocketWait waitOnSocket(SOCKET s, long events, HANDLE abort, int timeoutMs) {
    SocketEvents e(s, events);
    return e.wait(abort, timeoutMs);
}

// select cannot take an event handle, so the abort signal is polled between slices of 10000
// microseconds, or 10 ms. The time is checked after a slice, so even a limit of 0 gives the socket
// one try.
NetStatus waitWritable(SOCKET s, HANDLE abort, int timeoutMs) {
    const uint64_t start = monotonicNowMs();
    for (;;) {
        if (abort && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) return NetStatus::aborted;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval slice{0, 10000};
        int n = ::select(0, nullptr, &writable, &failed, &slice);
        if (n < 0) return NetStatus::failed;
        if (n > 0) return FD_ISSET(s, &failed) ? NetStatus::failed : NetStatus::ok;
        if (timeoutMs >= 0 && monotonicNowMs() - start >= static_cast<uint64_t>(timeoutMs)) return NetStatus::timedOut;
    }
}

namespace {
std::atomic<int> lookUpsRunning{0};

// Shared by resolve and its thread, each with its own shared_ptr: whichever ends last frees it. So
// resolve can return on an abort while the look-up is still running.
struct LookUpJob {
    std::mutex m;
    NetStatus status = NetStatus::lookUpFailed;
    NetAddress address;
    win32::Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

void lookUpThread(const std::shared_ptr<LookUpJob>& job, WinNet::LookUp fn, const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = fn(name.c_str(), &hints, &list);
    NetStatus status = NetStatus::lookUpFailed;
    NetAddress picked;
    if (rc == 0) {
        const addrinfo* pick = nullptr;
        // Two passes prefer IPv4 whatever the order of the list: for an IPv6 entry followed by an
        // IPv4 one, the second is picked.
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
    } else if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA || rc == EAI_NONAME) {
        status = NetStatus::notFound;
    }
    if (list) ::freeaddrinfo(list);
    {
        // The result is stored before the event is set, so whoever wakes on it finds the finished
        // answer.
        std::lock_guard<std::mutex> g(job->m);
        job->status = status;
        job->address = picked;
    }
    ::SetEvent(job->done.get());
    --lookUpsRunning;
}

NetStatus fromError(int err, bool datagram) {
    // A port unreachable on a datagram socket: Windows says WSAECONNRESET, Wine
    // WSAECONNREFUSED.
    if (err == WSAECONNREFUSED || (datagram && err == WSAECONNRESET)) return NetStatus::refused;
    return NetStatus::failed;
}

// A failed query counts as a stream.
bool isDatagram(SOCKET s) {
    int type = 0;
    int len = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 && type == SOCK_DGRAM;
}

uint64_t preciseNow() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
}  // namespace

int WinNet::systemLookUp(const char* name, const addrinfo* hints, addrinfo** result) {
    // No service name is given, so the port in the addresses comes back as zero.
    return ::getaddrinfo(name, nullptr, hints, result);
}

int WinNet::pendingLookUps() { return lookUpsRunning.load(); }

// Runs the look-up on its own thread, because getaddrinfo cannot be interrupted. out is written
// only on ok.
NetStatus WinNet::resolve(const std::string& name, NetAddress& out, const AbortSignal& abort) {
    if (name.empty()) return NetStatus::notFound;
    if (!startWinsock()) return NetStatus::failed;
    // Abandoned look-ups run on and still count, so repeated aborts against a slow name server do
    // not pile up threads without end.
    if (lookUpsRunning.load() >= maxPendingLookUps) return NetStatus::lookUpFailed;
    auto job = std::make_shared<LookUpJob>();
    if (!job->done) return NetStatus::failed;
    // Counted before the thread starts, as the thread takes itself off at its end; if it cannot
    // start, the catch takes it back.
    ++lookUpsRunning;
    try {
        std::thread(lookUpThread, job, lookUp, name).detach();
    } catch (const std::system_error&) {
        --lookUpsRunning;
        return NetStatus::failed;
    }
    HANDLE both[2] = {job->done.get(), eventHandleOf(abort)};
    DWORD r = ::WaitForMultipleObjects(both[1] ? 2 : 1, both, FALSE, INFINITE);
    // An abort wins over an answer that came at the same moment; the answer is dropped.
    if (both[1] && ::WaitForSingleObject(both[1], 0) == WAIT_OBJECT_0) return NetStatus::aborted;
    if (r != WAIT_OBJECT_0) return NetStatus::failed;
    std::lock_guard<std::mutex> g(job->m);
    if (job->status == NetStatus::ok) out = job->address;
    return job->status;
}

Socket WinNet::openSocket(int family, bool stream) {
    if (!startWinsock()) return Socket();
    // No handle inheritance: a started program must not keep the socket.
    SOCKET s = ::WSASocketW(family, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return Socket();
    u_long on = 1;
    if (::ioctlsocket(s, FIONBIO, &on) != 0) {
        ::closesocket(s);
        return Socket();
    }
    return socketOf(s);
}

NetStatus WinNet::connect(Socket& sock, const NetAddress& to, const AbortSignal& abort) {
    const SOCKET s = socketHandleOf(sock);
    // Set up before the connect call, so that a result that comes at once is not missed.
    SocketEvents connected(s, FD_CONNECT);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to.storage), static_cast<int>(to.length)) == 0)
        return NetStatus::ok;
    const int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return fromError(err, false);
    // No time limit here: the wait ends with the connection's outcome, an abort or a failure.
    SocketWait w = connected.wait(eventHandleOf(abort), -1);
    if (w.status != NetStatus::ok) return w.status;
    if (!(w.events.lNetworkEvents & FD_CONNECT)) return NetStatus::failed;
    // FD_CONNECT comes for failures too; the error code tells which it was.
    const int result = w.events.iErrorCode[FD_CONNECT_BIT];
    return result == 0 ? NetStatus::ok : fromError(result, false);
}

NetStatus WinNet::send(Socket& sock, const void* data, size_t size) {
    const SOCKET s = socketHandleOf(sock);
    // send takes its length as an int, and a larger size would be cut by the cast.
    if (size > INT32_MAX) return NetStatus::failed;
    int n = ::send(s, static_cast<const char*>(data), static_cast<int>(size), 0);
    return n == static_cast<int>(size) ? NetStatus::ok : fromError(::WSAGetLastError(), isDatagram(s));
}

NetStatus WinNet::receive(Socket& sock, void* buf, size_t capacity, size_t& size, const AbortSignal& abort,
                          int timeoutMs) {
    PacketStamp ignored;
    return receiveStamped(sock, buf, capacity, size, ignored, abort, timeoutMs);
}

// No stamps from the system are switched on: receiveStamped reads the clock itself, and
// sendStamped hands back an empty stamp.
StampSource WinNet::enablePacketStamps(Socket&) { return StampSource::user; }

NetStatus WinNet::sendStamped(Socket& s, const void* data, size_t size, PacketStamp& stamp) {
    stamp = PacketStamp{};
    return send(s, data, size);
}

NetStatus WinNet::receiveStamped(Socket& sock, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                                 const AbortSignal& abort, int timeoutMs) {
    const SOCKET s = socketHandleOf(sock);
    const bool datagram = isDatagram(s);
    size = 0;
    stamp = PacketStamp{};
    // A datagram is taken whole into room for the largest, so that its full length
    // is known even when the caller's buffer is smaller (Winsock reports only that
    // it was cut).
    std::unique_ptr<char[]> whole;
    if (datagram) whole.reset(new char[65536]);
    // A refusal that came for an earlier datagram is taken before any wait: Wine
    // reports it to a receive call only, without signalling the socket.
    bool tryFirst = datagram;
    for (;;) {
        if (!tryFirst) {
            // A datagram socket has no close to wait for (Wine signals one anyway, at once).
            SocketWait w = waitOnSocket(s, datagram ? FD_READ : FD_READ | FD_CLOSE, eventHandleOf(abort), timeoutMs);
            if (w.status != NetStatus::ok) return w.status;
        }
        tryFirst = false;
        int r = datagram ? ::recv(s, whole.get(), 65536, 0)
                         : ::recv(s, static_cast<char*>(buf), static_cast<int>(std::min<size_t>(capacity, INT32_MAX)), 0);
        // Read straight after the receive, so that the copying below does not add to the packet's
        // time.
        const uint64_t now = preciseNow();
        if (r < 0) {
            const int err = ::WSAGetLastError();
            // Nothing was there, either on the first try or after a wake-up without data. The next
            // round waits, with the full time limit again.
            if (err == WSAEWOULDBLOCK) continue;
            return fromError(err, datagram);
        }
        // On a stream 0 bytes mean that the peer has closed; an empty datagram is a valid packet
        // and goes on.
        if (r == 0 && !datagram) return NetStatus::closed;
        size = static_cast<size_t>(r);
        // A datagram of 1500 bytes with a capacity of 512 copies 512 and reports 1500, so the
        // caller must compare size with its capacity before it reads.
        if (datagram) std::memcpy(buf, whole.get(), std::min(size, capacity));
        stamp.source = StampSource::user;
        stamp.realtimeNs = static_cast<int64_t>(now - 116444736000000000ull) * 100;
        return NetStatus::ok;
    }
}

// Created at the first call and shared by all callers from then on.
Net& realNet() {
    static WinNet net;
    return net;
}

}  // namespace pendulark
