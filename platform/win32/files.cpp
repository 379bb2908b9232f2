// The file module on Win32. Every file is opened sharing read, write and delete, so
// that another process's reads, appends and atomic replaces never fail on it, and
// must turn out to be a disk file before a byte moves.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <io.h>

#include <windows.h>

#include "platform/win32/wide.h"

namespace pendulark {

namespace {
using win32::Handle;
using win32::widePath;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle of a disk file (never a folder, a pipe or a device), else none.
Handle openRegular(const std::string& path, DWORD access, DWORD disposition, DWORD share = shareAll) {
    if (path.empty()) return Handle();
    Handle h(::CreateFileW(widePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h && ::GetFileType(h.get()) != FILE_TYPE_DISK) h.reset();
    return h;
}

bool writeAll(HANDLE h, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(h, p, chunk, &done, nullptr) || done == 0) return false;
        p += done;
        left -= done;
    }
    return true;
}

void readUpTo(HANDLE h, std::string& out, size_t maxBytes) {
    char buf[65536];
    while (out.size() < maxBytes) {
        DWORD want = static_cast<DWORD>(std::min(sizeof buf, maxBytes - out.size()));
        DWORD got = 0;
        if (!::ReadFile(h, buf, want, &got, nullptr) || got == 0) break;
        out.append(buf, got);
    }
}

int64_t sizeOf(HANDLE h) {
    LARGE_INTEGER n;
    return h && ::GetFileSizeEx(h, &n) ? n.QuadPart : -1;
}

// Something other than a file stands under the name (a folder, a device).
bool occupiedByNonRegular(const std::string& path) {
    DWORD attrs = ::GetFileAttributesW(widePath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return true;
    return !openRegular(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
}

bool sameFileId(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
    // Wine reports no volume (0) for a handle whose file has been renamed since.
    const bool sameVolume = x.dwVolumeSerialNumber == y.dwVolumeSerialNumber || x.dwVolumeSerialNumber == 0 ||
                            y.dwVolumeSerialNumber == 0;
    return sameVolume && x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// Puts the open temporary h (named tmp) in place of path. MoveFileEx cannot replace a
// file that another process holds open, even sharing delete: then the rename with
// POSIX semantics (Windows 10 and later, on NTFS), else a few tries while a reader
// that holds it only for a moment lets go.
bool replaceWith(HANDLE h, const std::string& tmp, const std::string& path) {
    const std::wstring from = widePath(tmp), to = widePath(path);
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD e = ::GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) return false;
        if (attempt == 0) {
            std::vector<char> buf(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
            auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
            rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
            rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
            std::memcpy(rename->FileName, to.c_str(), rename->FileNameLength);
            // FileRenameInfoEx (22): the headers offer it only to later targets.
            if (::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), rename,
                                             static_cast<DWORD>(buf.size())))
                return ::FlushFileBuffers(h) != 0;
        }
        if (attempt == 10) return false;
        ::Sleep(20);
    }
}

void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isTemporaryOf(const std::string& name, const std::string& base) {
    const std::string stem = base + ".tmp";
    if (name.size() != stem.size() + 6 || _strnicmp(name.c_str(), stem.c_str(), stem.size()) != 0) return false;
    for (size_t i = stem.size(); i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// A new temporary beside path. It is open without sharing read or write, which is
// what tells another writer's clean-up that this writer is alive.
Handle makeTemporary(const std::string& path, std::string& tmp) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    LARGE_INTEGER seed;
    ::QueryPerformanceCounter(&seed);
    uint64_t x = static_cast<uint64_t>(seed.QuadPart) ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = path + ".tmp";
        for (int i = 0; i < 6; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            tmp.push_back(digits[(x >> 33) % 62]);
        }
        Handle h(::CreateFileW(widePath(tmp).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h) return h;
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return Handle();
    }
    return Handle();
}
}  // namespace

namespace {
std::atomic<uint64_t> contentReads{0};
}  // namespace

FileRead readWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    Handle h = openRegular(path, GENERIC_READ, OPEN_EXISTING);
    if (!h) return FileRead::Missing;
    ++contentReads;
    readUpTo(h.get(), out, maxBytes);
    return FileRead::Ok;
}

namespace {
int64_t unitsToNs(const LARGE_INTEGER& t) { return t.QuadPart * 100; }  // since 1601, as the clock below
}  // namespace

uint64_t wholeFileReads() { return contentReads.load(); }

FileRead readWholeFileIfChanged(const std::string& path, FileVersion& version, std::string& out, size_t maxBytes) {
    Handle h = openRegular(path, GENERIC_READ, OPEN_EXISTING);
    if (!h) return FileRead::Missing;
    BY_HANDLE_FILE_INFORMATION id;
    FILE_BASIC_INFO times;
    if (!::GetFileInformationByHandle(h.get(), &id) ||
        !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &times, sizeof times))
        return FileRead::Missing;
    // The change time too: a rewrite that keeps the size and sets the old
    // modification time back still counts as a new version.
    FileVersion now;
    now.device = id.dwVolumeSerialNumber;
    now.inode = (static_cast<uint64_t>(id.nFileIndexHigh) << 32) | id.nFileIndexLow;
    now.size = (static_cast<int64_t>(id.nFileSizeHigh) << 32) | id.nFileSizeLow;
    now.modifiedNs = unitsToNs(times.LastWriteTime);
    now.changedNs = unitsToNs(times.ChangeTime);
    if (now == version) return FileRead::Unchanged;
    FILETIME readAt;
    ::GetSystemTimePreciseAsFileTime(&readAt);
    ++contentReads;
    out.clear();
    readUpTo(h.get(), out, maxBytes);
    // A file changed just before it was read may change again within the file
    // system's timestamp granularity without a new version showing: such a
    // version is not trusted, and the next call reads again.
    LARGE_INTEGER readUnits;
    readUnits.LowPart = readAt.dwLowDateTime;
    readUnits.HighPart = static_cast<LONG>(readAt.dwHighDateTime);
    const int64_t readNs = unitsToNs(readUnits);
    version = now.changedNs > readNs - freshVersionNs ? FileVersion{} : now;
    return FileRead::Ok;
}

FileRead readFileTail(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    Handle h = openRegular(path, GENERIC_READ, OPEN_EXISTING);
    if (!h) return FileRead::Missing;
    int64_t size = sizeOf(h.get());
    if (size > static_cast<int64_t>(maxBytes)) {
        LARGE_INTEGER at;
        at.QuadPart = size - static_cast<int64_t>(maxBytes);
        ::SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN);
    }
    readUpTo(h.get(), out, maxBytes);
    return FileRead::Ok;
}

bool canOpenForReading(const std::string& path) { return static_cast<bool>(openRegular(path, GENERIC_READ, OPEN_EXISTING)); }

bool pathExists(const std::string& path) {
    return !path.empty() && ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows runs what the loader takes: a program file, not a folder.
bool isExecutable(const std::string& path) { return isExecutableFile(path); }

bool isExecutableFile(const std::string& path) {
    if (path.size() < 5 || !canOpenForReading(path)) return false;
    std::string ext = path.substr(path.size() - 4);
    return _stricmp(ext.c_str(), ".exe") == 0 || _stricmp(ext.c_str(), ".com") == 0;
}

void removeStaleTemporaries(const std::string& path) {
    std::string dir, base;
    splitPath(path, dir, base);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(widePath((dir.empty() ? std::string(".\\") : dir) + base + ".tmp*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = win32::narrow(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isTemporaryOf(name, base)) continue;
        // A writer that still runs holds its temporary open, so this exclusive open
        // fails; an orphan goes when the handle closes.
        Handle h(::CreateFileW(widePath(dir + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Who may read it is the folder's (inherited) access list on Windows: a user's
// application data folder is the user's own.
bool writeWholeFile(const std::string& path, std::string_view bytes, bool atomic, FileAccess) {
    if (occupiedByNonRegular(path)) return false;
    if (!atomic) {
        Handle h = openRegular(path, GENERIC_WRITE, OPEN_ALWAYS);
        if (!h) return false;
        return ::SetEndOfFile(h.get()) && writeAll(h.get(), bytes);
    }
    removeStaleTemporaries(path);
    std::string tmp;
    Handle h = makeTemporary(path, tmp);
    if (!h) return false;
    bool ok = writeAll(h.get(), bytes) && ::FlushFileBuffers(h.get()) && replaceWith(h.get(), tmp, path);
    if (ok) return true;
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
    return false;
}

bool makeDirectory(const std::string& path) {
    return ::CreateDirectoryW(widePath(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// Paths of any length reach the W calls in their long form.
bool folderPathUsable(const std::string& folder) { return folder.size() + longestDataFileName < 32000; }

bool programPathTooLong() {
    std::wstring buf(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return n == 0 || n >= buf.size();
}

// Windows has no file-size signal: a write past a limit fails by itself.
void ignoreFileSizeSignal() {}

AppendFile::AppendFile(const std::string& path) {
    Handle h = openRegular(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    if (!h) return;
    handle_ = reinterpret_cast<intptr_t>(h.release());
}

namespace {
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

AppendFile::~AppendFile() {
    if (handle_ != -1) ::CloseHandle(handleOf(handle_));
}

AppendFile::Lock AppendFile::tryLock() {
    if (handle_ == -1) return Lock::Busy;
    OVERLAPPED at{};
    if (::LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
        return Lock::Held;
    DWORD e = ::GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? Lock::Busy : Lock::Unsupported;
}

bool AppendFile::isAt(const std::string& path) const {
    if (handle_ == -1) return false;
    Handle other = openRegular(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    return other && sameFileId(handleOf(handle_), other.get());
}

int64_t AppendFile::size() const { return handle_ == -1 ? -1 : sizeOf(handleOf(handle_)); }

bool AppendFile::append(std::string_view bytes) {
    int64_t before = size();
    if (before < 0 || bytes.size() > MAXDWORD) return false;
    DWORD done = 0;
    BOOL ok = ::WriteFile(handleOf(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    if (ok && done == bytes.size()) return true;
    // A full disk took part of the line: no torn line stays behind.
    if (done > 0) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = before;
        ::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end);
    }
    return false;
}

std::string AppendFile::readTail(size_t maxBytes) const {
    std::string out;
    int64_t total = size();
    if (total < 0) return out;
    uint64_t at = total > static_cast<int64_t>(maxBytes) ? static_cast<uint64_t>(total) - maxBytes : 0;
    char buf[65536];
    while (out.size() < maxBytes) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min(sizeof buf, maxBytes - out.size()));
        if (!::ReadFile(handleOf(handle_), buf, want, &got, &where) || got == 0) break;
        out.append(buf, got);
        at += got;
    }
    return out;
}

bool moveFileOver(const std::string& from, const std::string& to) {
    if (occupiedByNonRegular(to)) return false;
    return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void writeToStderr(std::string_view bytes) {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE) (void)writeAll(h, bytes);
}

std::string blankControls(std::string s) {
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    return s;
}

}  // namespace pendulark
