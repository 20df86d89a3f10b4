#!/bin/sh
# Runs the Windows program under wine, as a command like the Linux one:
#   DICTMERGE_EXE=path/to/dictmerge.exe dictmerge-wine.sh [ARG...]
exec wine "${DICTMERGE_EXE:?the path of dictmerge.exe}" "$@"
