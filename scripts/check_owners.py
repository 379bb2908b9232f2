#!/usr/bin/env python3
"""Fails when an Engine field is written by a file that is not one of its group's writers.

Each group of engine/engine.h is written by the files named below (its owner
first); everyone else reads it and asks for changes through the owner's
functions. A write counts whatever name it goes through: the engine under any
name or pointer (x.op.state = ..., engine->op.state = ...), a reference or
pointer to a group or to one field (auto& op = e.op; Operation* p = &e.op;
auto& flag = e.op.abortRequested), or a function's parameter of a group's type.
The window (ui/) touches no group's field at all: it reads and asks through
those functions.
Usage: scripts/check_owners.py [SOURCE_DIR]
"""
import os
import re
import sys

# Group -> the files that may write it, the owner first. engine/engine.h says the same.
OWNERS = {
    "list": ["config/serverlist.cpp"],
    "op": [
        "sync/controller.cpp",  # the owner: start, fail-over, end
        "sync/query.cpp",       # the worker: opActive <-> opQueryRunning, queryFailed, the fall-back
        "sync/monitor.cpp",     # the operation's steps: a failure taken up, the time-out, the service's AutoSync
        "sync/unattended.cpp",  # a one-shot's operation, driven without the monitor
        "sync/result.cpp",      # a refused clock, the fall-back after a far offset
        "sync/agreement.cpp",   # agreementActive and the protocol's turn
        "sync/autotimer.cpp",   # AutoSync's Correct
        "sync/scan.cpp",        # the scan's hold on the engine
        "engine/engine.cpp",    # setStage, and the stop of a forgotten thread
        "config/settings.cpp",  # the settings file keeps force868 and abortRequested
    ],
    "reply": ["sync/query.cpp", "sync/nts.cpp", "sync/agreement.cpp", "sync/controller.cpp", "sync/unattended.cpp"],
    "worker": ["sync/query.cpp", "engine/engine.cpp"],
    "nts": ["sync/nts.cpp"],
    "agreement": ["sync/agreement.cpp"],
    "failover": ["sync/controller.cpp"],
    "monitor": ["sync/monitor.cpp", "config/settings.cpp", "engine/engine.cpp"],  # the settings file keeps the server clock
    "timers": ["sync/autotimer.cpp", "sync/monitor.cpp"],  # the service's AutoSync
    "windows": ["sync/monitor.cpp", "sync/scan.cpp", "engine/engine.cpp"],  # the dialogs claim theirs through engine/
    "service": ["system/service.cpp"],
    "zone": ["sync/zonelock.cpp", "config/settings.cpp"],  # the settings file keeps the zone's text
    "timeServer": ["system/timeserver.cpp", "engine/engine.cpp"],
    "log": ["config/log.cpp"],
}
# Each group's struct, for references, pointers and parameters of that type.
TYPES = {
    "ServerListState": "list", "Operation": "op", "LastReply": "reply", "QueryWorker": "worker",
    "NtsState": "nts", "AgreementRound": "agreement", "FailOver": "failover", "MonitorState": "monitor",
    "AutoTimers": "timers", "WindowsState": "windows", "ServiceState": "service", "ZoneLockState": "zone",
    "TimeServerState": "timeServer", "LogState": "log",
}
# Written once at start-up, before any engine thread runs.
START_UP = {
    "programDir": ["app/startup.cpp", "app/oneshot.cpp"],
    "dataDir": ["app/startup.cpp"],
    "noTrayIcon": ["app/cli.cpp"],
    "canSetTime": ["app/startup.cpp"],
    "view": ["sync/monitor.cpp", "system/engine_start.cpp"],
}

WRITE = (r"(?:=(?!=)|\+=|-=|\|=|&=|\^=|\+\+|--|\.store\(|\.exchange\(|\.fetch_\w+\(|\.compare_exchange_\w+\("
         r"|\.set\(|\.assign\(|\.push_back\(|\.emplace\w*\(|\.insert\(|\.erase\(|\.clear\(\)|\.signal\(|\.reset\("
         r"|\.raise\(|\.swap\(|\.join\(|\.detach\(|\.lock\(|\.unlock\()")
GROUPS = "|".join(OWNERS)
# A name, and any members or pointers before the group: e., x.e., engine->, (*p).
PATH = r"(?<![\w.>])(?:\w+|\(\*\w+\))(?:(?:\.|->)\w+)*?(?:\.|->)"
GROUP_WRITE = re.compile(PATH + r"(" + GROUPS + r")\.(\w+)(?:(?:\.|->)\w+)*\s*" + WRITE)
GROUP_STEP = re.compile(r"(?:\+\+|--)\s*" + PATH + r"(" + GROUPS + r")\.(\w+)")
TOP_WRITE = re.compile(PATH + r"(" + "|".join(START_UP) + r")\s*" + WRITE)
# Inside the engine's own functions a group is named bare.
BARE_WRITE = re.compile(r"(?<![\w.>:])(" + GROUPS + r")\.(\w+)(?:(?:\.|->)\w+)*\s*" + WRITE)
# A reference or pointer that is not const, to a group or one of its fields.
ALIAS = re.compile(r"(?<![\w:])(?<!const )(?:auto|std::atomic<[^;>]*>|\w+)\s*(?:&|\*)\s*(\w+)\s*(?:=|\{|\()\s*&?\s*"
                   + PATH + r"(" + GROUPS + r")(?:\.(\w+))?\s*[;)}]")
TYPED = re.compile(r"(?<![\w:])(?<!const )(" + "|".join(TYPES) + r")\s*(?:&|\*)\s*(\w+)")
# The TIME server's waiting lines hear of an operation's end through setOperationIdle.
IDLE_STORE = re.compile(PATH + r"op\.state\s*(?:=(?!=)|\.store\()\s*(?:opIdle|0u?)\b")
GROUP_USE = re.compile(PATH + r"(" + GROUPS + r")\.(\w+)")
COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.S | re.M)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def writes(path, text):
    """(line, group, field) of every write of a group's field in the text."""
    found = []
    for rx in (GROUP_WRITE, GROUP_STEP):
        for m in rx.finditer(text):
            found.append((line_of(text, m.start()), m.group(1), m.group(2)))
    if path.startswith("engine/"):
        for m in BARE_WRITE.finditer(text):
            found.append((line_of(text, m.start()), m.group(1), m.group(2)))
    aliases = {}  # name -> (group, field or None)
    for m in ALIAS.finditer(text):
        aliases[m.group(1)] = (m.group(2), m.group(3))
    for m in TYPED.finditer(text):
        aliases[m.group(2)] = (TYPES[m.group(1)], None)
    for name, (group, field) in aliases.items():
        if field is None:
            rx = re.compile(r"(?<![\w.>])" + re.escape(name) + r"(?:\.|->)(\w+)(?:(?:\.|->)\w+)*\s*" + WRITE)
            step = re.compile(r"(?:\+\+|--)\s*" + re.escape(name) + r"(?:\.|->)(\w+)")
        else:
            rx = re.compile(r"(?<![\w.>])\*?" + re.escape(name) + r"()(?:(?:\.|->)\w+)*\s*" + WRITE)
            step = re.compile(r"(?:\+\+|--)\s*\*?" + re.escape(name) + r"()\b")
        for r in (rx, step):
            for m in r.finditer(text):
                found.append((line_of(text, m.start()), group, field or m.group(1)))
        # The whole group replaced at once: r = AgreementRound{} (not the declaration itself).
        if field is None:
            for m in re.finditer(r"(?<![\w.>])\*?" + re.escape(name) + r"\s*=(?!=)", text):
                if not re.search(r"[&*]\s*$", text[:m.start()]):
                    found.append((line_of(text, m.start()), group, "*"))
    return found


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for top in ("app", "config", "engine", "platform", "sync", "system", "ui"):
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), f.read())
                for line, group, field in sorted(set(writes(path, text))):
                    if path not in OWNERS[group]:
                        faults.append(f"{path}:{line}: writes {group}.{field}, written only by {', '.join(OWNERS[group])}")
                for m in TOP_WRITE.finditer(text):
                    field = m.group(1)
                    if path not in START_UP[field]:
                        faults.append(f"{path}:{line_of(text, m.start())}: writes {field}, written only by "
                                      f"{', '.join(START_UP[field])}")
                if path != "sync/controller.cpp":
                    for m in IDLE_STORE.finditer(text):
                        faults.append(f"{path}:{line_of(text, m.start())}: frees the engine by a store; "
                                      "setOperationIdle tells the waiters")
                if path.startswith("ui/"):
                    for m in GROUP_USE.finditer(text):
                        faults.append(f"{path}:{line_of(text, m.start())}: reads {m.group(1)}.{m.group(2)}; "
                                      "the window asks its owner")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("owners: every engine field is written by its group's files; the window reads through functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
