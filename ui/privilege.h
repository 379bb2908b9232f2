// The privileged step's reporting is the engine's (sync/privileged_step.h).
#pragma once
#include "sync/privileged_step.h"

namespace pendulark::ui {
using pendulark::reportStepDone;
using pendulark::reportStepFailed;
using pendulark::stepArgument;
}  // namespace pendulark::ui
