#include "config/serverlist.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "config/resources.h"
#include "config/strings.h"

namespace pendulark {

std::string findDataFile(const Engine& e, const std::string& name) {
    if (canOpenForReading(e.dataDir + name)) return e.dataDir + name;
    return e.programDir + name;
}

std::vector<std::string> parseServerList(const std::string& bytes) {
    std::vector<std::string> entries;
    forEachLine(bytes, maxLineLength, [&](const std::string& line, size_t length, bool drop) {
        if (!drop && length >= 3) entries.push_back(line);
    });
    return entries;
}

void ensureServerListFile(Engine& e) {
    // findDataFile, with each folder asked once.
    if (canOpenForReading(e.dataDir + serverListFileName)) return;
    std::string path = e.programDir + serverListFileName;
    if (e.dataDir != e.programDir && canOpenForReading(path)) return;
    if (!writeWholeFile(path, defaultServerListFile(), true)) e.list.unusable = 1;
}

namespace {

bool readEntries(const Engine& e, std::vector<std::string>& entries) {
    std::string bytes;
    if (readWholeFile(findDataFile(e, serverListFileName), bytes) != FileRead::Ok) return false;
    entries = parseServerList(bytes);
    return true;
}

}  // namespace

int readServerList(Engine& e, ControlHost* owner, long n, int listId) {
    if (n > 0) {
        std::string entry;
        if (!serverListEntry(e, n, entry)) return 0;
        e.list.shownServer.set(entry);
        return 1;
    }
    std::vector<std::string> entries;
    if (!readEntries(e, entries)) return 0;
    // n = 0 is a fill; serverIndex -1 asks for entry 0, which is a fill without a box.
    if (owner && n == 0) owner->insertListItems(listId, 0, entries);
    return entries.empty() ? 0 : 1;
}

bool serverListEntry(const Engine& e, long n, std::string& entry) {
    std::vector<std::string> entries;
    if (n <= 0 || !readEntries(e, entries) || static_cast<size_t>(n) > entries.size()) return false;
    entry = entries[static_cast<size_t>(n - 1)];
    return true;
}

void fillServerBox(Engine& e, ControlHost& page, int listId) {
    page.clearList(listId);
    int found = readServerList(e, &page, 0, listId);
    e.list.unusable = found ? 0 : 1;
    useManualWhenListUnusable(e);
    page.selectListItem(listId, static_cast<int>(sget(e.settings.serverIndex)));
}

void showServer(Engine& e, const std::string& name) { e.list.shownServer.set(name); }

void showServerAddress(Engine& e, const std::string& address) { e.list.shownServerIp.set(address); }

}  // namespace pendulark
