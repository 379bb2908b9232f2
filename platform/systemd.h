// The service's entry in systemd: its names and the unit file's text
// (LinuxPlatform knows the unit folder and runs systemctl).
#pragma once
#include <string>

namespace pendulark {

inline constexpr char serviceName[] = "pendulark";
inline constexpr char serviceUnit[] = "pendulark.service";
inline constexpr char serviceDisplayName[] = "Pendulark Internet Time Synchronisation";
inline constexpr char serviceDescription[] = "Corrects time and provides a TIME server";

// The program path as one ExecStart argument: quoted and escaped so that systemd
// runs exactly that file. Empty for a path it cannot hold (not absolute, newline).
std::string execStartArgument(const std::string& programPath);
// The whole unit text; empty when the path is refused.
std::string unitText(const std::string& programPath);

}  // namespace pendulark
