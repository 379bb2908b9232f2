// What a window offers to the code that fills it: texts, tooltips and list items
// by control identifier. A host without the control ignores the call.
#pragma once
#include <string>

namespace pendulark {

class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual void setText(int id, const std::string& text) = 0;
    virtual void setTooltip(int id, const std::string& text) = 0;
    virtual void clearList(int) {}
    virtual void insertListItem(int, int, const std::string&) {}
    virtual void selectListItem(int, int) {}
};

// The engine's view of the main window. In service and unattended mode there is none.
class View : public ControlHost {
public:
    virtual void enableControl(int id, bool enabled) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void postCommand(int command) = 0;
};

// Control numbers of the main window that the engine writes.
namespace ctl {
inline constexpr int checkButton = 1;
inline constexpr int correctButton = 3;
inline constexpr int optionsButton = 101;
inline constexpr int statusLine = 1000;
inline constexpr int localClock = 1029;
inline constexpr int serverClockDisplay = 1030;
inline constexpr int serverName = 1032;
inline constexpr int serverList = 1034;
inline constexpr int closeCommand = 2031;
}  // namespace ctl

}  // namespace pendulark
