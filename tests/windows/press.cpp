// press.exe TITLE TEXT...: in the top-level window TITLE, presses the buttons (and
// check boxes) with these texts in turn, each as soon as it is shown and enabled
// (access-key ampersands do not count). Exit 0 when all were pressed, 1 when one was
// not there within 60 s, 2 for bad usage. For driving a setup's pages in the tests.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
struct Search {
    std::wstring text;
    HWND found = nullptr;
};

std::wstring withoutAmpersands(const wchar_t* s) {
    std::wstring out;
    for (; *s; ++s)
        if (*s != L'&') out += *s;
    return out;
}

struct Top {
    std::wstring title;
    HWND found = nullptr;
};

// The title as given, without the blanks some captions end with.
BOOL CALLBACK visitTop(HWND w, LPARAM param) {
    auto* top = reinterpret_cast<Top*>(param);
    wchar_t text[256] = {};
    ::GetWindowTextW(w, text, 256);
    std::wstring t = text;
    while (!t.empty() && t.back() == L' ') t.pop_back();
    if (t != top->title || !::IsWindowVisible(w)) return TRUE;
    top->found = w;
    return FALSE;
}

BOOL CALLBACK visit(HWND w, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t cls[64] = {}, text[256] = {};
    ::GetClassNameW(w, cls, 64);
    DWORD_PTR length = 0;
    if (::lstrcmpiW(cls, L"Button") != 0 ||
        !::SendMessageTimeoutW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &length))
        return TRUE;
    if (withoutAmpersands(text) == search->text && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: press.exe TITLE TEXT...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        Search search{withoutAmpersands(argv[i])};
        const ULONGLONG deadline = ::GetTickCount64() + 60000;
        while (!search.found && ::GetTickCount64() < deadline) {
            Top top{argv[1]};
            ::EnumWindows(visitTop, reinterpret_cast<LPARAM>(&top));
            if (top.found) ::EnumChildWindows(top.found, visit, reinterpret_cast<LPARAM>(&search));
            if (!search.found) ::Sleep(50);
        }
        if (!search.found) {
            std::fprintf(stderr, "press: no button \"%ls\" in \"%ls\"\n", argv[i], argv[1]);
            return 1;
        }
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(search.found, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
        std::printf("pressed %ls\n", argv[i]);
        std::fflush(stdout);
    }
    return 0;
}
