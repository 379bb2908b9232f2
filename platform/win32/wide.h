// Text and paths at the Win32 boundary. The program keeps UTF-8 and "/" as its
// separator (Win32 takes both); the calls get UTF-16 with "\", and absolute paths
// get the "\\?\" form so that no length limit of 260 applies.
#pragma once
#include <string>

#include <windows.h>

namespace pendulark::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
std::string narrow(const wchar_t* utf16, size_t length);
// A path for the W calls: "\" separators; drive-absolute and UNC paths in the long form.
std::wstring widePath(const std::string& path);
// The program's form of a system path: "/" separators, no long-path prefix.
std::string programPath(const std::wstring& path);
// The system's text for an error code, one line.
std::string errorText(DWORD code);

// A handle closed when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace pendulark::win32
