// The file module: all file input and output of the program (the settings, the
// lists, the log) goes through here. No open here can block: every descriptor is opened with O_NONBLOCK and
// must turn out to be a regular file before a byte is read or written, so a FIFO
// or a device in place of a data file is simply no file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pendulark {

// Missing: cannot be opened as a regular file; Unchanged: still the version known.
enum class FileRead { Ok, Missing, Unchanged };
// Who may read a file that is written: everyone (its owner alone writes), or its owner only.
enum class FileAccess { everyoneReads, ownerOnly };

// Reads at most maxBytes from the start of the file.
FileRead readWholeFile(const std::string& path, std::string& out, size_t maxBytes = 64u << 20);
// One version of a file: which file it is, its size and when it last changed.
inline constexpr int64_t freshVersionNs = 100000000;
struct FileVersion {
    uint64_t device = 0, inode = 0;
    int64_t size = -1, modifiedNs = 0, changedNs = 0;
    bool operator==(const FileVersion&) const = default;
};
// readWholeFile, unless the file opened is still the version known (Unchanged:
// out is left alone). Ok: version is the one read, or none when the file had
// changed less than freshVersionNs before (the next call then reads it again).
FileRead readWholeFileIfChanged(const std::string& path, FileVersion& version, std::string& out,
                                size_t maxBytes = 64u << 20);
// How many times this process has read a file's content through the two above.
uint64_t wholeFileReads();
// Writes the bytes. atomic: a temporary file in the same folder (name + ".tmp" and
// six characters), flushed and renamed over the old one, so that no partial file can
// ever appear under the name; temporaries that killed writers left are removed first.
// A non-regular file under the name (FIFO, folder, device) is never replaced.
bool writeWholeFile(const std::string& path, std::string_view bytes, bool atomic,
                    FileAccess access = FileAccess::everyoneReads);
// The last maxBytes of the file (all of it when shorter).
FileRead readFileTail(const std::string& path, std::string& out, size_t maxBytes);
bool canOpenForReading(const std::string& path);
bool pathExists(const std::string& path);        // anything under the name, followed
bool isExecutable(const std::string& path);      // this process may execute it
bool isExecutableFile(const std::string& path);  // a regular file this process may execute
bool makeDirectory(const std::string& path);
// Removes "NAME.tmpXXXXXX" files beside path that no live writer holds.
void removeStaleTemporaries(const std::string& path);
// Longest file name that the program puts into a data folder (a temporary of
// "ServFile.txt"); a folder whose path cannot take it is unusable.
inline constexpr size_t longestDataFileName = 22;
// False when the system cannot use paths of files in the folder (too long).
bool folderPathUsable(const std::string& folder);
// True when the program file exists but its path is longer than the system can report.
bool programPathTooLong();
// Writes to SIGXFSZ are to fail with EFBIG instead of killing the process.
void ignoreFileSizeSignal();

// A regular file opened for appending (the log). Every append is one write; the
// exclusive lock is what lets processes share the file.
class AppendFile {
public:
    explicit AppendFile(const std::string& path);  // created when missing
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    bool valid() const { return handle_ != -1; }
    // One non-blocking attempt at the exclusive lock. Unsupported: the file system
    // has no locks (some network mounts); the caller goes on without.
    enum class Lock { Held, Busy, Unsupported };
    Lock tryLock();
    // Still the file under path (not moved aside or replaced since it was opened)?
    bool isAt(const std::string& path) const;
    int64_t size() const;
    // The whole of bytes in one write, or nothing: a write that would pass the
    // file-size limit is not begun, and a short write is taken back.
    bool append(std::string_view bytes);
    // The last maxBytes of the file (all of it when it is shorter).
    std::string readTail(size_t maxBytes) const;

private:
    intptr_t handle_ = -1;  // the back end's descriptor or handle; -1: none
};

// Moves from to to (replacing a regular file or nothing there). False when to is
// something else or the rename fails.
bool moveFileOver(const std::string& from, const std::string& to);
// Writes bytes to the standard error stream in one write; failures are ignored.
void writeToStderr(std::string_view bytes);

// The line rules of the text files: a line ends at CR, LF is ignored anywhere, a
// "#" anywhere drops the line, text after the last CR is ignored. fn gets each line
// (at most maxKept bytes of it), its full length without "#", and whether it is dropped.
template <class Fn>
void forEachLine(const std::string& bytes, size_t maxKept, Fn fn) {
    std::string line;
    size_t length = 0;
    bool drop = false;
    for (unsigned char c : bytes) {
        if (c == '\n') continue;
        if (c == '#') {
            drop = true;
        } else if (c == '\r') {
            fn(line, length, drop);
            drop = false;
            line.clear();
            length = 0;
        } else {
            ++length;
            if (line.size() < maxKept) line.push_back(static_cast<char>(c));
        }
    }
}
// The lines of a system file that ends them with LF (the last may lack it).
template <class Fn>
void forEachLfLine(const std::string& bytes, Fn fn) {
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        fn(bytes.substr(at, end - at));
        at = end + 1;
    }
}
// Control bytes (below 32, and 127) become blanks: one event, one line.
std::string blankControls(std::string s);

}  // namespace pendulark
