// The layout that grows a template's controls to their texts, in pixels, without a
// toolkit. The port measures (what a control's content wants) and converts dialog
// units to pixels (its font's); the layout says where each control goes.
//
// A port: fills Layout::present with the controls it placed, calls fitLayout with
// its callbacks, moves each present control to its rect (a port may centre an icon
// or a closed drop-down inside it), and sizes its client area to the result. It calls
// outgrown after a text changed, and fits again when that says so.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "ui/core/template.h"

namespace pendulark::ui {

struct PxSize {
    int width = 0, height = 0;
    bool operator==(const PxSize&) const = default;
};
struct PxRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PxRect&) const = default;
};

enum class Axis { across, down };

struct LayoutMetrics {
    // Dialog units to pixels from the template's origin, along one axis.
    std::function<int(Axis axis, int units)> dluToPx;
    // What control index of the template wants for its content, in pixels (0 where it
    // has no say). width: what it has across; only the status line's height uses it.
    std::function<PxSize(size_t index, int width)> measure;
};

struct Layout {
    std::vector<bool> present;     // by template index: placed by the port
    std::vector<PxSize> granted;   // by index: what the last fit gave; never shrinks (the status line's height may)
    std::vector<PxRect> rects;     // by index: where the last fit put it
    PxSize client;                 // the client size the last fit needs
};

// The kinds whose content can ask for more than their template rectangle.
bool grows(Kind k);
// The status line: its height follows its wrapped text, at the width it was given.
bool isStatusLine(const ControlSpec& c);
// The height a control takes: a drop-down list's closed one, not its open list's.
int verticalExtent(const ControlSpec& c);
inline constexpr int closedListUnits = 14;

// A stretch of the template between two edges (dialog units) that must be at least
// need pixels long.
struct Span {
    int lo, hi;
    int need;
};
// Pixel positions of the template's edges along one axis: the template's gaps kept,
// every span at least its need. Each position depends only on those before it.
std::map<int, int> stretch(const std::function<int(int)>& px, const std::vector<Span>& spans, int extent);

// Places t's controls: each at least its template rectangle and as large as its content
// wants; columns and rows stretch with them, so controls that lined up still do.
// Fills layout.granted, layout.rects and layout.client; returns the client size.
PxSize fitLayout(const TemplateSpec& t, const LayoutMetrics& m, Layout& layout);
// True when a control's content no longer fits the room the last fit gave it (or the
// status line wants another height); also before the first fit.
bool outgrown(const TemplateSpec& t, const LayoutMetrics& m, const Layout& layout);

}  // namespace pendulark::ui
