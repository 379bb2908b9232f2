#include "app/startup.h"

#include <cstdlib>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/engine.h"
#include "app/cli.h"
#include "platform/files.h"
#include "config/settings.h"
#include "config/strings.h"

namespace pendulark {

Switch recognizeSwitch(const std::string& argument) {
    if (argument.size() < 2) return Switch::None;
    std::string last = argument.substr(argument.size() - 2);
    for (char& c : last)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (last == "/q") return Switch::Quiet;
    if (last == "/s") return Switch::Minimised;
    if (last == "/x") return Switch::Service;
    if (last == "/z") return Switch::RemoveService;
    return Switch::None;
}

void chooseDirectories(Engine& e, const std::string& programFile, bool (*isRemovable)(const std::string&)) {
    if (!isRemovable) isRemovable = Platform::isOnRemovableDrive;
    size_t slash = programFile.find_last_of('/');
    e.programDir = slash == std::string::npos ? programFile : programFile.substr(0, slash + 1);
    e.dataDir = e.programDir;
    // A copy on a removable medium carries its settings and log with it.
    if (isRemovable(e.programDir.empty() ? "." : e.programDir)) return;
    if (!canOpenForReading(e.programDir + "DefSet.txt")) return;
    e.dataDir = makeDataFolder(Platform::userConfigDir());
}

std::string instanceLockPath() {
#ifdef _WIN32
    return "Pendulark.exe";  // the name of the single-instance mutex
#else
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/Pendulark.exe.lock";
    return "/tmp/Pendulark.exe-" + std::to_string(::getuid()) + ".lock";
#endif
}

bool acquireInstanceLock(Platform& p, const std::string& lockPath, unsigned waitMs) {
    if (p.lockInstance(lockPath)) return true;  // held until the process ends
    p.sleepMs(waitMs);
    return p.lockInstance(lockPath);
}

bool startUp(Engine& e, const std::string& programFile) {
    e.canSetTime = static_cast<uint32_t>(e.platform->enableTimePrivilege());
    // A path is never cut: data files written one folder up, where the user never
    // chose, would be worse than not starting.
    if (programFile.empty() && programPathTooLong()) {
        std::fputs("pendulark: the program's path is longer than the system can handle; "
                   "move the program to a folder with a shorter path\n", stderr);
        return false;
    }
    chooseDirectories(e, programFile);
    for (const std::string* dir : {&e.programDir, &e.dataDir}) {
        if (folderPathUsable(*dir)) continue;
        std::fprintf(stderr, "pendulark: the folder path is too long for the system (%zu characters): %s\n",
                     dir->size(), dir->c_str());
        return false;
    }
    if (loadStringTable(e, "Strings.txt", stringSlots) < stringSlots) {
        reportStringFileError();
        return false;
    }
    loadSettings(e);
    return true;
}

}  // namespace pendulark
