// Why a query failed, in the words the command line, the status line and the log
// share.
#pragma once
#include <cstdint>
#include <string>

#include "timeproto/reply.h"

namespace pendulark {

struct Engine;

std::string reasonText(QueryReason r, uint32_t kissCode, const std::string& detail = std::string());
// Why the last query failed, with what a reply that was ignored said.
std::string failureText(const Engine& e);

}  // namespace pendulark
