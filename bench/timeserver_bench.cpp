// The internal TIME server: answers per second and p99 latency with 1, 8 and 64
// concurrent loopback clients, with logging off and with the default logging,
// with a resolver that answers and with one that never does, side by side with
// the internal time service of a stock inetd (xinetd) when it is installed.
//
// Usage: timeserver_bench [CONNECTIONS [ROUNDS]]   (defaults 50000, 3)
// It re-runs itself in a private user, network and mount namespace: only
// loopback exists there, /etc/resolv.conf is a private copy that names a
// resolver of its own on 127.0.0.3, and xinetd runs from a config in a
// temporary folder on 127.0.0.2. Nothing outside the namespace changes.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/resources.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "system/timeserver.h"

extern char** environ;

using namespace pendulark;
using clk = std::chrono::steady_clock;

namespace {

constexpr const char* serverAddress = "127.0.0.1";  // Pendulark
constexpr const char* inetdAddress = "127.0.0.2";   // xinetd
constexpr const char* resolverAddress = "127.0.0.3";
// No hosts entry: names come from the resolver. The dead-resolver case has clients
// of its own, so names kept from the normal case do not hide the dead resolver.
constexpr const char* clientAddress = "127.0.0.5";
constexpr const char* deadClientAddress = "127.0.0.6";
constexpr const char* xinetdPath = "/usr/sbin/xinetd";

in_addr addr(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a;
}

// One TIME query from the client address; its latency in ms, or -1.
double askOnce(const char* server, uint16_t port, const char* client = clientAddress) {
    auto t0 = clk::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = addr(client);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = addr(server);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t got = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        char buf[8];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != 4) return -1;
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

struct Figure {
    double rate = 0, p99 = 0;
    int failed = 0;
};

Figure measure(const char* server, uint16_t port, int clients, int total, const char* client) {
    std::atomic<int> left{total}, failed{0};
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    auto t0 = clk::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            while (left.fetch_sub(1) > 0) {
                double ms = askOnce(server, port, client);
                if (ms < 0) ++failed;
                else lat[static_cast<size_t>(c)].push_back(ms);
            }
        });
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Figure f;
    f.rate = static_cast<double>(all.size()) / secs;
    f.p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.failed = failed.load();
    return f;
}

bool waitUntilAnswering(const char* server, uint16_t port) {
    for (int i = 0; i < 300; ++i) {
        if (askOnce(server, port) >= 0) return true;
        ::usleep(10000);
    }
    return false;
}

// A resolver on loopback: answers every PTR question with one name, except the
// dead client's, which it reads and drops (a resolver that never answers).
class Resolver {
public:
    Resolver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr = addr(resolverAddress);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("resolver bind");
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Resolver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // The dead client's reverse name (6.0.0.127.in-addr.arpa) never gets an
            // answer, not even a late one for a retry.
            static const unsigned char deadName[] = {1, '6', 1, '0', 1, '0', 3, '1', '2', '7'};
            if (n < 12 || (n >= 22 && std::memcmp(q + 12, deadName, sizeof deadName) == 0)) continue;
            // Header, the question as asked, then one PTR record pointing at it.
            size_t end = 12;
            while (end < static_cast<size_t>(n) && q[end] != 0) end += q[end] + 1u;
            end += 5;  // the root label, type and class
            if (end > static_cast<size_t>(n)) continue;
            std::string r(reinterpret_cast<char*>(q), end);
            r[2] = static_cast<char>(0x81);  // reply, recursion desired
            r[3] = static_cast<char>(0x80);  // recursion available, no error
            r[6] = 0, r[7] = 1;              // one answer
            r[8] = r[9] = r[10] = r[11] = 0;
            static const char rdata[] = "\x06" "client" "\x05" "bench";
            r += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x3c\x00", 11);
            r += static_cast<char>(sizeof rdata);
            r += std::string(rdata, sizeof rdata);  // with the final zero label
            ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string writeTemp(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + name;
    FILE* f = std::fopen(path.c_str(), "w");
    if (f) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    return path;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// xinetd's internal time service on inetdAddress:37, without per-connection logging
// and without its connection-rate limit, so the comparison is with its best.
pid_t startInetd(const std::string& dir) {
    if (::access(xinetdPath, X_OK) != 0) return -1;
    std::string conf = writeTemp(dir, "xinetd.conf",
                                 "defaults\n{\n\tlog_type = FILE " + dir +
                                     "xinetd.log\n\tinstances = UNLIMITED\n\tper_source = UNLIMITED\n"
                                     "\tcps = 1000000 1\n}\n"
                                     "service time\n{\n\ttype = INTERNAL\n\tid = time-stream\n"
                                     "\tsocket_type = stream\n\tprotocol = tcp\n\tuser = root\n\twait = no\n"
                                     "\tbind = " +
                                     std::string(inetdAddress) + "\n\tport = 37\n}\n");
    pid_t pid = spawn({xinetdPath, "-dontfork", "-f", conf, "-pidfile", dir + "xinetd.pid"});
    if (pid > 0 && !waitUntilAnswering(inetdAddress, 37)) {
        std::fprintf(stderr, "xinetd does not answer; left out\n");
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

bool loopbackUp() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

int runInside(int total, int rounds) {
    if (!loopbackUp()) {
        std::perror("loopback");
        return 1;
    }
    char tmpl[] = "/tmp/pendulark-bench-XXXXXX";
    std::string dir = std::string(::mkdtemp(tmpl)) + "/";
    std::string resolv = writeTemp(dir, "resolv.conf", std::string("nameserver ") + resolverAddress + "\n");
    bool privateResolver = ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    if (!privateResolver) std::perror("private resolv.conf (the dead-resolver case is left out)");
    Resolver resolver;
    pid_t inetd = startInetd(dir);

    Engine e;
    e.programDir = e.dataDir = dir;
    parseStringTable(std::string(defaultStringsFile()), stringSlots, e.strings);
    e.service.hosted = 1;  // no window: with logging off a name goes nowhere
    e.timeServer.address = serverAddress;
    e.timeServer.port = 37;
    startTimeServer(e);
    if (!waitUntilAnswering(serverAddress, 37)) {
        std::fprintf(stderr, "the TIME server does not answer\n");
        return 1;
    }

    struct Case {
        const char* name;
        bool inetd;
        uint32_t logServer;
        bool dead;
    };
    std::vector<Case> cases = {{"xinetd", true, 0, false},
                               {"logging off", false, 0, false},
                               {"default logging", false, 1, false}};
    if (privateResolver) cases.push_back({"default, dead resolver", false, 1, true});
    const int clientCounts[] = {1, 8, 64};
    // cell (case, clients) -> figures of each round; rounds interleave the cases
    std::map<std::pair<size_t, int>, std::vector<Figure>> figures;
    for (int round = 0; round < rounds; ++round)
        for (int clients : clientCounts)
            for (size_t c = 0; c < cases.size(); ++c) {
                const Case& k = cases[c];
                if (k.inetd && inetd < 0) continue;
                sset(e.settings.logServer, k.logServer);
                ::usleep(300000);  // the last case's lines are written by now
                const char* from = k.dead ? deadClientAddress : clientAddress;
                Figure f = k.inetd ? measure(inetdAddress, 37, clients, total, from)
                                   : measure(serverAddress, 37, clients, total, from);
                figures[{c, clients}].push_back(f);
            }

    // Medians over the rounds; a ratio is taken within each round (the cases of a
    // round run back to back under the same load), then its median.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto ratios = [&](size_t c, size_t base, int clients) {
        std::vector<double> r;
        auto a = figures.find({c, clients});
        auto b = figures.find({base, clients});
        if (a == figures.end() || b == figures.end()) return r;
        for (size_t i = 0; i < a->second.size() && i < b->second.size(); ++i)
            if (b->second[i].rate > 0) r.push_back(a->second[i].rate / b->second[i].rate);
        return r;
    };
    std::printf("%d connections per cell, median of %d interleaved rounds; clients from %s (dead resolver: %s)\n",
                total, rounds, clientAddress, deadClientAddress);
    std::printf("%-24s %7s %12s %10s %8s %10s %10s\n", "server", "clients", "answers/s", "p99 ms", "failed",
                "x xinetd", "x normal");
    for (int clients : clientCounts)
        for (size_t c = 0; c < cases.size(); ++c) {
            auto it = figures.find({c, clients});
            if (it == figures.end()) continue;
            std::vector<double> rate, p99;
            int failed = 0;
            for (const Figure& f : it->second) {
                rate.push_back(f.rate);
                p99.push_back(f.p99);
                failed += f.failed;
            }
            auto show = [](std::vector<double> r, double (*m)(std::vector<double>)) {
                char buf[32] = "-";
                if (!r.empty()) std::snprintf(buf, sizeof buf, "%.2f", m(std::move(r)));
                return std::string(buf);
            };
            double (*med)(std::vector<double>) = median;
            std::string vsInetd = cases[c].inetd || inetd < 0 ? "-" : show(ratios(c, 0, clients), med);
            std::string vsNormal = cases[c].dead ? show(ratios(c, 2, clients), med) : "-";
            std::printf("%-24s %7d %12.0f %10.3f %8d %10s %10s\n", cases[c].name, clients, median(rate),
                        median(p99), failed, vsInetd.c_str(), vsNormal.c_str());
        }

    stopTimeServer(e);
    joinTimeServer(e);
    // What the lines looked like: the name from the loopback resolver, or the summary.
    if (FILE* log = std::fopen((dir + "dLog.txt").c_str(), "r")) {
        char line[512], named[512] = "-\n", unnamed[512] = "-\n", more[512] = "-\n";
        while (std::fgets(line, sizeof line, log)) {
            if (std::strstr(line, "client.bench")) std::strcpy(named, line);
            if (std::strstr(line, deadClientAddress)) std::strcpy(unnamed, line);
            if (std::strstr(line, " more")) std::strcpy(more, line);
        }
        std::fclose(log);
        std::printf("lines: %s       %s       %s", named, unnamed, more);
    }
    if (inetd > 0) {
        ::kill(inetd, SIGTERM);
        ::waitpid(inetd, nullptr, 0);
    }
    if (privateResolver) ::umount("/etc/resolv.conf");
    for (const char* f : {"dLog.txt", "dLogOld.txt", "resolv.conf", "xinetd.conf", "xinetd.log", "xinetd.pid"})
        ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    bool inside = argc > 1 && std::strcmp(argv[1], "--inside") == 0;
    int first = inside ? 2 : 1;
    int total = argc > first ? std::atoi(argv[first]) : 50000;
    int rounds = argc > first + 1 ? std::atoi(argv[first + 1]) : 3;
    if (total <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: timeserver_bench [CONNECTIONS [ROUNDS]]\n");
        return 2;
    }
    if (inside) return runInside(total, rounds);
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    pid_t pid = spawn({"/usr/bin/unshare", "-U", "-r", "-n", "-m", self, "--inside", std::to_string(total),
                       std::to_string(rounds)});
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) {
        std::fprintf(stderr, "cannot run unshare\n");
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
