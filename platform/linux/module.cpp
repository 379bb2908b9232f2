#include "platform/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pendulark {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void keep() { fd_ = -1; }

private:
    int fd_;
};

// A sticky folder of root's (/tmp) is safe above: there no one but root may rename
// or remove what root put in it.
std::string ownerRisk(const std::string& name, const struct stat& st, bool folder) {
    if (st.st_uid != 0) return name + " belongs to user " + std::to_string(st.st_uid) + ", not root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(folder && (st.st_mode & S_ISVTX)))
        return name + " may be written by others than root";
    return std::string();
}

// Uid 0 that is the system's root: in a user namespace that maps it to another
// user, files of the system's root show as the overflow user and prove nothing.
bool systemRoot() {
    if (::geteuid() != 0) return false;
    FILE* map = std::fopen("/proc/self/uid_map", "re");
    if (!map) return true;
    unsigned long inside = 1, outside = 1, count = 0;
    bool mapped = false;
    while (std::fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3)
        if (inside == 0) mapped = outside == 0;
    std::fclose(map);
    return mapped;
}

std::string folderRisk(const std::string& path) {
    std::string part = path;
    while (part != "/") {
        size_t slash = part.find_last_of('/');
        part = slash == 0 ? "/" : part.substr(0, slash);
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) return part + ": " + std::strerror(errno);
        std::string risk = ownerRisk(part, st, true);
        if (!risk.empty()) return risk;
    }
    return std::string();
}

bool readAt(int fd, void* to, size_t size, off_t at) {
    auto* bytes = static_cast<char*>(to);
    while (size > 0) {
        ssize_t got = ::pread(fd, bytes, size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// The loader maps the segments straight from the file: a part beyond its end would
// end the process with SIGBUS at the first touch, so it is refused here.
std::string shapeRisk(int fd, uint64_t fileSize) {
    ElfW(Ehdr) header{};
    if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not a shared object";
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
        return "not a shared object for this system";
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff) return "cut short";
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff))) return "cut short";
    for (const ElfW(Phdr)& s : segments) {
        if (s.p_filesz == 0) continue;
        if (s.p_offset > fileSize || s.p_filesz > fileSize - s.p_offset) return "cut short";
    }
    return std::string();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why, const char* stampSymbol,
                       const char* stamp) {
    if (path.empty() || path[0] != '/') {
        why = path + ": not an absolute path";
        return nullptr;
    }
    // Non-blocking, so that a FIFO in its place cannot hold the start; what is opened
    // is what is checked and then loaded (through /proc), so it cannot be swapped between.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + ": not a regular file";
        return nullptr;
    }
    // Its constructors run as soon as it loads: as root, only what root alone could have put there.
    if (systemRoot()) {
        std::string risk = ownerRisk(path, st, false);
        if (risk.empty()) risk = folderRisk(path);
        if (!risk.empty()) {
            why = risk;
            return nullptr;
        }
    }
    std::string shape = shapeRisk(file.get(), static_cast<uint64_t>(st.st_size));
    if (!shape.empty()) {
        why = path + ": " + shape;
        return nullptr;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(file.get());
    // Functions bound on first call: binding all of them now would bind every
    // library the module pulls in (the toolkit) as well, at a cost of milliseconds.
    void* module = ::dlopen(opened.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        why = reason ? reason : path + ": cannot be loaded";
        replaceAll(why, opened, path);
        return nullptr;
    }
    // The loader knows an object by this name too: the descriptor stays open, so
    // that no later load gets the same name and with it this object.
    file.keep();
    if (stampSymbol) {
        ::dlerror();
        const auto* held = static_cast<const char*>(::dlsym(module, stampSymbol));
        if (!held || !stamp || std::strcmp(held, stamp) != 0) {
            why = path + ": belongs to another build of the program";
            return nullptr;
        }
    }
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (!address) {
        const char* reason = ::dlerror();
        why = reason ? reason : path + ": no " + symbol;
        replaceAll(why, opened, path);
        ::dlclose(module);
    }
    return address;
}

std::string moduleFileName(const std::string& stem) { return stem + ".so"; }

}  // namespace pendulark
