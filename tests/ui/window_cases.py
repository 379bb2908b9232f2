"""The table of window cases both windows are tested against (window_cases.json):
the GTK window's scripts here and the Win32 window's under Wine read it alike."""
import json
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_cases.json")


def load(port):
    """The cases that run on port ("gtk" or "win32"), by name."""
    with open(TABLE) as f:
        table = json.load(f)
    cases = {c["case"]: dict(c, serverAhead=table["serverAhead"]) for c in table["cases"] if port in c["ports"]}
    if not cases:
        raise AssertionError("no window cases for " + port)
    return cases


def offsetIn(status):
    """The seconds a status line reports, e.g. 2.0 of 'Time Checked ... +2.003 s'."""
    found = re.search(r"[-+]?\d+[.,]\d+", status)
    return float(found.group(0).replace(",", ".")) if found else None


def checkShowsOffset(case, status):
    """An empty string when the status line shows the check's result and the servers'
    offset, else what is wrong."""
    if not status.startswith(case["status"]):
        return "the status line reads %r, not %r..." % (status, case["status"])
    seconds = offsetIn(status)
    if seconds is None or abs(abs(seconds) - case["serverAhead"]) > case["tolerance"]:
        return "the status line %r does not show the servers' %.1f s" % (status, case["serverAhead"])
    return ""
