// The window tests fail on any warning or critical message of the toolkit: each
// one is a misuse that normal use must not cause.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>

namespace pendulark::test {

inline void failOnToolkitWarnings() {
    auto complaint = [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        g_log_default_handler(domain, level, message, nullptr);
        ADD_FAILURE() << "toolkit message: " << (domain ? domain : "") << ": " << (message ? message : "");
    };
    for (const char* domain : {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO", "Pango", "Atk"})
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), complaint, nullptr);
}

}  // namespace pendulark::test
