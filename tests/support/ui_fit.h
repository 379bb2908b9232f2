// Whether a built template shows its texts whole: each control at least its template
// rectangle and as large as its content wants, inside the window, arranged as the
// template arranges them. And a table whose every text is half as long again.
#pragma once
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/window.h>

#include "engine/engine.h"
#include "ui/builder.h"
#include "ui/template.h"

namespace pendulark::test {

// "Options" -> "OptionsOpti": every text 1.5 times as long, slot numbers kept.
inline void lengthenTexts(Engine& e) {
    for (std::string& s : e.strings)
        if (s.size() >= 2) s += s.substr(0, (s.size() + 1) / 2);
}

inline wxStaticText* labelInside(wxWindow* frame) {
    for (wxWindow* child : frame->GetChildren())
        if (auto* st = dynamic_cast<wxStaticText*>(child)) return st;
    return nullptr;
}

// A label that GTK had to shorten with an ellipsis.
inline bool ellipsized(wxStaticText* label) {
    auto* widget = static_cast<GtkWidget*>(label->GetHandle());
    return widget && GTK_IS_LABEL(widget) && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget)));
}

inline void expectTemplateFits(wxWindow* parent, const ui::TemplateSpec& t, const ui::Built& built) {
    wxSize client = parent->GetClientSize();
    ASSERT_EQ(built.placed.size(), t.count);
    auto px = [parent](int x, int y) { return parent->ConvertDialogToPixels(wxPoint(x, y)); };
    for (size_t i = 0; i < t.count; ++i) {
        const ui::ControlSpec& c = t.controls[i];
        wxWindow* w = built.placed[i];
        if (!w || !w->IsShown()) continue;
        wxRect r = w->GetRect();
        std::string what = std::to_string(c.id) + " \"" + w->GetLabel().utf8_string() + "\"";
        EXPECT_GE(r.x, 0) << what;
        EXPECT_LE(r.GetRight(), client.x) << what;
        EXPECT_LE(r.GetBottom(), client.y) << what;
        // Not the icon, the up-downs (placed by their page) nor a text box its dialog moves.
        bool own = c.kind != ui::Kind::staticIcon && c.kind != ui::Kind::upDown && c.kind != ui::Kind::numberEdit &&
                   !(c.style & ui::styleMultiline);
        if (own) {
            wxPoint size = px(c.x + c.width, c.y + c.height) - px(c.x, c.y);
            EXPECT_GE(r.width, size.x) << what << ": narrower than its template";
            if (c.kind != ui::Kind::choice) {
                EXPECT_GE(r.height, size.y) << what << ": lower than its template";
            }
        }
        wxWindow* texted = w;
        if (c.kind == ui::Kind::sunkenText) texted = labelInside(w);
        if (!texted) continue;
        switch (c.kind) {
            case ui::Kind::pushButton:
            case ui::Kind::defaultButton:
            case ui::Kind::staticText:
            case ui::Kind::sunkenText:
            case ui::Kind::checkBox:
            case ui::Kind::radioButton:
            case ui::Kind::choice: {
                if (c.role == ui::Role::statusBar) {
                    if (auto* st = dynamic_cast<wxStaticText*>(texted)) {
                        EXPECT_FALSE(ellipsized(st)) << what;
                    }
                    break;
                }
                texted->InvalidateBestSize();
                wxSize best = texted->GetBestSize(), has = texted->GetSize();
                EXPECT_LE(best.x, has.x) << what << ": cut";
                EXPECT_LE(best.y, has.y) << what << ": cut";
                break;
            }
            case ui::Kind::groupBox:
                EXPECT_LE(w->GetTextExtent(w->GetLabel()).x, r.width) << what << ": caption cut";
                break;
            default:
                break;
        }
    }
    // The arrangement: what stood left of, above or in line with another still does.
    for (size_t i = 0; i < t.count; ++i)
        for (size_t j = 0; j < t.count; ++j) {
            const ui::ControlSpec &a = t.controls[i], &b = t.controls[j];
            wxWindow *wa = built.placed[i], *wb = built.placed[j];
            if (!wa || !wb || i == j || a.kind == ui::Kind::staticIcon || b.kind == ui::Kind::staticIcon ||
                a.kind == ui::Kind::choice || b.kind == ui::Kind::choice || a.kind == ui::Kind::upDown ||
                b.kind == ui::Kind::upDown || a.kind == ui::Kind::numberEdit || b.kind == ui::Kind::numberEdit)
                continue;
            wxRect ra = wa->GetRect(), rb = wb->GetRect();
            if (a.x == b.x) {
                EXPECT_EQ(ra.x, rb.x) << a.id << " and " << b.id << " lined up";
            }
            if (a.y == b.y) {
                EXPECT_EQ(ra.y, rb.y) << a.id << " and " << b.id << " lined up";
            }
            if (a.x + a.width <= b.x) {
                EXPECT_LE(ra.GetRight(), rb.x) << a.id << " left of " << b.id;
            }
            if (a.y + a.height <= b.y) {
                EXPECT_LE(ra.GetBottom(), rb.y) << a.id << " above " << b.id;
            }
        }
}

// The whole screen into $PENDULARK_SCREENSHOTS/NAME.png, when the run asks for it.
inline void screenshotOf(wxWindow* shown, const std::string& name) {
    const char* dir = std::getenv("PENDULARK_SCREENSHOTS");
    if (!dir) return;
    wxToolTip::Enable(false);  // no tooltip in the picture: the pointer goes to a corner
    GdkDisplay* display = gdk_display_get_default();
    if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr)
        gdk_device_warp(gdk_seat_get_pointer(seat), gdk_display_get_default_screen(display), 0, 0);
    shown->Raise();
    shown->Update();
    for (int i = 0; i < 30; ++i) {
        wxTheApp->Yield(true);
        ::usleep(10000);
    }
    std::vector<std::string> argv = {"/usr/bin/import", "-window", "root", std::string(dir) + "/" + name + ".png"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) ::waitpid(pid, nullptr, 0);
    wxToolTip::Enable(true);
}

}  // namespace pendulark::test
