/*
 * Puts mnemonic underscores into the native labels of a window's controls. giveAccessKeys gathers
 * the keys the keep controls already hold, lets keys::chooseAccessKeys pick a position in each
 * remaining text, and writes the texts back marked there.
 */
#include "ui/access_keys.h"

#include <gtk/gtk.h>
#include <wx/window.h>

#include <string>

#include "ui/core/access_keys.h"

namespace pendulark::ui {

namespace {
// The label a button, check box or radio button draws its text with.
GtkLabel* labelOf(GtkWidget* w) {
    if (!w) return nullptr;
    if (GTK_IS_LABEL(w)) return GTK_LABEL(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkLabel* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = labelOf(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

GtkLabel* labelOf(wxWindow* w) { return w ? labelOf(static_cast<GtkWidget*>(w->GetHandle())) : nullptr; }
}  // namespace

void giveAccessKeys(const std::vector<wxWindow*>& controls, const std::vector<wxWindow*>& keep) {
    std::string taken;
    for (wxWindow* w : keep)
        if (GtkLabel* l = labelOf(w)) {
            // A label without a mnemonic answers VoidSymbol. Keys beyond ASCII are left out
            // because taken holds one byte per key.
            const guint key = gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(l));
            if (key != GDK_KEY_VoidSymbol && key < 0x80) taken += static_cast<char>(key);
        }
    // Controls without a label are skipped in both lists, so one index serves labels, texts and
    // the chosen positions.
    std::vector<GtkLabel*> labels;
    std::vector<std::string> texts;
    for (wxWindow* w : controls)
        if (GtkLabel* l = labelOf(w)) {
            labels.push_back(l);
            texts.emplace_back(gtk_label_get_text(l));
        }
    const std::vector<int> at = keys::chooseAccessKeys(texts, taken);
    for (size_t i = 0; i < labels.size(); ++i) {
        std::string marked;
        for (size_t k = 0; k < texts[i].size(); ++k) {
            // With position 0, "A_b" becomes "_A__b"; a position that matches no byte leaves the
            // text without a key.
            if (static_cast<int>(k) == at[i]) marked += '_';
            if (texts[i][k] == '_') marked += '_';  // a text's own underscore stays one
            marked += texts[i][k];
        }
        // The label finds the control it belongs to (its focusable parent) itself.
        gtk_label_set_text_with_mnemonic(labels[i], marked.c_str());
    }
}

}  // namespace pendulark::ui
