// The yardstick for the window's start: a minimal wxWidgets frame that shows one
// button and one label (the time, in two lines like the window's clock).
#include <wx/app.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
class Frame : public wxFrame {
public:
    Frame() : wxFrame(nullptr, wxID_ANY, "wx_frame") {
        auto* panel = new wxPanel(this);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxButton(panel, wxID_ANY, "Check"), 0, wxALL, 8);
        wxDateTime now = wxDateTime::Now();
        sizer->Add(new wxStaticText(panel, wxID_ANY, now.FormatTime() + "\n" + now.FormatDate()), 0, wxALL, 8);
        panel->SetSizerAndFit(sizer);
        Fit();
    }
};

class App : public wxApp {
public:
    bool OnInit() override {
        (new Frame)->Show();
        return true;
    }
};
}  // namespace

wxIMPLEMENT_APP(App);
