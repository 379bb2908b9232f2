#!/bin/sh
# scripts/demo.sh on the built program: the second copy's --check must get its
# answer from the service's TIME server, and the service must log that answer.
# Usage: demo_test.sh SOURCE_DIR PROGRAM
set -eu
out=$("$1/scripts/demo.sh" "$2" 2>&1) || { echo "$out"; echo "FAIL: demo.sh ended with an error" >&2; exit 1; }
echo "$out"
echo "$out" | grep -Eq '^offset=[-+][0-9]+\.[0-9]{6} response_ms=[0-9]+ protocol=RFC-868 address=127\.0\.0\.1 server=127\.0\.0\.1$' ||
    { echo "FAIL: no offset= line from the service's TIME server" >&2; exit 1; }
echo "$out" | grep -q ': Server Pendularked' || { echo "FAIL: the log shows no \"Server Pendularked\"" >&2; exit 1; }
