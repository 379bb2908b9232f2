// A hidden top-level window that counts the WM_TIMECHANGE messages it gets, as
// any other program's window would: prints "ready" once it is there, and its count
// ("WM_TIMECHANGE N") when its standard input closes or MS milliseconds have passed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {
int changes = 0;
DWORD mainThread = 0;

LRESULT CALLBACK windowProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_TIMECHANGE) {
        ++changes;
        return 0;
    }
    return ::DefWindowProcW(w, message, wp, lp);
}

DWORD WINAPI watchInput(void*) {
    char c;
    DWORD got = 0;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(in, &c, 1, &got, nullptr) && got > 0) {
    }
    ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const ULONGLONG end = ::GetTickCount64() + std::wcstoul(argv[1], nullptr, 10);
    mainThread = ::GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PendularkTestTimeChange";
    if (!::RegisterClassW(&wc)) return 1;
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"time change counter", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return 1;
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before the watcher posts to it
    HANDLE watcher = ::CreateThread(nullptr, 0, watchInput, nullptr, 0, nullptr);
    std::puts("ready");
    std::fflush(stdout);
    for (bool quit = false; !quit;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            ::DispatchMessageW(&msg);
        }
    }
    std::printf("WM_TIMECHANGE %d\n", changes);
    std::fflush(stdout);
    ::DestroyWindow(w);
    if (watcher) ::CloseHandle(watcher);
    return 0;
}
