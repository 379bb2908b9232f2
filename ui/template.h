// The templates moved to ui/core/ with their registry; the GTK window's files keep this name.
#pragma once
#include "ui/core/template.h"
