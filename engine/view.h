// The seam between the engine and the windows.
//
// Contract
// - Who calls: the monitor thread, the TIME server thread and the UI thread call a
//   View (the UI thread when a command starts or ends an operation, or checks the
//   zone); a query worker never does. Calls come from any of these at any time.
// - A call never blocks its caller on the UI thread. A window implementation
//   records the write and posts it to the UI thread, then returns; when several
//   writes to one control are pending, the latest wins.
// - The engine never calls a View while it holds one of its own locks.
// - Because of the two rules above, the UI thread may wait for engine threads
//   (abort a query, stop the TIME server, shut the engine down) without deadlock.
// - Settings are shared, not copied: there is one record (Engine::settings), and
//   every read of a field that another thread may write, and every write, goes
//   through sget/sset (engine/settings_record.h): one atomic word. Texts, the zone
//   record and the date range go through fieldText/setFieldText, sgetWhole/
//   ssetWhole and rangeLow/setRangeLow, which are atomic byte by byte or word by
//   word. A window applies a page field by field; each step leaves a valid record,
//   and the engine's threads see each field whole.
// - Service and unattended mode use NullView: the engine never asks whether a
//   window exists, it always has a View.
// - Shut-down: whoever starts the engine (startEngine) stops it with shutdownEngine,
//   on the thread that started it, before the Engine is destroyed; the destructor
//   runs the same stop for an owner that forgot.
#pragma once
#include <string>
#include <vector>

namespace pendulark {

// What a page or dialog offers to the code that fills it: texts, tooltips and list
// items by the caller's own control numbers. A host without the control ignores it.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual void setText(int id, const std::string& text) = 0;
    virtual void setTooltip(int id, const std::string& text) = 0;
    virtual void clearList(int) {}
    virtual void insertListItem(int, int, const std::string&) {}
    // Many items at once, from position pos on; a host whose list grows item by item
    // slowly does it in one step.
    virtual void insertListItems(int id, int pos, const std::vector<std::string>& items) {
        for (const std::string& item : items) insertListItem(id, pos++, item);
    }
    virtual void selectListItem(int, int) {}
};

// The parts of the main window that the engine writes. The window maps them to
// its own control numbers.
enum class Target { checkButton, correctButton, optionsButton, statusLine, localClock, serverClock, serverName };

// Command numbers the engine posts to the window.
inline constexpr int closeCommand = 2031;

class View {
public:
    virtual ~View() = default;
    virtual void setText(Target t, const std::string& text) = 0;
    virtual void setTooltip(Target t, const std::string& text) = 0;
    virtual void enableControl(Target t, bool enabled) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void postCommand(int command) = 0;
};

// Service and unattended mode: every write goes nowhere.
class NullView final : public View {
public:
    void setText(Target, const std::string&) override {}
    void setTooltip(Target, const std::string&) override {}
    void enableControl(Target, bool) override {}
    void setTitle(const std::string&) override {}
    void postCommand(int) override {}
};

}  // namespace pendulark
