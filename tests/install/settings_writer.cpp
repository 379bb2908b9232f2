// Writes a settings file for a test that runs the installed program: the defaults,
// with the TIME server on and a Correct at start against the list.
// Usage: settings_writer FILE
#include <cstdio>

#include "config/settings.h"
#include "engine/engine.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    pendulark::Engine e;
    pendulark::setDefaultSettings(e);
    e.settings.timeServerEnabled = 1;
    e.settings.programStartAction = pendulark::startCorrect;
    e.settings.protocol = pendulark::protocolSntp;
    e.settings.rangeEnabled = 0;
    return pendulark::writeWholeFile(argv[1], pendulark::settingsFileBytes(e.settings), true) ? 0 : 1;
}
