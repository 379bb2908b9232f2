// The server list file ServFile.txt, parsed again whenever the file has changed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/view.h"

namespace pendulark {

struct Engine;

inline constexpr char serverListFileName[] = "ServFile.txt";

// Entries of a list file's bytes, in order.
std::vector<std::string> parseServerList(const std::string& bytes);
void ensureServerListFile(Engine& e);
// n = 0: fill list listId of the owner; n >= 1: copy entry n into shownServer.
int readServerList(Engine& e, ControlHost* owner, long n, int listId = 0);
// Entry n (one-based) of the list into entry, touching nothing else; false when
// the list cannot be read or is shorter.
bool serverListEntry(const Engine& e, long n, std::string& entry);
void fillServerBox(Engine& e, ControlHost& page, int listId);
// The entry number after a zero-based serverIndex (-1, all bits set, gives 0).
inline long entryNumber(uint32_t serverIndex) { return static_cast<long>(static_cast<int32_t>(serverIndex)) + 1; }
// The server the status line and the log name now, and the address it was
// reached at: an operation's walk, an agreed answer or a served client.
void showServer(Engine& e, const std::string& name);
void showServerAddress(Engine& e, const std::string& address);
// Path by the data-directory rule: dataDir when readable there, else programDir.
std::string findDataFile(const Engine& e, const std::string& name);

}  // namespace pendulark
