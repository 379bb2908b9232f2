#include "sync/agreement.h"

#include <cinttypes>
#include <cstdio>

#include "platform/files.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "sync/controller.h"
#include "sync/protocols.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

namespace {
using Answer = AgreementAnswer;

// A datagram exchange (RFC-2030, NTS) carries the exact offset and round trip.
bool hasStamps(uint32_t protocol) { return protocolRow(protocol).transport == Transport::datagram; }

// The last reply as an answer: RFC-868 gives whole seconds, so its offset is
// taken against our clock when it arrived and may lie up to 1 s low.
Answer lastReply(Engine& e) {
    Answer a;
    a.server = e.list.shownServer.get();
    a.address = e.list.shownServerIp.get();
    a.serverIndex = sget(e.settings.serverIndex);
    a.protocol = e.reply.protocol.load();
    a.responseMs = e.reply.responseMs.load();
    a.stamp = e.reply.stampSource.load();
    if (hasStamps(a.protocol)) {
        a.sample.offsetUnits = e.reply.offsetUnits.load();
        a.sample.roundTripUnits = e.reply.roundTripUnits.load();
        a.delayUnits = e.reply.delayUnits.load();
    } else {
        const uint32_t age = e.platform->tickCount() - e.reply.tick.load();
        const FileTime localAtReply = e.platform->systemTime() - uint64_t{age} * 10000;
        a.sample.offsetUnits = static_cast<int64_t>(fileTimeFromSeconds(e.reply.serverSeconds.load()) - localAtReply);
        a.sample.roundTripUnits = int64_t{a.responseMs} * 10000;
        a.sample.resolutionUnits = static_cast<int64_t>(unitsPerSecond);
    }
    return a;
}

// Ends the current server's replies: their mean is its one answer.
void closeServer(AgreementRound& r) {
    if (r.replies == 0) return;
    Answer a = r.sum;
    const int64_t n = r.replies;
    a.sample.offsetUnits /= n;
    a.sample.roundTripUnits /= n;
    a.delayUnits /= n;
    a.responseMs = static_cast<uint32_t>(a.responseMs / n);
    r.answers.push_back(a);
    r.replies = 0;
    r.sum = Answer{};
}

void addReply(AgreementRound& r, const Answer& a) {
    if (r.replies == 0) {
        r.sum = a;
    } else {
        r.sum.sample.offsetUnits += a.sample.offsetUnits;
        r.sum.sample.roundTripUnits += a.sample.roundTripUnits;
        r.sum.delayUnits += a.delayUnits;
        r.sum.responseMs += a.responseMs;
        if (a.sample.resolutionUnits > r.sum.sample.resolutionUnits) r.sum.sample.resolutionUnits = a.sample.resolutionUnits;
        r.sum.protocol = a.protocol;
        r.sum.stamp = a.stamp;
    }
    ++r.replies;
}

AgreementVerdict verdictOf(const AgreementRound& r) {
    std::vector<ServerSample> samples;
    for (const Answer& a : r.answers) samples.push_back(a.sample);
    // Two must agree as soon as the walk has asked more than one server.
    return judgeAgreement(samples, r.entriesAsked.size() > 1 ? 2 : 1);
}

// Moves the walk on; decide when it comes back to where it has been.
AgreeNext step(Engine& e) {
    AgreementRound& r = e.agreement;
    const size_t n = r.answers.size();
    if (n >= agreementMostServers || (n >= agreementServers && verdictOf(r).majority)) return AgreeNext::decide;
    if (!nextServer(e) || r.asked.count(walkPosition(e))) return AgreeNext::decide;
    r.asked.insert(walkPosition(e));
    r.entriesAsked.insert(sget(e.settings.serverIndex));
    return AgreeNext::askNext;
}

bool logsErrors(const Engine& e) { return sget(e.settings.logErrors) && !sget(e.settings.noLog); }

std::string secondsText(int64_t units) {
    const bool negative = units < 0;
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    const uint64_t micros = (mag + 5) / 10;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%" PRIu64 ".%06" PRIu64, negative ? '-' : '+', micros / 1000000, micros % 1000000);
    return buf;
}

std::string answerText(const Answer& a) { return blankControls(a.server) + " " + secondsText(a.sample.offsetUnits); }
}  // namespace

bool agreementWanted(const Engine& e) {
    return sget(e.settings.agreementEnabled) == 1 && serverSourceOf(e.settings) == sourceList;
}

void beginAgreement(Engine& e, bool averaging) {
    AgreementRound& r = e.agreement;
    r = AgreementRound{};
    e.op.agreementActive = true;
    r.averaging = averaging;
    r.asked.insert(walkPosition(e));
    r.entriesAsked.insert(sget(e.settings.serverIndex));
}

size_t agreementAnswers(const Engine& e) { return e.agreement.answers.size() + (e.agreement.replies ? 1 : 0); }

AgreeNext agreementAnswered(Engine& e) {
    AgreementRound& r = e.agreement;
    addReply(r, lastReply(e));
    if (r.averaging && r.replies < agreementRepliesAveraged) return AgreeNext::askAgain;
    closeServer(r);
    // The next server from its first protocol: after a good answer by RFC-2030
    // the same server is not asked again by RFC-868.
    e.op.protocolToggle = 0;
    return step(e);
}

AgreeNext agreementFailed(Engine& e) {
    AgreementRound& r = e.agreement;
    // A server that gave some of its four answers counts with those, and is not
    // asked once more by RFC-868 under Auto.
    if (r.replies) e.op.protocolToggle = 0;
    closeServer(r);
    if (sget(e.settings.defaultServerOnly) || e.op.abortRequested.load()) return AgreeNext::decide;
    return step(e);
}

bool agreementDecide(Engine& e) {
    AgreementRound& r = e.agreement;
    closeServer(r);
    e.op.agreementActive = false;
    AgreementVerdict v = verdictOf(r);
    r.tooFew = v.tooFew;
    for (size_t i = 0; i < r.answers.size(); ++i) r.answers[i].kept = v.majority && v.kept[i];
    if (!v.majority) {
        if (logsErrors(e) && !r.answers.empty()) {
            std::string line = e.text(v.tooFew ? slot::tooFewAnswered : slot::serversDisagree);
            for (const Answer& a : r.answers) line += ", " + answerText(a);
            writeLogLine(e, line, LogSeverity::Error);
        }
        return false;
    }
    for (const Answer& a : r.answers)
        if (!a.kept && logsErrors(e)) writeLogLine(e, e.text(slot::serverDropped) + answerText(a), LogSeverity::Error);
    // The representative answer stands as the operation's one reply, with the median.
    const Answer& a = r.answers[v.representative];
    showServer(e, a.server);
    showServerAddress(e, a.address);
    sset(e.settings.serverIndex, a.serverIndex);
    e.reply.responseMs = a.responseMs;
    e.reply.protocol = a.protocol;
    // An entry of its own protocol leaves Auto's turn as it was.
    if (protocolOf(e.settings) == protocolAuto && protocolRow(a.protocol).alternates)
        e.op.protocolToggle = a.protocol == protocolSntp ? 1u : 0u;
    e.reply.stampSource = a.stamp;
    e.reply.roundTripUnits = a.sample.roundTripUnits;
    e.reply.delayUnits = a.delayUnits;
    e.reply.offsetUnits = v.offsetUnits;
    e.reply.sntpOffset = hasStamps(a.protocol) ? v.offsetUnits * offsetScale : 0;
    e.reply.tick = e.platform->tickCount();
    e.reply.serverSeconds = secondsFromFileTime(e.platform->systemTime() + static_cast<uint64_t>(v.offsetUnits));
    return true;
}

}  // namespace pendulark
