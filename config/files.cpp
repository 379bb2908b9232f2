/*
 * Reads files whole or by their tail, and writes them in place or by replacement. Readers open
 * through openRegular, so a path that names no regular file counts as missing. Both ways of
 * writing share writeAll, and the descriptor is closed on the failure paths too.
 */
#include "config/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendulark {

namespace {
// O_NONBLOCK keeps the open from waiting when the path names a FIFO without a writer. The type is
// checked on the open descriptor, so it is that of the very file the caller reads.
int openRegular(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

FileRead readWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    int fd = openRegular(path);
    if (fd < 0) return FileRead::Missing;
    char buf[65536];
    while (out.size() < maxBytes) {
        size_t want = std::min(sizeof buf, maxBytes - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileRead::Ok;
}

FileRead readFileTail(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    int fd = openRegular(path);
    if (fd < 0) return FileRead::Missing;
    struct stat st;
    // Of 5000 bytes with maxBytes 2000, reading starts at 3000. The loop below still stops at
    // maxBytes if the file grows meanwhile.
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes)
        ::lseek(fd, static_cast<off_t>(static_cast<uint64_t>(st.st_size) - maxBytes), SEEK_SET);
    char buf[65536];
    while (out.size() < maxBytes) {
        size_t want = std::min(sizeof buf, maxBytes - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileRead::Ok;
}

bool canOpenForReading(const std::string& path) {
    int fd = openRegular(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool writeWholeFile(const std::string& path, std::string_view bytes, bool atomic, unsigned mode) {
    if (!atomic) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) return false;
        bool ok = writeAll(fd, bytes);
        ok = (::close(fd) == 0) && ok;
        return ok;
    }
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    // mkstemp creates the file with mode 0600, so the wanted mode is set here. The fsync precedes
    // the rename, so that after a crash the name does not stand for data that never reached the
    // disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

std::string blankControls(std::string s) {
    for (char& c : s) {
        // Without the cast, UTF-8 bytes from 128 up would be negative where char is signed, and
        // would count as below 32.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    return s;
}

}  // namespace pendulark
