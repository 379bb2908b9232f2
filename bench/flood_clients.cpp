// TIME clients as fast as a server answers them: flood_clients PORT SECONDS [THREADS].
// Each thread connects to 127.0.0.1:PORT, reads the answer and closes, until the
// time is up. Prints the clients answered and their rate.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: flood_clients PORT SECONDS [THREADS]\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<long> answered{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            while (std::chrono::steady_clock::now() < end) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                char buf[4];
                if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ::recv(fd, buf, 4, MSG_WAITALL) == 4)
                    ++answered;
                ::close(fd);
            }
        });
    for (auto& t : ts) t.join();
    std::printf("flood: %ld clients in %.1f s, %.0f/s\n", answered.load(), seconds, answered.load() / seconds);
    return 0;
}
