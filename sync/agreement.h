// Agreement of servers: a Check or Correct asks three servers of the list (the
// current one and the next ones of the walk), drops those whose answer lies
// outside what a majority agrees on and uses the median of the rest. A server
// that fails is passed over; while the answers have no majority, further servers
// are asked, up to agreementMostServers answers or the end of the walk. A majority
// of the first answers is final: two servers that lie alike among the first three
// win. With Average each server is asked four times and counts once, with its mean.
#pragma once
#include <cstddef>

namespace pendulark {

struct Engine;

inline constexpr size_t agreementServers = 3;
inline constexpr size_t agreementMostServers = 7;
inline constexpr unsigned agreementRepliesAveraged = 4;

// The setting is on and the operation asks the list.
bool agreementWanted(const Engine& e);
// At the start of an operation, before its first query (firstServer done).
void beginAgreement(Engine& e, bool averaging);

enum class AgreeNext {
    askAgain,  // the same server once more (walk position unchanged)
    askNext,   // the walk has moved on to another server (shownServer set)
    decide,    // enough answers, or the walk is done
};
// After an accepted reply of shownServer.
AgreeNext agreementAnswered(Engine& e);
// After a failed query: the walk moves on (as the fail-over does) or ends.
AgreeNext agreementFailed(Engine& e);
// Judges the answers. On agreement the chosen result stands in the last-reply
// values (offset, seconds, server) as a single accepted reply would, and each
// dropped server is logged; true. Otherwise the disagreement, or that too few
// servers answered (agreement.tooFew; nobody is dropped then), is logged; false.
bool agreementDecide(Engine& e);
size_t agreementAnswers(const Engine& e);

}  // namespace pendulark
