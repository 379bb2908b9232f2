#!/usr/bin/env python3
"""Fails when an Engine field is written outside the module that owns its group.

Each group of engine/engine.h is written by its owner; the others read it and
ask for changes through the owner's functions. The window (ui/) touches no
group's field at all: it reads and asks through those functions.
Usage: scripts/check_owners.py [SOURCE_DIR]
"""
import os
import re
import sys

# Group -> where it may be written. A folder ends with "/".
OWNERS = {
    "list": ["config/", "sync/", "system/timeserver.cpp"],  # a served client's name is shown too
    "op": ["sync/", "engine/engine.cpp", "config/settings.cpp"],  # the settings file keeps two of them
    "reply": ["sync/"],
    "worker": ["sync/"],
    "nts": ["sync/"],
    "agreement": ["sync/"],
    "failover": ["sync/"],
    "monitor": ["sync/", "engine/engine.cpp", "config/settings.cpp"],
    "timers": ["sync/"],
    "windows": ["sync/", "engine/engine.cpp"],  # the dialogs claim theirs through engine/
    "service": ["system/"],
    "zone": ["sync/", "config/settings.cpp"],
    "timeServer": ["system/"],
    "log": ["config/"],
}
# Written once at start-up, before any engine thread runs.
START_UP = {"programDir": ["app/"], "dataDir": ["app/"], "noTrayIcon": ["app/"], "canSetTime": ["app/"],
            "view": ["sync/", "system/engine_start.cpp"]}

WRITE = (r"(?:=(?!=)|\+=|-=|\|=|&=|\+\+|--|\.store\(|\.exchange\(|\.fetch_\w+\(|\.compare_exchange_\w+\("
         r"|\.set\(|\.assign\(|\.push_back\(|\.emplace\w*\(|\.insert\(|\.erase\(|\.clear\(\)|\.signal\(|\.reset\()")
ENGINE = r"(?<!\w)(?:e|e_|en|engine|eng)(?:\.|->)"
GROUP_WRITE = re.compile(ENGINE + r"(" + "|".join(OWNERS) + r")\.(\w+)(?:\.\w+)*\s*" + WRITE)
GROUP_STEP = re.compile(r"(?:\+\+|--)\s*" + ENGINE + r"(" + "|".join(OWNERS) + r")\.(\w+)")
TOP_WRITE = re.compile(ENGINE + r"(" + "|".join(START_UP) + r")\s*" + WRITE)
# The TIME server's waiting lines hear of an operation's end through setOperationIdle.
IDLE_STORE = re.compile(ENGINE + r"op\.state\s*(?:=(?!=)|\.store\()\s*(?:opIdle|0u?)\b")
GROUP_USE = re.compile(ENGINE + r"(" + "|".join(OWNERS) + r")\.(\w+)")
COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.S | re.M)


def allowed(path, places):
    return any(path.startswith(p) if p.endswith("/") else path == p for p in places)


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
                for rx, table in ((GROUP_WRITE, OWNERS), (GROUP_STEP, OWNERS), (TOP_WRITE, START_UP)):
                    for m in rx.finditer(text):
                        field = m.group(1)
                        if not allowed(path, table[field]):
                            line = text.count("\n", 0, m.start()) + 1
                            what = field + ("." + m.group(2) if m.lastindex and m.lastindex >= 2 else "")
                            faults.append(f"{path}:{line}: writes {what}, owned by {', '.join(table[field])}")
                if path != "sync/controller.cpp":
                    for m in IDLE_STORE.finditer(text):
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append(f"{path}:{line}: frees the engine by a store; setOperationIdle tells the waiters")
                if path.startswith("ui/"):
                    for m in GROUP_USE.finditer(text):
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append(f"{path}:{line}: reads {m.group(1)}.{m.group(2)}; the window asks its owner")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("owners: every engine field is written by its owner; the window reads through functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
