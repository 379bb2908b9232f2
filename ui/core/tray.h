// The notification-area icon, one interface for every port: a StatusNotifierItem or
// an XEmbed icon on Linux, Shell_NotifyIcon on Windows. MainWindowLogic drives it.
//
// A port: available() says whether a host would show an icon now; show() adds the
// icon, or updates its tooltip and menu when shown (it is called again as the countdown
// runs; a port whose menu opens later may build it then from
// MainWindowLogic::trayMenuEntries()); hide() removes it. The pointer resting on the
// icon: MainWindowLogic::trayHovered(); a restarted taskbar: trayRestarted(). Clicks come back as MainWindowLogic::trayClicked() (left:
// the window back) and the menu's choices as MainWindowLogic::onCommand(entry.command),
// both on the UI thread. A host that came or went: MainWindowLogic::checkTrayHost().
#pragma once
#include <string>
#include <vector>

namespace pendulark::ui {

struct TrayMenuEntry {
    int command = 0;      // 0: a separator
    std::string label;    // '&' marks the mnemonic as in the window's menus
    bool enabled = true;  // false: a line to look at, never chosen (the countdown)
    bool operator==(const TrayMenuEntry& o) const {
        return command == o.command && label == o.label && enabled == o.enabled;
    }
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual bool available() const = 0;
    virtual bool shown() const = 0;
    // tooltip: at most trayTipLimit bytes, lines ended by CR LF.
    virtual void show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) = 0;
    virtual void hide() = 0;
};

// The longest tooltip a tray takes.
inline constexpr size_t trayTipLimit = 127;

}  // namespace pendulark::ui
