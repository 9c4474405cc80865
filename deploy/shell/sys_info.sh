#!/bin/sh
# The busiest processes of this machine, highest CPU use first (header and 30 rows).
# Run whole by the login shell of the SSH user; POSIX sh.

if ps aux --sort=-%cpu >/dev/null 2>&1; then
    ps aux --sort=-%cpu | head -n 31
else
    ps aux 2>/dev/null | head -n 31 || ps
fi
exit 0
