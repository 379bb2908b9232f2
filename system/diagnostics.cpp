/*
 * Builds the plain texts that describe the installation and its state for the user.
 * diagnosticsText gathers one line each from the helpers, refreshing the service flags on the way,
 * and ends with the newest result found in the tail of the log. lastResultLine finds it by
 * comparing messages with the program's own result texts, so it depends on the log's fixed columns
 * and on the texts now in use.
 */
#include "system/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/engine.h"
#include "platform/files.h"
#include "config/log.h"
#include "config/strings.h"
#include "platform/platform.h"
#include "system/service.h"
#include "config/slots.h"

namespace pendulark {

namespace {
const char crlf[] = "\r\n";

// A path as a user can paste it into a shell.
std::string shellQuoted(const std::string& s) {
    // An empty string is not plain, so it comes out as '' and still counts as one shell argument.
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+", c))) plain = false;
    if (plain) return s;
    std::string out = "'";
    // A quote inside closes the quoted text, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // An empty prefix matches nothing; otherwise an empty result text would make each log line
    // look like a result.
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string collapseBlanks(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string clockLine(const Engine& e) {
    const Platform::Words& w = Platform::words();
    if (e.canSetTime.load()) return std::string("Clock: can be set (") + w.clockRight + ")";
    const std::string line = std::string("Clock: cannot be set (no ") + w.clockRight + ")";
    // Where no command grants it, the program asks for it itself when it corrects.
    if (!*w.clockGrant) return line + "; a Correct asks for " + w.administrator;
    return line + ". To grant it: " + w.clockGrant + shellQuoted(e.programFile());
}

std::string serviceLine(Engine& e) {
    // Asked first because queryService leaves both flags as they were when there is no service
    // manager.
    if (!e.platform->haveServiceManager()) return std::string("Service: unknown (") + Platform::words().noServiceManager + ")";
    queryService(e);
    if (!e.service.installed.load()) return "Service: not installed";
    return e.service.running.load() ? "Service: installed, running" : "Service: installed, stopped";
}
}  // namespace

std::string programDirsText(const Engine& e) {
    return std::string("Location of program:") + crlf + Platform::shownPath(e.programDir) + crlf +
           crlf + "Where program stores user data:" + crlf + Platform::shownPath(e.dataDir);
}

std::string otherTimeSynchroniser(Engine& e) { return e.platform->otherTimeSynchroniser(); }

std::string otherSynchroniserWarning(const std::string& name) {
    return name.empty() ? std::string() : name + " also keeps this clock and undoes Pendulark's corrections";
}

std::string lastResultLine(const Engine& e, const std::string& logBytes) {
    const int results[] = {slot::corrected, slot::timeChecked, slot::privilegeError, slot::noResponse};
    std::string found;
    forEachLine(logBytes, maxLineLength + 47, [&](const std::string& line, size_t, bool) {
        // The message starts at column 47, after " : " at 44 to 46. The length test comes first
        // because compare throws when its start lies past the end of the line.
        if (line.size() < 47 || line.compare(44, 3, " : ") != 0) return;
        std::string message = line.substr(47);
        for (int slot : results)
            if (startsWith(message, e.text(slot))) {
                // The return leaves only the callback, so a later match replaces this one and the
                // last result in the log wins.
                found = line;
                return;
            }
    });
    // Blanks are collapsed only now, since doing it earlier would shift the columns tested above.
    return collapseBlanks(found);
}

std::string diagnosticsText(Engine& e) {
    std::string out = e.platform->describeSystem() + crlf + crlf;
    out += std::string("Version: Pendulark 1.4") + crlf;
    out += clockLine(e) + crlf;
    out += serviceLine(e) + crlf;
    std::string other = otherTimeSynchroniser(e);
    out += other.empty() ? std::string("Other time synchroniser: none found")
                         : "Other time synchroniser: " + other + " keeps this clock; its corrections undo ours";
    out += crlf;
    // The end of the log is enough; a line cut at its start is left out.
    const size_t tail = 64u << 10;
    std::string log;
    readFileTail(e.dataDir + logFileName, log, tail);
    // A read that fills all 65536 bytes may start inside a line, so the text through the first CR
    // is dropped. Without a CR, npos + 1 wraps to 0 and nothing is erased.
    if (log.size() == tail) log.erase(0, std::min(log.size(), log.find('\r') + 1));
    std::string last = lastResultLine(e, log);
    out += "Last result: " + (last.empty() ? std::string("none in ") + logFileName : last);
    // The last result stands at the end, so it is the first to be shortened when the system
    // description is long.
    if (out.size() > aboutTextLimit) out.resize(aboutTextLimit);
    return out;
}

}  // namespace pendulark
