/*
 * Decodes the embedded PNGs into the bitmaps, icons and bundles the windows use, draws a padlock
 * pixel by pixel, and locates the installed icon theme. Program images all start in iconImage,
 * which registers the PNG handler on first need. Bundles hold three bitmaps, at one, two and three
 * times the asked size, made from iconImage or lockMark.
 */
#include "ui/icons.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "platform/files.h"

namespace pendulark::ui {

namespace {
wxImage iconImage(int px) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    std::string_view png = embeddedIconPng(px);
    wxMemoryInputStream in(png.data(), png.size());
    wxImage image;
    // A size that is not embedded, or data that fails to decode, gives a blank image of the asked
    // size, so callers need no error path.
    if (png.empty() || !image.LoadFile(in, wxBITMAP_TYPE_PNG)) return wxImage(px, px);
    return image;
}
}  // namespace

wxBitmap programBitmap(int px) { return wxBitmap(iconImage(px)); }

wxBitmapBundle programBundle(int px) {
    wxVector<wxBitmap> bitmaps;
    for (int scale = 1; scale <= 3; ++scale) {
        const int want = px * scale;
        int from = 256;
        // Runs from large to small, so the last match is the smallest icon that is big enough: for
        // px 32, the wants 32, 64 and 96 take 32, 256 and 256.
        for (int have : {256, 48, 32, 16})
            if (have >= want) from = have;
        wxImage image = iconImage(from);
        if (from != want) image.Rescale(want, want, wxIMAGE_QUALITY_HIGH);
        bitmaps.push_back(wxBitmap(image));
    }
    return wxBitmapBundle::FromBitmaps(bitmaps);
}

wxBitmapBundle lockBundle(int height) {
    wxVector<wxBitmap> bitmaps;
    // The minimum applies before scaling: height 4 gives 10, 20 and 30, where lockMark's own
    // minimum would give 10, 10 and 12.
    for (int scale = 1; scale <= 3; ++scale) bitmaps.push_back(lockMark(std::max(10, height) * scale));
    return wxBitmapBundle::FromBitmaps(bitmaps);
}

std::string symbolicIconTheme(const std::string& programDir) {
    std::string dir = programDir;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // Drops two path components, /usr/lib/pendulark becoming /usr; a trailing slash left on would
    // have counted as one.
    for (int up = 0; up < 2; ++up) {
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return std::string();
        dir.erase(slash);
    }
    std::string theme = dir + "/share/icons";
    return pathExists(theme + "/hicolor/symbolic/apps/" + symbolicIconName + ".svg") ? theme : std::string();
}

wxIcon programIcon(int px) {
    wxIcon icon;
    icon.CopyFromBitmap(programBitmap(px));
    return icon;
}

wxIconBundle programIcons() {
    wxIconBundle bundle;
    for (int px : {16, 32, 48, 256}) bundle.AddIcon(programIcon(px));
    return bundle;
}

wxBitmap lockMark(int height) {
    int h = height < 10 ? 10 : height;
    int w = h * 3 / 4;
    wxImage image(w, h);
    image.InitAlpha();
    unsigned char* alpha = image.GetAlpha();
    for (int i = 0; i < w * h; ++i) alpha[i] = 0;
    auto put = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        image.SetRGB(x, y, r, g, b);
        alpha[y * w + x] = 255;
    };
    int bodyTop = h * 45 / 100;
    // The shackle: a ring over the body.
    double cx = (w - 1) / 2.0, cy = bodyTop, ro = w * 0.42, ri = ro - std::max(1.5, w * 0.14);
    // Stopping at bodyTop leaves the ring's upper half, whose lowest row the body then paints
    // over.
    for (int y = 0; y <= bodyTop; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = x - cx, dy = y - cy;
            double d2 = dx * dx + dy * dy;
            if (d2 <= ro * ro && d2 >= ri * ri) put(x, y, 90, 90, 90);
        }
    // The body, with a keyhole.
    for (int y = bodyTop; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = x == 0 || x == w - 1 || y == bodyTop || y == h - 1;
            // One column wide: at height 20 (width 15, bodyTop 9) it fills column 7, rows 12 to
            // 17.
            bool hole = std::abs(x - static_cast<int>(cx)) <= 0 && y > bodyTop + 2 && y < h - 2;
            if (hole) put(x, y, 60, 40, 0);
            else if (edge) put(x, y, 120, 90, 0);
            else put(x, y, 230, 180, 40);
        }
    return wxBitmap(image);
}

}  // namespace pendulark::ui
