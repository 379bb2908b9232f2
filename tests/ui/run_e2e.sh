#!/bin/sh
echo "e2e not yet" >&2; exit 1
