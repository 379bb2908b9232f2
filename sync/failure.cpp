/*
 * Puts a query's failure into words. One function turns a single reason into a phrase and fills in
 * the kiss code or the detail text where that reason uses one. The other takes the reason, code
 * and detail from the engine's reply and, for two of the reasons, adds what was wrong with a reply
 * that was dropped. Nothing here changes the engine.
 */
#include "sync/failure.h"

#include "engine/engine.h"
#include "platform/files.h"

namespace pendulark {

namespace {

// Unpacks the code from its highest byte to its lowest, so 0x52415445 reads "RATE". The space and
// bytes outside printable ASCII become '?': 0x52415400 reads "RAT?".
std::string kissText(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        s += c > ' ' && c < 0x7F ? c : '?';
    }
    return s;
}

}  // namespace

// kissCode matters for kissOfDeath alone, and detail for the four reasons that pass it through
// blankControls. The switch has no default, so a compiler that warns of unhandled enumerators
// points out a new reason that has no phrase yet.
std::string reasonText(QueryReason r, uint32_t kissCode, const std::string& detail) {
    switch (r) {
        case QueryReason::none:
        case QueryReason::ok: return "no answer";
        case QueryReason::wrongSize: return "reply of the wrong size";
        case QueryReason::wrongOrigin: return "reply to another request (wrong origin)";
        case QueryReason::notServer: return "reply not from a server (mode)";
        case QueryReason::unsynchronised: return "server not synchronised";
        case QueryReason::kissOfDeath: return "kiss-o'-death " + kissText(kissCode);
        case QueryReason::badStratum: return "bad stratum in the reply";
        case QueryReason::zeroTransmit: return "no time in the reply (zero)";
        case QueryReason::offsetTooLarge: return "offset too large to use";
        case QueryReason::outsideRange: return "outside the date range";
        case QueryReason::noAddress: return "not an address";
        case QueryReason::nameNotFound: return "cannot resolve: name not found";
        case QueryReason::lookUpFailed: return "cannot resolve: look-up failed";
        case QueryReason::lookUpTimedOut: return "cannot resolve: no answer (time-out)";
        case QueryReason::socketFailed: return "cannot make a socket";
        case QueryReason::refused: return "connection refused";
        case QueryReason::connectFailed: return "cannot connect";
        case QueryReason::closed: return "connection closed before the whole reply";
        case QueryReason::receiveFailed: return "receive failed";
        case QueryReason::timedOut: return "no answer (time-out)";
        case QueryReason::tooManyBadReplies: return "too many bad replies";
        case QueryReason::certNotTrusted: return "certificate not trusted";
        case QueryReason::certExpired: return "certificate expired or not yet valid";
        case QueryReason::certWrongName: return "certificate for another name";
        case QueryReason::tlsFailed: return "TLS handshake failed: " + blankControls(detail);
        case QueryReason::keFailed: return "key establishment failed: " + blankControls(detail);
        case QueryReason::noCookies: return "no cookies";
        case QueryReason::notAuthenticated: return "reply not authenticated";
        case QueryReason::ntsNak: return "NTS NAK";
        case QueryReason::tlsUnavailable: return "NTS not available: " + blankControls(detail);
        case QueryReason::trustFileUnusable: return "trust file unusable: " + blankControls(detail);
    }
    return "no answer";
}

// A dropped reply is mentioned only after tooManyBadReplies or timedOut. A time-out that had
// dropped a wrongOrigin reply reads "no answer (time-out); ignored a reply: reply to another
// request (wrong origin)".
std::string failureText(const Engine& e) {
    std::string text = reasonText(e.reply.reason.load(), e.reply.kissCode.load(), e.reply.failureDetail.get());
    QueryReason dropped = e.reply.droppedReason.load();
    if (e.reply.reason.load() == QueryReason::tooManyBadReplies && dropped != QueryReason::none)
        text += "; the last: " + reasonText(dropped, 0);
    else if (e.reply.reason.load() == QueryReason::timedOut && dropped != QueryReason::none)
        text += "; ignored a reply: " + reasonText(dropped, 0);
    return text;
}

}  // namespace pendulark
