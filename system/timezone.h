// The time-zone lock lives with the operations that it guards (each start checks
// the zone): sync/zonelock.h. This name stays for callers above.
#pragma once
#include "sync/zonelock.h"
