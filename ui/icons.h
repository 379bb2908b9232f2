// The program's icon (compiled in) and the lock mark of actions that ask for a password.
#pragma once
#include <string_view>

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace pendulark::ui {

std::string_view embeddedIconPng(int px);  // 16, 32, 48 or 256; empty otherwise
wxBitmap programBitmap(int px);
wxIcon programIcon(int px);
wxIconBundle programIcons();
wxBitmap lockMark(int height);

}  // namespace pendulark::ui
