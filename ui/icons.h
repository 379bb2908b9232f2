// The program's icon (compiled in) and the lock mark of actions that ask for a password.
#pragma once
#include <string>
#include <string_view>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

namespace pendulark::ui {

std::string_view embeddedIconPng(int px);  // 16, 32, 48 or 256; empty otherwise
wxBitmap programBitmap(int px);
wxIcon programIcon(int px);
wxIconBundle programIcons();
wxBitmap lockMark(int height);
// At px logical pixels, with the pixels of each scale up to 3 drawn from the icon
// nearest above (never a small one stretched).
wxBitmapBundle programBundle(int px);
wxBitmapBundle lockBundle(int height);

inline constexpr char symbolicIconName[] = "pendulark-symbolic";
// The icon theme folder installed with the program in programDir (<prefix>/share/icons
// beside <prefix>/lib/pendulark/) when it holds the symbolic icon; empty otherwise.
std::string symbolicIconTheme(const std::string& programDir);

}  // namespace pendulark::ui
