/*
 * Copies the built program and its TLS module into a temporary folder, then starts that copy under
 * a controlled environment. Both ways of starting share one environment builder and one spawn
 * helper. One hands back the process id at once; the other reads the program's two output pipes
 * until both close or the time limit passes, then reaps it.
 */
#include "e2e/harness.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "config/strings.h"

extern char** environ;

namespace pendulark::test {

ProgramFolder::ProgramFolder() {
    std::filesystem::copy_file(PENDULARK_BINARY, dir_.file("pendulark"));
    std::filesystem::permissions(dir_.file("pendulark"), std::filesystem::perms::owner_all);
    // The TLS back end beside it, as installed.
    std::filesystem::copy_file(PENDULARK_TLS_MODULE, dir_.file("pendulark-tls.so"));
}

Settings ProgramFolder::defaults() {
    TestEngine t;
    return t.e.settings;
}

void ProgramFolder::settings(const Settings& s) { writeFile(file("zIdod.dat"), settingsFileBytes(s)); }

void ProgramFolder::settings(void (*edit)(Settings&)) {
    Settings s = defaults();
    edit(s);
    settings(s);
}

namespace {
// Later steps win: the inherited variables come first, then the fixed ones, then extra. A test can
// thus set again what is erased here, such as NOTIFY_SOCKET.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra, const std::string& home) {
    std::map<std::string, std::string> env;
    for (char** p = environ; *p; ++p) {
        std::string kv = *p;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["XDG_CONFIG_HOME"] = home;  // never the real user's folders
    env["XDG_RUNTIME_DIR"] = home;
    env.erase("NOTIFY_SOCKET");
    env.erase("STATE_DIRECTORY");
    for (auto& [k, v] : extra) {
        // The marker is a single NUL byte, which no real environment value can hold, so it cannot
        // clash with a value, not even an empty one.
        if (v == unsetVariable) env.erase(k);
        else env[k] = v;
    }
    std::vector<std::string> out;
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd, int errFd) {
    // The pointer arrays borrow from the strings, which must outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // A negative descriptor leaves the stream inherited. The duplicates lose close-on-exec, so 1
    // and 2 stay open in the program while the pipe ends they came from close.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    pid_t pid = -1;
    posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}
}  // namespace

// The caller has to reap the process.
int ProgramFolder::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    return spawn(file("pendulark"), args, environmentWith(env, path()), -1, -1);
}

RunResult ProgramFolder::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       double limitSeconds) {
    int out[2], err[2];
    (void)!::pipe2(out, O_CLOEXEC);
    (void)!::pipe2(err, O_CLOEXEC);
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = spawn(file("pendulark"), args, environmentWith(env, path()), out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    auto deadline = begin + std::chrono::milliseconds(static_cast<long>(limitSeconds * 1000));
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // End of file arrives only because the parent's write ends were closed above.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // A time-out or an interrupted call goes back to the top, where the time left is worked
        // out anew.
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                p[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal, the time limit's SIGKILL included, gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ::close(out[0]);
    ::close(err[0]);
    return r;
}

}  // namespace pendulark::test
