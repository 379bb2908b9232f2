// Access keys on the buttons and check boxes of a window, from their shown texts.
#pragma once
#include <vector>

class wxWindow;

namespace pendulark::ui {

// Gives each control an access key of its text that none of the others (nor a
// control of keep, such as the stock OK and Cancel) holds. A caption set again
// later loses its key: call this again after it.
void giveAccessKeys(const std::vector<wxWindow*>& controls, const std::vector<wxWindow*>& keep = {});

}  // namespace pendulark::ui
