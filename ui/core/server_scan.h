// The server scan without the toolkit: one query at a time for every entry of the
// server list, driven by a one-second tick on the UI thread, results into a table.
#pragma once
#include <cstdint>
#include <string>

#include "engine/states.h"
#include "timeproto/reply.h"

namespace pendulark {

struct Engine;

namespace scan {

inline constexpr char runningTitle[] = "Scanning Servers";
inline constexpr char finishedTitle[] = "Scan Servers - Finished";

// The short reason a failed query shows in its cell: "refused", "no such host" ...
std::string failureText(QueryReason r);

// Whole seconds a query is given: the tick takes 7 from 10 per allowed second.
uint32_t secondsAllowed(uint32_t timeoutSeconds);

// The window's side: the table and the one-second timer.
class ScanTable {
public:
    virtual ~ScanTable() = default;
    virtual void insertRow(int row, const std::string& server) = 0;
    virtual void setCell(int row, int column, const std::string& text) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void startTimer() = 0;  // 1000 ms, replacing a running one
    virtual void stopTimer() = 0;
};

class ServerScan {
public:
    ServerScan(Engine& e, ScanTable& table);
    ~ServerScan();  // closes when still open
    ServerScan(const ServerScan&) = delete;
    ServerScan& operator=(const ServerScan&) = delete;

    void open();
    void tick();   // timer 1
    void close();  // aborts the running query and leaves the engine idle
    bool finished() const { return finished_; }
    bool isOpen() const { return open_; }
    int row() const { return row_; }

private:
    // Fetches entry row + 1 of the list; false when there is none.
    bool fetchEntry();
    void startQuery();
    // The protocol of this row's step: each plain entry is asked by RFC-868, then
    // RFC-2030; an entry that names its protocol only by that.
    Protocol stepProtocol() const;
    bool lastStep() const;
    // The row's column for the step's result; the first step fills the address.
    int stepColumn() const;
    void stepDone(const std::string& result);
    void nextServer();
    std::string resultText() const;

    Engine& e_;
    ScanTable& table_;
    bool open_ = false, finished_ = false;
    int row_ = 0, step_ = 0;
    std::string server_;  // the row's entry
    int64_t timeoutCount_ = 0;  // 10 per second of the time-out, 7 taken per tick (secondsAllowed)
};

}  // namespace scan
}  // namespace pendulark
