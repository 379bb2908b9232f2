// The protocols a query speaks, each described once. The worker, the fail-over,
// the command line and the scan read these rows rather than test numbers.
#pragma once
#include <cstdint>
#include <string>

#include "engine/states.h"

namespace pendulark {

struct Engine;
struct QueryWorker;
struct Run;

enum class Transport : uint8_t { stream, datagram };

struct ProtocolRow {
    Protocol id;
    const char* name;        // as the command line prints it
    uint16_t QueryWorker::*port;  // the worker's port for it (tests move it)
    Transport transport;
    // Under Auto a failed query of it is retried by RFC-868 (and vice versa).
    bool alternates;
    // Talks to host:port and leaves the reply's values in the engine, or fails q.
    void (*exchange)(Run& q, const std::string& host, uint16_t port);
};

// The row of a protocol id (an unknown id gives the RFC-868 row).
const ProtocolRow& protocolRow(uint32_t id);

// A server as written in the list, a manual field or on the command line: a
// host name or address, or a scheme that picks its protocol ("nts://HOST[:PORT]").
struct ServerEntry {
    const ProtocolRow* fixed = nullptr;  // the entry's own protocol, or none
    std::string host;                    // without scheme, port and brackets
    uint16_t port = 0;                   // 0: the protocol's port
    bool valid = true;                   // false for a scheme entry that does not parse
};
ServerEntry parseServerEntry(const std::string& text);
// True when the entry names its protocol itself: the protocol setting, Auto's
// alternation and force868 do not apply to it.
bool entryFixesProtocol(const std::string& text);

}  // namespace pendulark
