// The scan window on Windows: a report list filling a top-level window of the class
// "SyncScan", driven by the shared scan (ui/core/server_scan) on timer 1.
#pragma once
#include <memory>
#include <string>

#include <windows.h>

#include "ui/core/server_scan.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui::win32 {

class ScanWindow : public scan::ScanTable {
public:
    ScanWindow(Engine& e, HWND owner);
    ~ScanWindow() override;
    ScanWindow(const ScanWindow&) = delete;
    ScanWindow& operator=(const ScanWindow&) = delete;

    bool open();
    bool isOpen() const { return hwnd_ != nullptr; }

    // ScanTable
    void insertRow(int row, const std::string& server) override;
    void setCell(int row, int column, const std::string& text) override;
    void setTitle(const std::string& title) override;
    void startTimer() override;
    void stopTimer() override;

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    Engine& e_;
    HWND owner_;
    HWND hwnd_ = nullptr, list_ = nullptr;
    scan::ServerScan scan_;
};

}  // namespace pendulark::ui::win32
