// A template's window grown to its texts on Windows: the shared layout (ui/core/layout)
// over this window's font, so a longer translation widens its control, and the rows and
// columns it shares, instead of being cut.
#pragma once
#include <vector>

#include <windows.h>

#include "ui/core/layout.h"

namespace pendulark::ui::win32 {

class WindowFit {
public:
    // The window made from t; its controls in template order are its children in
    // creation order.
    void attach(HWND window, const TemplateSpec& t);
    // Fits again when a text no longer fits the room the last fit gave it.
    void refit();

private:
    PxSize measure(size_t index, int width) const;
    HWND window_ = nullptr;
    const TemplateSpec* t_ = nullptr;
    std::vector<HWND> controls_;
    LayoutMetrics metrics_;
    Layout layout_;
};

}  // namespace pendulark::ui::win32
