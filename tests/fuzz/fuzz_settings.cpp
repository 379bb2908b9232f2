// zIdod.dat: any file loads, every field reader copes with what it holds, and a save
// after the load gives back the record's bytes (apart from the version-300 upgrade).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "platform/linux/linux_platform.h"
#include "config/settings.h"
#include "engine/engine.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {
// Never the machine's zone or clock: a fixed instant and no zone.
struct FixedPlatform : pendulark::LinuxPlatform {
    pendulark::FileTime systemTime() override { return 133000000000000000ull; }
    bool readTimeZone(pendulark::TimeZoneInformation&, std::string&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FixedPlatform platform;
    static pendulark::Engine e(platform);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string dir = fuzzing::folder();
    if (!pendulark::writeWholeFile(dir + pendulark::settingsFileName, bytes, false)) return 0;
    e.settings = pendulark::Settings{};
    e.zone.displayText.set("");
    int version = pendulark::readSettingsFile(e, dir + pendulark::settingsFileName);
    const pendulark::Settings& s = e.settings;
    uint32_t timeout = pendulark::syncTimeoutOf(s);
    if (timeout < 5 || timeout > 99 || pendulark::offsetAmountOf(s) > 99) std::abort();
    if (pendulark::fieldText(s.manualServerA, sizeof s.manualServerA).size() > sizeof s.manualServerA) std::abort();
    (void)pendulark::rangeLow(s);
    (void)pendulark::rangeHigh(s);
    if (!pendulark::writeSettingsFile(e, dir)) std::abort();
    std::string saved;
    if (pendulark::readWholeFile(dir + pendulark::settingsFileName, saved) != pendulark::FileRead::Ok) std::abort();
    if (saved.size() != pendulark::settingsFileSize || saved.compare(0, 8, pendulark::settingsMagic) != 0) std::abort();
    if (version > 300) {
        std::string record = bytes.substr(8, 500);
        record.resize(500, '\0');
        if (saved.compare(8, 500, record) != 0) std::abort();
    }
    return 0;
}
