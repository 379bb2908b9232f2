#include "config/log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/engine.h"
#include "config/files.h"
#include "config/strings.h"

namespace pendulark {

namespace {
std::string fixedWidth(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

bool appendBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies the log aside; false when the old log could not be written whole.
bool saveOldLog(const std::string& from, const std::string& to) {
    std::string bytes;
    if (readWholeFile(from, bytes, SIZE_MAX) != FileRead::Ok) return false;
    return writeWholeFile(to, bytes, true);
}
}  // namespace

std::string logStamp(Engine& e) {
    FileTime now = e.platform->localTime();
    std::string time = fixedWidth(e.platform->formatLogTime(now), 9);
    std::string date = fixedWidth(e.platform->formatLongDate(e.platform->localTime()), 35);
    return time + date + " : ";
}

void writeLogLine(Engine& e, const std::string& message) {
    std::lock_guard<std::mutex> guard(e.logMutex);
    const std::string path = e.dataDir + logFileName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::string out;
    if (st.st_size == 0) {
        out = logHeader;
    } else if (st.st_size > logRotateAbove) {
        // Only empty the log once its content is safe in dLogOld.txt; otherwise
        // keep appending and try again at the next line.
        if (saveOldLog(path, e.dataDir + oldLogFileName) && ::ftruncate(fd, 0) == 0) out = logHeader;
    }
    std::string msg = blankControls(message);
    if (msg.size() > static_cast<size_t>(maxLineLength)) msg.resize(static_cast<size_t>(maxLineLength));
    out += logStamp(e) + msg + "\r\n";
    ::lseek(fd, 0, SEEK_END);
    appendBytes(fd, out);
    ::close(fd);
}

void writeLogLineWithServer(Engine& e, const std::string& message) {
    writeLogLine(e, message + e.shownServer.get());
}

}  // namespace pendulark
