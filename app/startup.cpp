#include "app/startup.h"

#include <cstdio>

#include "engine/engine.h"
#include "app/cli.h"
#include "platform/files.h"
#include "platform/tls.h"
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
    e.programDir = Platform::folderOf(programFile);
    if (e.programDir.empty()) e.programDir = programFile;
    e.dataDir = e.programDir;
    // A copy on a removable medium carries its settings and log with it.
    if (isRemovable(e.programDir.empty() ? "." : e.programDir)) return;
    if (!canOpenForReading(Platform::joinPath(e.programDir, "DefSet.txt"))) return;
    e.dataDir = makeDataFolder(Platform::userConfigDir());
}

bool acquireInstanceLock(Platform& p, const std::string& name, unsigned waitMs) {
    if (p.acquireSingleInstance(name)) return true;  // held until the process ends
    p.sleepMs(waitMs);
    return p.acquireSingleInstance(name);
}

bool startUp(Engine& e, const std::string& programFile, bool asService) {
    e.canSetTime = static_cast<uint32_t>(e.platform->enableTimePrivilege());
    // A path is never cut: data files written one folder up, where the user never
    // chose, would be worse than not starting.
    if (programFile.empty() && programPathTooLong()) {
        std::fputs("pendulark: the program's path is longer than the system can handle; "
                   "move the program to a folder with a shorter path\n", stderr);
        return false;
    }
    chooseDirectories(e, programFile);
    setTlsModuleFolder(e.programDir);
    // The sandbox leaves only the state folder writable: the program's own folder
    // would end every start in a failed write.
    if (asService) {
        std::string state = Platform::serviceStateFolder();
        if (!state.empty()) e.dataDir = makeDataFolder(state);
    }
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
