#include "system/timeserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/engine.h"
#include "config/files.h"
#include "config/log.h"
#include "sync/controller.h"
#include "sync/query.h"
#include "timeproto/timescale.h"

namespace pendulark {

namespace {
// Waits up to ms for the stop request; true when it came.
bool stopRequested(int stopFd, int ms) {
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::string clientName(const sockaddr_in& client) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&client), sizeof client, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) == 0)
        return blankControls(host);  // the name comes from outside: one event, one line
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &client.sin_addr, dotted, sizeof dotted);
    return dotted;
}

void timeServerThread(Engine& e, int stopFd) {
    Settings& s = e.settings;
    int fd = startNetwork(e) == 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        e.serverSocket = fd;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(e.timeServerPort);
        ::inet_pton(AF_INET, e.timeServerAddress.c_str(), &any.sin_addr);
        bool bound = false;
        while (sget(s.timeServerEnabled)) {
            // Without a bind, listen would pick a random port: a taken port is retried.
            if (!bound) bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            if (!bound || ::listen(fd, 128) != 0) {
                if (stopRequested(stopFd, 500)) break;
                continue;
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) break;
            sockaddr_in client{};
            socklen_t len = sizeof client;
            int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
            if (c < 0) continue;
            uint32_t secs = htonl(secondsFromFileTime(e.platform->systemTime()));
            (void)::send(c, &secs, 4, MSG_NOSIGNAL);
            ::close(c);
            std::string text = e.text(110);
            bool stopping = false;
            while (e.operationState.load() != 0 && !(stopping = stopRequested(stopFd, 500))) {
            }
            if (stopping) break;
            e.shownServer.set(clientName(client));
            text += e.shownServer.get();
            if (!e.serviceMode.load()) {
                e.messageHold = 40;
                showStatus(e, text);
            }
            if (sget(s.logServer) && !sget(s.noLog)) writeLogLineWithServer(e, e.text(110));
        }
        e.serverSocket = -1;
        ::close(fd);
    }
    if (e.operationState.load() == 0) stopNetwork(e);
    e.timeServerRunning = false;
}
}  // namespace

void startTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServerMutex);
    sset(e.settings.timeServerEnabled, 1u);
    if (e.timeServerRunning.load()) return;  // at most one
    if (e.timeServerHandle.joinable()) e.timeServerHandle.join();
    if (e.serverStopFd >= 0) ::close(e.serverStopFd);
    e.serverStopFd = ::eventfd(0, EFD_CLOEXEC);
    e.timeServerRunning = true;
    e.timeServerHandle = std::thread(timeServerThread, std::ref(e), e.serverStopFd);
}

void stopTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServerMutex);
    if (!sget(e.settings.timeServerEnabled) || e.serverStopFd < 0) return;
    uint64_t one = 1;
    (void)!::write(e.serverStopFd, &one, sizeof one);
}

void joinTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServerMutex);
    if (e.timeServerHandle.joinable()) e.timeServerHandle.join();
}

}  // namespace pendulark
