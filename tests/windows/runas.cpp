// Runs a program elevated ("runas", as the program's own relaunch does) and waits
// for it: its exit code, or 126 when elevation was declined and 127 when it could
// not be started. Under Wine "runas" asks nobody.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring parameters;
    for (int i = 2; i < argc; ++i) parameters += (i > 2 ? L" " : L"") + quoted(argv[i]);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = argv[1];
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) return ::GetLastError() == ERROR_CANCELLED ? 126 : 127;
    if (!info.hProcess) return 127;
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 127;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
