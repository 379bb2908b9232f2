#include "platform/systemd.h"

namespace pendulark {

std::string execStartArgument(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::string();
    std::string out = "\"";
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        // systemd refuses an executable name with quotes or backslashes, and a
        // control byte (a newline above all) would end the line: no unit then.
        if (u < 32 || u == 127 || c == '"' || c == '\'' || c == '\\') return std::string();
        if (c == '%') out += '%';  // no specifier expansion; "$" is literal in the name
        out += c;
    }
    return out + "\"";
}

std::string unitText(const std::string& programPath) {
    std::string exec = execStartArgument(programPath);
    if (exec.empty()) return std::string();
    return std::string("[Unit]\n") + "Description=" + serviceDisplayName + " - " + serviceDescription + "\n" +
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + exec + " /x\n"
           "StateDirectory=pendulark\n"
           "Environment=XDG_CONFIG_HOME=/var/lib/pendulark\n"
           // It sets the clock, may bind port 37, asks servers and writes its state
           // folder; the zone goes through timedated over the bus (a polkit rule lets
           // its user), so /etc stays read-only. Not root: uid 0 alone would let it ask
           // the service manager for anything, and /run read-only leaves it no unit
           // folder to write.
           "DynamicUser=yes\n"
           "AmbientCapabilities=CAP_SYS_TIME CAP_NET_BIND_SERVICE\n"
           "CapabilityBoundingSet=CAP_SYS_TIME CAP_NET_BIND_SERVICE\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "ReadOnlyPaths=/run /dev/shm\n"
           "PrivateIPC=yes\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "PrivateMounts=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service @clock\n"
           "SystemCallErrorNumber=EPERM\n"
           "UMask=0077\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

}  // namespace pendulark
