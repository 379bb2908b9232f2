// Holds the named mutex as another running copy of the program would, until its
// standard input closes (or 60 s pass): the tests' stand-in for a second copy.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE m = ::CreateMutexW(nullptr, FALSE, argv[1]);
    if (!m || ::GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    std::puts("held");
    std::fflush(stdout);
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char c;
    DWORD got = 0;
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (::GetTickCount64() < end && ::ReadFile(in, &c, 1, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(m);
    return 0;
}
