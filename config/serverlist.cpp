/*
 * Finds the server list file, parses it into entries and hands them to a list box or to the shown
 * server name. Lookups go through currentList, which keeps the last parse in ServerListState under
 * parsedMutex and reads the file again only when its path or version differs. Entry numbers are
 * one-based for callers and zero-based inside the parsed list.
 */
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
        // The length is the full one, before the cut to maxLineLength. Blank lines and lines of
        // one or two bytes are no entries.
        if (!drop && length >= 3) entries.push_back(line);
    });
    return entries;
}

void ensureServerListFile(Engine& e) {
    // findDataFile, with each folder asked once.
    if (canOpenForReading(e.dataDir + serverListFileName)) return;
    std::string path = e.programDir + serverListFileName;
    if (e.dataDir != e.programDir && canOpenForReading(path)) return;
    // The default list goes into programDir, not dataDir. The list is marked unusable here only
    // when that write fails.
    if (!writeWholeFile(path, defaultServerListFile(), true)) e.list.unusable = 1;
}

namespace {

using Parsed = ServerListState::Parsed;

// The list as the file stands now: parsed again only when it is another version
// (or another file) than last time, so each step of a walk costs an open, not a parse.
std::shared_ptr<const Parsed> currentList(const Engine& e) {
    const std::string path = findDataFile(e, serverListFileName);
    const ServerListState& l = e.list;
    std::lock_guard<std::mutex> g(l.parsedMutex);
    // A version says something only about the file it was taken from, so another path starts
    // without one.
    if (path != l.parsedPath) {
        l.parsedVersion = FileVersion{};
        l.parsed.reset();
    }
    std::string bytes;
    FileRead r = readWholeFileIfChanged(path, l.parsedVersion, bytes);
    if (r == FileRead::Unchanged && l.parsed) return l.parsed;
    l.parsed.reset();
    l.parsedPath = path;
    if (r != FileRead::Ok) {
        l.parsedVersion = FileVersion{};
        return nullptr;
    }
    auto list = std::make_shared<Parsed>();
    forEachLine(bytes, maxLineLength, [&](const std::string& line, size_t length, bool drop) {
        if (drop || length < 3) return;
        // The offset is taken before the text is appended: lines "abcd" and "xyz" give the pairs
        // (0, 4) and (4, 3).
        list->entries.emplace_back(static_cast<uint32_t>(list->text.size()), static_cast<uint32_t>(line.size()));
        list->text += line;
    });
    bytes = std::string();
    list->text.shrink_to_fit();
    list->entries.shrink_to_fit();
    // Callers keep their own shared pointer after the lock is released. A later parse puts a new
    // object here and leaves the one they hold unchanged.
    l.parsed = list;
    return list;
}

std::string entryText(const Parsed& list, size_t i) {
    return list.text.substr(list.entries[i].first, list.entries[i].second);
}

}  // namespace

// Returns 1 when the entry was found or, for n = 0 and below, when the list has at least one
// entry; otherwise 0. On failure shownServer keeps its old text.
int readServerList(Engine& e, ControlHost* owner, long n, int listId) {
    if (n > 0) {
        std::string entry;
        if (!serverListEntry(e, n, entry)) return 0;
        e.list.shownServer.set(entry);
        return 1;
    }
    std::shared_ptr<const Parsed> list = currentList(e);
    if (!list) return 0;
    // n = 0 is a fill; serverIndex -1 asks for entry 0, which is a fill without a box.
    if (owner && n == 0) {
        std::vector<std::string> entries;
        entries.reserve(list->entries.size());
        for (size_t i = 0; i < list->entries.size(); ++i) entries.push_back(entryText(*list, i));
        owner->insertListItems(listId, 0, entries);
    }
    return list->entries.empty() ? 0 : 1;
}

bool serverListEntry(const Engine& e, long n, std::string& entry) {
    if (n <= 0) return false;
    std::shared_ptr<const Parsed> list = currentList(e);
    if (!list || static_cast<size_t>(n) > list->entries.size()) return false;
    entry = entryText(*list, static_cast<size_t>(n - 1));
    return true;
}

void fillServerBox(Engine& e, ControlHost& page, int listId) {
    page.clearList(listId);
    int found = readServerList(e, &page, 0, listId);
    // A list that can be read again clears the mark, but a source already switched to Manual A
    // stays there. The mark must be set before the next call, which acts on it.
    e.list.unusable = found ? 0 : 1;
    useManualWhenListUnusable(e);
    page.selectListItem(listId, static_cast<int>(sget(e.settings.serverIndex)));
}

void showServer(Engine& e, const std::string& name) { e.list.shownServer.set(name); }

void showServerAddress(Engine& e, const std::string& address) { e.list.shownServerIp.set(address); }

}  // namespace pendulark
