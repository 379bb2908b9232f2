// The scan window: every server of the list, its address and the time each protocol
// took to answer, one query at a time on a one-second timer.
#pragma once
#include <wx/frame.h>
#include <wx/timer.h>

#include "ui/core/server_scan.h"

class wxDataViewListCtrl;

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

inline constexpr int scanTimerId = 1;

class ScanWindow : public wxFrame, public scan::ScanTable {
public:
    ScanWindow(Engine& e, wxWindow* owner, bool ticksByHand = false);
    ~ScanWindow() override;

    wxDataViewListCtrl* list() const { return list_; }
    std::string cell(int row, int column) const;
    // The whole text of a cell that its column cuts, for its tooltip; empty where it fits.
    std::string cellTip(int row, int column) const;
    scan::ServerScan& scan() { return scan_; }
    // One tick of the timer, as the timer gives it (tests drive it by hand).
    void tick() { scan_.tick(); }
    bool timerRunning() const { return ticksByHand_ ? handTimer_ : timer_.IsRunning(); }

    // ScanTable
    void insertRow(int row, const std::string& server) override;
    void setCell(int row, int column, const std::string& text) override;
    void setTitle(const std::string& title) override;
    void startTimer() override;
    void stopTimer() override;

private:
    Engine& e_;
    wxDataViewListCtrl* list_ = nullptr;
    wxTimer timer_;
    bool ticksByHand_ = false, handTimer_ = false;
    scan::ServerScan scan_;
};

}  // namespace pendulark::ui
