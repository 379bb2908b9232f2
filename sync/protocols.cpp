#include "sync/protocols.h"

#include "engine/engine.h"
#include "sync/exchange.h"

namespace pendulark {

namespace {
const ProtocolRow rows[] = {
    {protocolTime, "RFC-868", &Engine::timePort, Transport::stream, true, exchangeTime},
    {protocolSntp, "RFC-2030", &Engine::sntpPort, Transport::datagram, true, exchangeSntp},
};
}  // namespace

const ProtocolRow& protocolRow(uint32_t id) {
    for (const ProtocolRow& r : rows)
        if (r.id == id) return r;
    return rows[0];
}

ServerEntry parseServerEntry(const std::string& text) {
    ServerEntry s;
    s.host = text;
    return s;
}

bool entryFixesProtocol(const std::string& text) { return parseServerEntry(text).fixed != nullptr; }

}  // namespace pendulark
