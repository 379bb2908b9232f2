// The settings file zIdod.dat ("SYNC1400" and the record of engine/settings_record.h):
// load, save, defaults, and the files that follow the settings.
#pragma once
#include <cstddef>
#include <string>

#include "engine/settings_record.h"

namespace pendulark {

struct Engine;

inline constexpr char settingsFileName[] = "zIdod.dat";
inline constexpr char settingsMagic[] = "SYNC1400";
inline constexpr size_t settingsFileSize = 508;

// The record's bytes as a file (8-byte header, 500 bytes).
std::string settingsFileBytes(const Settings& s);

// Operations on the engine's record.
void setDefaultSettings(Engine& e);
// The reset date range moves the upper word of a file time (one unit is 2^32 x 100 ns,
// about 429.5 s) from now: about a month back and a year ahead.
inline constexpr uint32_t monthBackUnits = 6119;
inline constexpr uint32_t yearAheadUnits = 73426;
void resetDateRange(Engine& e);
void loadSettings(Engine& e);
// Reads a settings file into the record by the version rules. Returns the version
// used (-1 for defaults). Exposed for tests.
int readSettingsFile(Engine& e, const std::string& path);
// Writes zIdod.dat into the folder atomically (temporary file, flush, rename).
bool writeSettingsFile(Engine& e, const std::string& directory);
void saveSettings(Engine& e);
// The start-with-desktop entry: written for action 1 and 2, removed for 0.
void writeAutostartEntry(Engine& e);
// The per-user data folder inside a config folder ("/" at the end): its name, and
// making it (failures are ignored: later writes fail in their own place).
std::string dataFolderIn(const std::string& configDir);
std::string makeDataFolder(const std::string& configDir);
// The service's copy of the settings (its own config folder).
std::string serviceDataDir(const Engine& e);

}  // namespace pendulark
