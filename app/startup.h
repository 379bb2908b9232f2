// The process from entry to end: directories, texts, settings, switches.
#pragma once
#include <string>

namespace pendulark {

struct Engine;
class Platform;

enum class Switch { None, Quiet, Minimised, Service, RemoveService };

// The last two characters of argument 1, without regard to case.
Switch recognizeSwitch(const std::string& argument);
// programDir from the program file, dataDir beside it or in the per-user folder.
void chooseDirectories(Engine& e, const std::string& programFile,
                       bool (*isRemovable)(const std::string&) = nullptr);
// The single-instance lock of this name; a second try after waitMs. False: another copy runs.
bool acquireInstanceLock(Platform& p, const std::string& name, unsigned waitMs);
inline constexpr char instanceName[] = "Pendulark.exe";
// The start-up steps shared by every mode. False: the text table is unusable.
// As the service under a manager that names its state folder (Platform::serviceStateFolder), the
// data files live there, whatever lies beside the program.
bool startUp(Engine& e, const std::string& programFile, bool asService = false);

}  // namespace pendulark
