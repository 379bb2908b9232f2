// Pendulark.exe's window: the common controls, the main window and the message
// loop, all begun only here, so the command line never starts any of it.
#include <windows.h>
#include <commctrl.h>

#include "engine/engine.h"
#include "ui/win32/window.h"

extern "C" int pendularkLinkedWindow(pendulark::Engine* e, size_t engineSize, int, char**) {
    if (engineSize != sizeof(pendulark::Engine)) return 2;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_INTERNET_CLASSES |
                                             ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&icc);
    pendulark::ui::win32::Window window(*e);
    if (!window.open()) return 2;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (window.dialogMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
