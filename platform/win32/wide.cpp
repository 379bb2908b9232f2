/*
 * Converts text and paths between the program's UTF-8 with "/" and the UTF-16 with "\" of the
 * Windows calls. widePath builds on widen, programPath and errorText on narrow. Each conversion
 * measures first and fills second, and an empty or failed one gives an empty string.
 */
#include "platform/win32/wide.h"

namespace pendulark::win32 {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* utf16, size_t length) {
    if (length == 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

std::wstring widePath(const std::string& path) {
    std::wstring w = widen(path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    // Already in the long form, so a second prefix would spoil it.
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;
    // Only a full path may take the long form: it switches off all parsing of "."
    // and "..", so the path is made full first.
    bool driveAbsolute = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
    bool unc = w.rfind(L"\\\\", 0) == 0;
    if (!driveAbsolute && !unc) return w;
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    // The first count includes the closing null, this one does not, so the resize trims it.
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // "\\srv\share" becomes "\\?\UNC\srv\share": the two leading backslashes are dropped.
    if (unc) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string programPath(const std::wstring& path) {
    std::wstring w = path;
    // Tested first, as the shorter prefix below matches these paths too.
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0)
        w = L"\\\\" + w.substr(8);
    else if (w.rfind(L"\\\\?\\", 0) == 0)
        w = w.substr(4);
    for (wchar_t& c : w)
        if (c == L'\\') c = L'/';
    return narrow(w);
}

std::string errorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n ? narrow(buf, n) : "error " + std::to_string(code);
    if (buf) ::LocalFree(buf);
    // System messages end with a full stop and a line break, which would disturb a message built
    // around the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace pendulark::win32
