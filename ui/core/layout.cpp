/*
 * Turns a template in dialog units into pixel rectangles that grow with their contents. fitLayout
 * settles the widths first, because a wrapped text's height depends on them, and then treats the
 * rows the same way; stretch spreads the edges in both passes. What a control was given stays in
 * Layout::granted as a floor for the next fit, and outgrown compares new measurements with it.
 */
#include "ui/core/layout.h"

#include <algorithm>

namespace pendulark::ui {

bool grows(Kind k) {
    switch (k) {
        case Kind::pushButton:
        case Kind::defaultButton:
        case Kind::staticText:
        case Kind::sunkenText:
        case Kind::checkBox:
        case Kind::radioButton:
        case Kind::choice:
        case Kind::groupBox:
            return true;
        default:
            return false;
    }
}

bool isStatusLine(const ControlSpec& c) { return c.kind == Kind::sunkenText && c.role == Role::statusBar; }

int verticalExtent(const ControlSpec& c) {
    return c.kind == Kind::choice ? std::min(c.height, closedListUnits) : c.height;
}

// Walks the sorted edges from low to high, so a span's lo must lie below its hi to have a position
// already. At 2 pixels a unit, extent 100 and a span 10 to 40 that needs 80, the edges 0, 10, 40,
// 100 land at 0, 20, 100, 220: the span gains 20 pixels and what follows moves along.
std::map<int, int> stretch(const std::function<int(int)>& px, const std::vector<Span>& spans, int extent) {
    std::vector<int> edges{0, extent};
    for (const Span& s : spans) {
        edges.push_back(s.lo);
        edges.push_back(s.hi);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::map<int, int> at;
    int prevEdge = edges.front(), prevPos = px(edges.front());
    at[prevEdge] = prevPos;
    for (size_t k = 1; k < edges.size(); ++k) {
        int edge = edges[k];
        // Subtracting two converted positions keeps rounding errors from adding up over many small
        // gaps.
        int pos = prevPos + (px(edge) - px(prevEdge));
        for (const Span& s : spans)
            if (s.hi == edge) pos = std::max(pos, at[s.lo] + s.need);
        at[edge] = pos;
        prevEdge = edge;
        prevPos = pos;
    }
    return at;
}

namespace {
bool present(const Layout& layout, size_t i) { return i < layout.present.size() && layout.present[i]; }

PxSize content(const TemplateSpec& t, const LayoutMetrics& m, size_t i, int width) {
    if (!grows(t.controls[i].kind) || !m.measure) return {};
    return m.measure(i, width);
}
}  // namespace

PxSize fitLayout(const TemplateSpec& t, const LayoutMetrics& m, Layout& layout) {
    // Resizing keeps the sizes of earlier fits, which serve as minimums below.
    layout.granted.resize(t.count);
    layout.rects.resize(t.count);
    auto pxX = [&m](int units) { return m.dluToPx(Axis::across, units); };
    auto pxY = [&m](int units) { return m.dluToPx(Axis::down, units); };
    std::vector<Span> across, down;
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        if (!present(layout, i)) continue;
        int need = pxX(c.x + c.width) - pxX(c.x);
        // The status line stays at its template width here, so a long text wraps instead of
        // widening the window.
        if (!isStatusLine(c)) need = std::max({need, content(t, m, i, 0).width, layout.granted[i].width});
        layout.granted[i].width = need;
        across.push_back({c.x, c.x + c.width, need});
    }
    std::map<int, int> x = stretch(pxX, across, t.width);
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        if (!present(layout, i)) continue;
        int h = verticalExtent(c);
        int need = pxY(c.y + h) - pxY(c.y);
        // Measured at the stretched column width, which can exceed the control's own need.
        int wants = content(t, m, i, x[c.x + c.width] - x[c.x]).height;
        // The status line gives back the room of a long text once it is short again.
        need = isStatusLine(c) ? std::max(need, wants) : std::max({need, wants, layout.granted[i].height});
        layout.granted[i].height = need;
        down.push_back({c.y, c.y + h, need});
    }
    std::map<int, int> y = stretch(pxY, down, t.height);
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        if (!present(layout, i)) continue;
        layout.rects[i] = {x[c.x], y[c.y], x[c.x + c.width] - x[c.x], y[c.y + verticalExtent(c)] - y[c.y]};
    }
    layout.client = {x[t.width], y[t.height]};
    return layout.client;
}

bool outgrown(const TemplateSpec& t, const LayoutMetrics& m, const Layout& layout) {
    if (layout.granted.size() != t.count || layout.rects.size() != t.count) return true;
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        if (!present(layout, i) || !grows(c.kind)) continue;
        PxSize wants = content(t, m, i, layout.rects[i].width);
        if (isStatusLine(c)) {
            int templ = m.dluToPx(Axis::down, c.y + c.height) - m.dluToPx(Axis::down, c.y);
            // Unequal, not just larger: with a template height of 20, a text that drops from 36 to
            // 18 gives 20 against 36 and asks for a fit that shrinks the line.
            if (std::max(templ, wants.height) != layout.granted[i].height) return true;
        } else if (wants.width > layout.granted[i].width || wants.height > layout.granted[i].height) {
            return true;
        }
    }
    return false;
}

}  // namespace pendulark::ui
