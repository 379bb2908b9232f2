// The program's one question box: a message and two whole-sentence answers.
#pragma once
#include <string>

class wxWindow;
class wxDialog;

namespace pendulark::ui {

// Modal, always on top, no close box; Escape answers 2. Returns 1 or 2.
int askUser(wxWindow* owner, const std::string& message, const std::string& firstAnswer,
            const std::string& secondAnswer);
// The prompt that is open now (for tests and for a caller that must close it), or none.
wxDialog* openPrompt();

}  // namespace pendulark::ui
