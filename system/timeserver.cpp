#include "system/timeserver.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "platform/files.h"
#include "config/log.h"
#include "platform/listener.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"
#include "config/serverlist.h"
#include "system/service.h"

namespace pendulark {

namespace {
constexpr int listenBacklog = 1024;     // holds a burst of clients while we are busy
constexpr int lookupThreads = 4;        // reverse look-ups in flight, in the whole process
constexpr size_t lookupBacklog = 16;    // look-ups waiting for one of those threads
constexpr uint32_t nameWaitMs = 2000;   // a line waits at most this long for its name
constexpr uint32_t nameKeepMs = 30000;  // a name found is used again for this long
constexpr size_t namesKept = 256;
constexpr int acceptsPerStopCheck = 64;

// unnamed: not looked up (or too late); nameless: the resolver knows no name.
enum class NameState : uint8_t { waiting, lookingUp, named, nameless, unnamed };

struct Client {
    uint32_t address = 0;  // IPv4, host order
    uint32_t tick = 0;     // when it was answered
    NameState state = NameState::waiting;
    std::string name;
};

// The answered clients of one running server that still wait for their line, in
// the order they came. The answering thread appends, the reporting thread takes
// from the front, look-ups fill in names. A full queue counts instead of growing,
// until the reporter has caught up and summed the count up.
struct Reports {
    std::mutex m;
    // Signalled after a change under m; only the reporter waits on it, through the
    // platform's clock, and resets it under m before it looks again.
    WakeEvent wake;
    // Grows as clients come, up to serverReportQueue: a server nobody asks keeps
    // a few slots, not the whole queue.
    std::vector<Client> ring = std::vector<Client>(16);
    uint64_t head = 0, tail = 0, nextLookup = 0;  // sequence numbers of clients
    uint64_t dropped = 0;
    bool overflowing = false;
    bool stopping = false;
    bool idle = false;  // the reporter waits for clients
    int lookupsOut = 0;
    // Recent answers of the resolver (also "no name"): a client that comes back
    // soon is not looked up again.
    struct Known {
        std::string name;
        uint32_t tick;
    };
    std::unordered_map<uint32_t, Known> known;

    // The resolver's answer for a client, when it is recent.
    const std::string* recall(uint32_t address, uint32_t now) {
        auto it = known.find(address);
        if (it == known.end()) return nullptr;
        if (now - it->second.tick < nameKeepMs) return &it->second.name;
        known.erase(it);
        return nullptr;
    }
    void remember(uint32_t address, const std::string& name, uint32_t now) {
        if (known.size() >= namesKept) {
            std::erase_if(known, [now](const auto& k) { return now - k.second.tick >= nameKeepMs; });
            if (known.size() >= namesKept) known.clear();
        }
        known[address] = {name, now};
    }

    Client& at(uint64_t seq) { return ring[seq % ring.size()]; }

    // Under m. False when the queue is as long as it may be.
    bool grow() {
        if (ring.size() >= serverReportQueue) return false;
        std::vector<Client> bigger(std::min(ring.size() * 2, serverReportQueue));
        for (uint64_t seq = head; seq < tail; ++seq) bigger[seq % bigger.size()] = std::move(at(seq));
        ring.swap(bigger);
        return true;
    }

    void add(const uint32_t* addresses, size_t n, uint32_t tick) {
        bool wake;
        {
            std::lock_guard<std::mutex> g(m);
            for (size_t i = 0; i < n; ++i) {
                if (overflowing || (tail - head >= ring.size() && !grow())) {
                    overflowing = true;
                    ++dropped;
                    continue;
                }
                Client& c = at(tail++);
                c.address = addresses[i];
                c.tick = tick;
                c.state = NameState::waiting;
                c.name.clear();
            }
            wake = idle;
            idle = false;
        }
        if (wake) this->wake.signal();
    }

    // A look-up is still worth making while its line has not been written.
    bool stillWanted(uint64_t seq) {
        std::lock_guard<std::mutex> g(m);
        return !stopping && seq >= head;
    }

    // answered: the resolver said what it knows (a failed resolver is asked again).
    void named(uint64_t seq, std::string name, bool answered) {
        {
            std::lock_guard<std::mutex> g(m);
            --lookupsOut;
            if (seq >= head && seq < tail) {
                Client& c = at(seq);
                c.name = std::move(name);
                c.state = c.name.empty() ? NameState::nameless : NameState::named;
                if (answered) remember(c.address, c.name, c.tick);
            }
        }
        wake.signal();
    }
};

struct NameJob {
    std::shared_ptr<Reports> reports;
    uint64_t seq;
    uint32_t address;
};

// Reverse look-ups run here, never on the answering or the reporting thread: a
// resolver that never answers holds a look-up thread and nothing else. The
// threads are detached and live as long as the process, so no stop waits for one.
class NamePool {
public:
    bool submit(NameJob job) {
        std::lock_guard<std::mutex> g(m_);
        if (jobs_.size() >= lookupBacklog) return false;
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_ < lookupThreads) {
            ++threads_;
            std::thread([this] { run(); }).detach();
        }
        cv_.notify_one();
        return true;
    }

    void setLookup(ReverseLookup f) {
        std::lock_guard<std::mutex> g(m_);
        lookup_ = f ? std::make_shared<ReverseLookup>(std::move(f)) : nullptr;
    }

private:
    void run() {
        lowerThreadPriority();
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lk, [this] { return !jobs_.empty(); });
            --idle_;
            NameJob job = std::move(jobs_.front());
            jobs_.pop_front();
            std::shared_ptr<ReverseLookup> lookup = lookup_;
            lk.unlock();
            std::string name;
            bool answered = false;
            if (job.reports->stillWanted(job.seq)) {
                if (lookup) {
                    name = (*lookup)(job.address);
                    answered = true;
                } else {
                    answered = reverseLookup(job.address, name);
                }
            }
            // The name comes from outside: one event, one line.
            job.reports->named(job.seq, name.empty() ? name : blankControls(name), answered);
            job.reports.reset();
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<NameJob> jobs_;
    int threads_ = 0, idle_ = 0;
    std::shared_ptr<ReverseLookup> lookup_;
};

NamePool& namePool() {
    static NamePool* pool = new NamePool;  // never destroyed: its threads may outlive main
    return *pool;
}

// Whether a client's name and line go anywhere: the log, or a window.
bool reportsWanted(Engine& e) {
    return (sget(e.settings.logServer) && !sget(e.settings.noLog)) || !e.service.hosted.load();
}

void report(Engine& e, const std::string& text) {
    if (!e.service.hosted.load()) {
        showHeldStatus(e, text, holdAfterServed);
    }
    if (sget(e.settings.logServer) && !sget(e.settings.noLog)) writeLogLine(e, text);
}

std::string dottedQuad(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

// Names the next clients from the names kept, or hands them to the look-ups as
// far as there is room. A client that has waited too long, or whose name goes
// nowhere, is not looked up at all.
void startLookups(Engine& e, Reports& r, const std::shared_ptr<Reports>& self, uint32_t now) {
    if (r.nextLookup < r.head) r.nextLookup = r.head;
    bool wanted = reportsWanted(e);
    while (r.nextLookup < r.tail && r.lookupsOut < lookupThreads) {
        Client& c = r.at(r.nextLookup);
        const std::string* known = wanted ? r.recall(c.address, now) : nullptr;
        if (known) {
            c.name = *known;
            c.state = known->empty() ? NameState::nameless : NameState::named;
        } else if (!wanted || now - c.tick >= nameWaitMs) {
            c.state = NameState::unnamed;
        } else if (namePool().submit({self, r.nextLookup, c.address})) {
            c.state = NameState::lookingUp;
            ++r.lookupsOut;
        } else {
            break;
        }
        ++r.nextLookup;
    }
}

// The client lines the log may take now: serverLineBurst at once, refilled at
// serverLinesPerSecond (counted in thousandths of a line).
class LineBudget {
public:
    explicit LineBudget(uint32_t now) : last_(now) {}
    void refill(uint32_t now) {
        const uint64_t gained = uint64_t{now - last_} * serverLinesPerSecond;
        last_ = now;
        milli_ = std::min<uint64_t>(milli_ + gained, uint64_t{serverLineBurst} * 1000);
    }
    bool left() const { return milli_ >= 1000; }
    void take() { milli_ = milli_ >= 1000 ? milli_ - 1000 : 0; }
    // How long until the next line may be written.
    uint32_t msUntilNext() const {
        return left() ? 0 : static_cast<uint32_t>((1000 - milli_ + serverLinesPerSecond - 1) / serverLinesPerSecond);
    }

private:
    uint32_t last_;
    uint64_t milli_ = uint64_t{serverLineBurst} * 1000;
};

std::string clientName(const Client& c) { return c.state == NameState::named ? c.name : dottedQuad(c.address); }

// At the stop: what still waits is written now, before the stop's own line, without
// waiting for names or the operation, and to the log only (the status line is the
// operation's, the window is going): lines as far as the budget goes, then one
// line that counts the rest.
void flushReports(Engine& e, Reports& r, LineBudget& budget, uint64_t summed, std::unique_lock<std::mutex>& lk) {
    budget.refill(e.platform->tickCount());
    std::vector<std::string> names;
    while (r.head < r.tail && budget.left()) {
        names.push_back(clientName(r.at(r.head++)));
        budget.take();
    }
    summed += (r.tail - r.head) + r.dropped;
    r.head = r.tail;
    r.dropped = 0;
    lk.unlock();
    if (sget(e.settings.logServer) && !sget(e.settings.noLog)) {
        for (const std::string& name : names) writeLogLine(e, e.text(slot::timeServed) + name);
        if (summed) writeLogLine(e, e.text(slot::timeServed) + moreClientsText(summed));
    }
    lk.lock();
}

void reportThread(Engine& e, const std::shared_ptr<Reports>& self) {
    lowerThreadPriority();
    Reports& r = *self;
    LineBudget budget(e.platform->tickCount());
    uint64_t summed = 0;  // clients beyond the budget since the last summing line
    uint32_t summaryTick = e.platform->tickCount() - serverSummaryMs;
    std::unique_lock<std::mutex> lk(r.m);
    while (!r.stopping) {
        r.wake.reset();  // under m: whatever changes from here on signals it again
        uint32_t now = e.platform->tickCount();
        budget.refill(now);
        // Beyond the budget a client is only counted: no look-up, no wait.
        if (!budget.left() && r.head < r.tail) {
            summed += r.tail - r.head;
            r.head = r.tail;
        }
        startLookups(e, r, self, now);
        if (r.head == r.tail && r.dropped == 0 && summed == 0) {
            r.idle = true;
            lk.unlock();
            r.wake.wait();
            lk.lock();
            r.idle = false;
            continue;
        }
        // The status line and shownServer belong to a running operation; its end
        // wakes us (serve listens for it).
        if (e.op.state.load() != opIdle) {
            r.idle = true;  // new clients wake us too, so that their look-ups start now
            lk.unlock();
            r.wake.wait();
            lk.lock();
            r.idle = false;
            continue;
        }
        if (r.head < r.tail) {
            Client& c = r.at(r.head);
            uint32_t age = now - c.tick;
            if ((c.state == NameState::waiting || c.state == NameState::lookingUp) && age < nameWaitMs) {
                lk.unlock();
                e.platform->waitFor(r.wake, nameWaitMs - age);
                lk.lock();
                continue;
            }
            std::string name = clientName(c);
            ++r.head;
            budget.take();
            lk.unlock();
            if (reportsWanted(e)) {
                showServer(e, name);
                report(e, e.text(slot::timeServed) + name);
            }
        } else {
            // One line a second sums up the clients beyond the queue and the budget.
            const uint32_t since = now - summaryTick;
            if (since < serverSummaryMs) {
                r.idle = true;  // new clients are summed as they come
                lk.unlock();
                e.platform->waitFor(r.wake, serverSummaryMs - since);
                lk.lock();
                r.idle = false;
                continue;
            }
            uint64_t more = r.dropped + summed;
            r.dropped = 0;
            summed = 0;
            r.overflowing = false;
            summaryTick = now;
            lk.unlock();
            report(e, e.text(slot::timeServed) + moreClientsText(more));
        }
        lk.lock();
    }
    flushReports(e, r, budget, summed, lk);
}

void putSeconds(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Answers every queued client before it waits again; nothing here waits for a
// look-up, a log write or an operation. The clients go to the reporter in
// batches, in the order they were accepted.
void acceptLoop(Engine& e, Listener& listener, AbortSignal& stop, Reports& reports) {
    uint32_t batch[64];
    while (sget(e.settings.timeServerEnabled)) {
        Listener::Wake w = listener.wait(stop);
        if (w == Listener::Wake::stop) return;
        if (w == Listener::Wake::error) continue;
        bool wanted = reportsWanted(e);
        size_t n = 0;
        int sinceCheck = 0;
        bool stopped = false;
        for (;;) {
            Socket client;
            uint32_t peer = 0;
            Listener::Accept a = listener.acceptNext(client, peer);
            if (a == Listener::Accept::none) break;
            if (a == Listener::Accept::retry) continue;
            if (a == Listener::Accept::busy) {  // out of descriptors: let others close theirs
                stopped = e.platform->waitFor(stop, 50);
                break;
            }
            uint8_t reply[4];
            putSeconds(reply, secondsFromFileTime(e.platform->systemTime()));
            Listener::answer(client, reply, sizeof reply);
            if (wanted) {
                batch[n++] = peer;
                if (n == std::size(batch)) {
                    reports.add(batch, n, e.platform->tickCount());
                    n = 0;
                }
            }
            if (++sinceCheck == acceptsPerStopCheck) {
                sinceCheck = 0;
                if ((stopped = stop.raised())) break;
            }
        }
        if (n) reports.add(batch, n, e.platform->tickCount());
        if (stopped) return;
    }
}

void logServerState(Engine& e, const std::string& line, LogSeverity severity) {
    if (sget(e.settings.logErrors) && !sget(e.settings.noLog)) writeLogLine(e, line, severity);
}

// Says once why nothing listens (the log, the status line, the tooltip).
void serverProblem(Engine& e, const std::string& text) {
    e.timeServer.problem.set(text);
    logServerState(e, text, LogSeverity::Error);
    if (!e.service.hosted.load() && e.op.state.load() == opIdle) {  // the line is an operation's otherwise
        showHeldStatus(e, text, holdAfterResult);
    }
    e.timeServer.firstTry.signal();
    reportServiceStatus(e);
    wakeMonitor(e);
}

// Binds and listens, retrying while the port is held by another program: one
// line when it cannot be had, one when it finally listens. False: stopped.
bool listen(Engine& e, Listener& listener, AbortSignal& stop) {
    const std::string port = std::to_string(e.timeServer.port);
    uint32_t pause = bindRetryFirstMs;
    bool failed = false;
    for (;;) {
        if (listener.bindAndListen(e.timeServer.address, e.timeServer.port, listenBacklog)) break;
        if (!failed) {
            failed = true;
            const std::string& why = listener.failure();
            serverProblem(e, "TIME server cannot use port " + port + ": " +
                                 (why.empty() ? std::string("the address is not usable") : why));
        }
        if (!sget(e.settings.timeServerEnabled) || e.platform->waitFor(stop, pause)) return false;
        pause = std::min(pause * 2, bindRetryLastMs);
    }
    e.timeServer.listening = true;
    e.timeServer.firstTry.signal();
    if (failed) {
        e.timeServer.problem.set("");
        logServerState(e, "TIME server listening on port " + port, LogSeverity::Info);
        reportServiceStatus(e);
        wakeMonitor(e);
    }
    return true;
}

void serve(Engine& e, Listener& listener, AbortSignal& stop) {
    if (!listen(e, listener, stop)) return;
    auto reports = std::make_shared<Reports>();
    // Lines wait while an operation runs: its end lets them go. The check of the
    // state and the wait are under the lock, so an end in between is not missed.
    Reports* waiting = reports.get();
    const int idleListener = onOperationIdle(e, [waiting] {
        std::lock_guard<std::mutex> g(waiting->m);
        waiting->wake.signal();
    });
    std::thread reporter(reportThread, std::ref(e), reports);
    acceptLoop(e, listener, stop, *reports);
    {
        std::lock_guard<std::mutex> g(reports->m);
        reports->stopping = true;  // the reporter writes what still waits, then ends
    }
    reports->wake.signal();
    reporter.join();
    removeOperationIdleListener(e, idleListener);
}

void answerThread(Engine& e) {
    {
        Listener listener;  // closed before the thread counts as ended
        if (!listener.open())
            serverProblem(e, "TIME server cannot make its socket: " + listener.failure());
        else
            serve(e, listener, e.timeServer.stop);
        e.timeServer.problem.set("");  // stopped: nothing to say any more
        e.timeServer.listening = false;
    }
    e.timeServer.firstTry.signal();  // nobody waits for a bind that will not come
    e.timeServer.running = false;
    e.timeServer.ended.signal();
}
}  // namespace

std::string moreClientsText(uint64_t count) { return "... and " + std::to_string(count) + " more"; }

void setReverseLookupForTests(ReverseLookup lookup) { namePool().setLookup(std::move(lookup)); }

void startTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServer.mutex);
    sset(e.settings.timeServerEnabled, 1u);
    if (e.timeServer.running.load()) return;  // at most one
    if (e.timeServer.thread.joinable()) e.timeServer.thread.join();
    e.timeServer.stop.clear();
    e.timeServer.ended.reset();
    e.timeServer.firstTry.reset();
    e.timeServer.running = true;
    e.timeServer.thread = std::thread(answerThread, std::ref(e));
}

void stopTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServer.mutex);
    if (!sget(e.settings.timeServerEnabled)) return;
    e.timeServer.stop.raise();  // a start after this clears it
}

void joinTimeServer(Engine& e) {
    std::lock_guard<std::mutex> g(e.timeServer.mutex);
    if (e.timeServer.thread.joinable()) e.timeServer.thread.join();
}

}  // namespace pendulark
