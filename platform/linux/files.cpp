/*
 * Reads, replaces and appends to files through raw descriptors, and refuses to work on anything
 * but regular files. An atomic write clears dead leftovers, fills a locked temporary beside the
 * target, syncs it and renames it into place. That lock is also what the clean-up probes, so both
 * sides must use flock on the same names. AppendFile instead keeps one descriptor for its
 * lifetime, or -1 when opening failed.
 */
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendulark {

namespace {
bool isRegular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens without ever waiting (a FIFO without a peer, a device); -1 unless the
// descriptor is a regular file.
int openRegular(const std::string& path, int flags, unsigned mode = 0) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    // Checked on the descriptor, not the path, so a name swapped in the meantime cannot change the
    // answer.
    if (!isRegular(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A write may take only part: of 10 bytes with 4 taken, the next round offers the other 6. On
// false, some bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Something other than a regular file (or a link) stands under the name.
bool occupiedByNonRegular(const std::string& path) {
    struct stat st;
    // A missing name counts as free, so that a first write can create the file; so does a link
    // that leads nowhere.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    return !S_ISREG(st.st_mode);
}

// Uses lstat, so a link put under the name does not match even if it leads to the same file. Inode
// numbers are unique only within one device, hence both comparisons.
bool sameInode(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The slash stays with dir, so dir + base gives the path back: "a/b" splits into "a/" and "b", a
// bare "b" into "" and "b".
void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isTemporaryOf(const std::string& name, const std::string& base) {
    const std::string stem = base + ".tmp";
    // The six characters are those mkostemp fills in: for base "log", "log.tmpA1b2C3" matches,
    // "log.tmp" and "log.tmp-old12" do not.
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
    for (size_t i = stem.size(); i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// A temporary made and locked by this writer, still under its name.
int makeTemporary(const std::string& path, std::string& tmp, unsigned mode) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Built anew each round, because mkostemp overwrites the X's. Being in the target's own
        // folder keeps the later rename within one file system.
        tmp = path + ".tmpXXXXXX";
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // The lock tells another writer's clean-up that this one is alive; a
        // clean-up that got in before the lock took the name, so start again.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameInode(fd, tmp) && ::fchmod(fd, mode) == 0) return fd;
        bool stillOurs = sameInode(fd, tmp);
        ::close(fd);
        // Once the name leads elsewhere, unlinking it could remove another writer's file.
        if (stillOurs) ::unlink(tmp.c_str());
    }
    return -1;
}
// Appends what fd holds from its position, at most maxBytes in all.
void readUpTo(int fd, std::string& out, size_t maxBytes) {
    char buf[65536];
    while (out.size() < maxBytes) {
        // With maxBytes 100000, the first read asks for 65536 bytes and a later one for at most
        // 34464. Bytes already in out count too, so callers clear it first.
        size_t want = std::min(sizeof buf, maxBytes - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
}
}  // namespace

namespace {
std::atomic<uint64_t> contentReads{0};
}  // namespace

uint64_t wholeFileReads() { return contentReads.load(); }

FileRead readWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return FileRead::Missing;
    ++contentReads;
    readUpTo(fd, out, maxBytes);
    ::close(fd);
    return FileRead::Ok;
}

// On Unchanged and Missing, out and version stay as they were, so the caller can go on using what
// it read before.
FileRead readWholeFileIfChanged(const std::string& path, FileVersion& version, std::string& out, size_t maxBytes) {
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return FileRead::Missing;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return FileRead::Missing;
    }
    // The change time too: a rewrite that keeps the size and sets the old
    // modification time back still counts as a new version.
    FileVersion now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = st.st_size;
    now.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    now.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    if (now == version) {
        ::close(fd);
        return FileRead::Unchanged;
    }
    // Taken before the read: after a slow one, a fresh change would look old enough to rely on.
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    ++contentReads;
    out.clear();
    readUpTo(fd, out, maxBytes);
    ::close(fd);
    // A file changed just before it was read may change again within the file
    // system's timestamp granularity (a few ms) without a new version showing:
    // such a version is not trusted, and the next call reads again.
    const int64_t readNs = int64_t{readAt.tv_sec} * 1000000000 + readAt.tv_nsec;
    // Were freshVersionNs 20 ms, a change 5 ms before the read would store an empty version and
    // one 50 ms before would store now. A change time ahead of the clock also counts as fresh.
    version = now.changedNs > readNs - freshVersionNs ? FileVersion{} : now;
    return FileRead::Ok;
}

FileRead readFileTail(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return FileRead::Missing;
    struct stat st;
    // A 1000-byte file with maxBytes 300 is read from offset 700, so the text may start in the
    // middle of a line.
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes)
        ::lseek(fd, static_cast<off_t>(static_cast<uint64_t>(st.st_size) - maxBytes), SEEK_SET);
    readUpTo(fd, out, maxBytes);
    ::close(fd);
    return FileRead::Ok;
}

bool canOpenForReading(const std::string& path) {
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A folder with search permission passes as well; isExecutableFile rules that out.
bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void removeStaleTemporaries(const std::string& path) {
    std::string dir, base;
    splitPath(path, dir, base);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* ent = ::readdir(d)) {
        std::string name = ent->d_name;
        if (!isTemporaryOf(name, base)) continue;
        std::string full = dir + name;
        // Reading access is enough for flock. The inode is compared after locking, since the
        // writer may have renamed its temporary between this open and the lock.
        int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0) continue;
        // A writer that still runs holds its temporary locked.
        if (isRegular(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameInode(fd, full)) ::unlink(full.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

bool writeWholeFile(const std::string& path, std::string_view bytes, bool atomic, FileAccess access) {
    const unsigned mode = access == FileAccess::ownerOnly ? 0600 : 0644;
    if (occupiedByNonRegular(path)) return false;
    if (!atomic) {
        // The mode counts only when the file is created here; an existing one keeps its
        // permissions, whereas the atomic path sets them every time.
        int fd = openRegular(path, O_WRONLY | O_CREAT, mode);
        if (fd < 0) return false;
        bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
        // The close stands first so that it runs even after a failed write; its own error makes
        // the result false too.
        ok = (::close(fd) == 0) && ok;
        return ok;
    }
    removeStaleTemporaries(path);
    std::string tmp;
    int fd = makeTemporary(path, tmp, mode);
    if (fd < 0) return false;
    // Synced before the rename, or a crash could leave the new name on data that never reached the
    // disk.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Readers find either the old file or the whole new one. If path is a link, the link itself is
    // replaced and its target stays untouched.
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
        ::close(fd);  // the lock goes with the descriptor, after the name has gone
        return true;
    }
    ::unlink(tmp.c_str());
    ::close(fd);
    return false;
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// PATH_MAX includes the terminating null, hence less than and not equal.
bool folderPathUsable(const std::string& folder) { return folder.size() + longestDataFileName < PATH_MAX; }

bool programPathTooLong() {
    char c;
    // One byte of buffer is enough: readlink cuts a longer result without an error, and only the
    // failure matters here.
    return ::readlink("/proc/self/exe", &c, 1) < 0 && errno == ENAMETOOLONG;
}

// By default the signal ends the process when a write passes the file size limit; ignored, the
// write fails with EFBIG instead.
void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {
int descriptor(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

// O_APPEND puts each write at the current end, whoever else has written; reading is needed for
// readTail.
AppendFile::AppendFile(const std::string& path) : handle_(openRegular(path, O_RDWR | O_CREAT | O_APPEND, 0644)) {}

AppendFile::~AppendFile() {
    if (handle_ != -1) ::close(descriptor(handle_));
}

// The lock lasts until the destructor closes the descriptor. Unsupported means flock failed for a
// reason other than another holder.
AppendFile::Lock AppendFile::tryLock() {
    if (handle_ == -1) return Lock::Busy;
    int rc;
    do {
        rc = ::flock(descriptor(handle_), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return Lock::Held;
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::Unsupported;
}

bool AppendFile::isAt(const std::string& path) const { return handle_ != -1 && sameInode(descriptor(handle_), path); }

int64_t AppendFile::size() const {
    struct stat st;
    if (handle_ == -1 || ::fstat(descriptor(handle_), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool AppendFile::append(std::string_view bytes) {
    // Kept for cutting back a partial write, which is right only if nobody else appends in
    // between; append takes no lock itself.
    int64_t before = size();
    if (before < 0) return false;
    rlimit limit{};
    // Refused up front: with a limit of 1000 and 990 bytes present, a 20-byte line would otherwise
    // be written by half.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(before) + bytes.size() > static_cast<uint64_t>(limit.rlim_cur))
        return false;
    ssize_t n;
    do {
        n = ::write(descriptor(handle_), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    // A full disk took part of the line: no torn line stays behind.
    if (n > 0) (void)!::ftruncate(descriptor(handle_), before);
    return false;
}

std::string AppendFile::readTail(size_t maxBytes) const {
    std::string out;
    char buf[65536];
    int64_t total = size();
    // A failed size() gives -1 and so offset 0. Reading with pread leaves the descriptor's
    // position alone.
    off_t at = total > static_cast<int64_t>(maxBytes) ? static_cast<off_t>(total - static_cast<int64_t>(maxBytes)) : 0;
    while (handle_ != -1 && out.size() < maxBytes) {
        ssize_t n = ::pread(descriptor(handle_), buf, std::min(sizeof buf, maxBytes - out.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

bool moveFileOver(const std::string& from, const std::string& to) {
    // rename would silently replace a FIFO or a device under the target name.
    if (occupiedByNonRegular(to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void writeToStderr(std::string_view bytes) { (void)writeAll(2, bytes); }

void writeToDescriptor(int fd, std::string_view bytes) { (void)writeAll(fd, bytes); }

std::string blankControls(std::string s) {
    for (char& c : s) {
        // Unsigned, because bytes above 127 may be negative as char and would be blanked, breaking
        // UTF-8 text.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    return s;
}

}  // namespace pendulark
