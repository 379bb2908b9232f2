/*
 * Loads the interface texts into numbered slots and puts them on controls by tables of slot and
 * control pairs. The first file found is parsed into the engine's strings, then placeholders among
 * the later texts are filled in. The caption and tooltip tables share one walk and look each text
 * up through Engine::text.
 */
#include "config/strings.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "config/resources.h"
#include "config/slots.h"

namespace pendulark {

const std::string& Engine::text(int slot) const {
    static const std::string empty;
    // A slot outside the table gives an empty text that lives as long as the program, so the
    // returned reference stays valid.
    if (slot < 0 || slot >= static_cast<int>(strings.size())) return empty;
    return strings[static_cast<size_t>(slot)];
}

int parseStringTable(const std::string& bytes, int requiredCount, std::vector<std::string>& slots) {
    slots.assign(300, std::string());
    int next = 0;
    forEachLine(bytes, maxLineLength, [&](const std::string& line, size_t length, bool drop) {
        if (drop || length < 2 || next > requiredCount) return;
        slots[static_cast<size_t>(next)] = line;
        // A text takes one slot for each 50 bytes begun: 50 bytes take 1, 120 bytes take 3, and
        // the longest kept line of 599 takes 12. The text lies whole in the first slot and the
        // others stay empty, so the numbers of later texts depend on the lengths of earlier ones.
        next += static_cast<int>((line.size() + 49) / 50);
    });
    return next;
}

bool writeDefaultStrings(Engine& e, const std::string& fileName) {
    return writeWholeFile(e.dataDir + fileName, defaultStringsFile(), true);
}

int loadStringTable(Engine& e, const std::string& fileName, int requiredCount) {
    std::string bytes;
    FileRead r = readWholeFile(e.dataDir + fileName, bytes);
    if (r == FileRead::Missing) r = readWholeFile(e.programDir + fileName, bytes);
    if (r == FileRead::Missing) {
        // The default texts are read back from the file just written, so they pass through the
        // same parsing. If the write fails, the result is 0.
        if (writeDefaultStrings(e, fileName)) r = readWholeFile(e.dataDir + fileName, bytes);
    }
    if (r != FileRead::Ok) return 0;
    int next = parseStringTable(bytes, requiredCount, e.strings);
    fillLaterSlots(e.strings);
    return next;
}

void fillLaterSlots(std::vector<std::string>& slots) {
    static const struct {
        slot::Slot at;
        const char* text;
    } later[] = {
        {slot::agreeCaption, "Servers must agree"},
        {slot::agreeTip, "Ask up to three servers, drop any that disagree"},
        {slot::serversDisagree, "The servers disagree, nothing was changed"},
        {slot::serverDropped, "Dropped, it disagrees with the others: "},
        {slot::tooFewAnswered, "Too few servers answered, nothing was changed"},
    };
    for (const auto& l : later) {
        auto at = static_cast<size_t>(l.at);
        // Only the exact word "BLANK" is replaced; a translated or empty text is left alone.
        if (at < slots.size() && slots[at] == "BLANK") slots[at] = l.text;
    }
}

namespace {
template <class F>
void walkTable(const SlotControl* table, F apply) {
    const SlotControl* p = table;
    apply(*p);
    for (++p; p->slot != tableEnd; ++p) apply(*p);
}
}  // namespace

void applyCaptionTable(const Engine& e, ControlHost& host, const SlotControl* table) {
    walkTable(table, [&](const SlotControl& p) {
        host.setText(static_cast<int>(p.control), e.text(static_cast<int>(p.slot)));
    });
}

void applyTooltipTable(const Engine& e, ControlHost& host, const SlotControl* table) {
    walkTable(table, [&](const SlotControl& p) {
        host.setTooltip(static_cast<int>(p.control), e.text(static_cast<int>(p.slot)));
    });
}

}  // namespace pendulark
