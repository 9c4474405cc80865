#!/bin/sh
# Every process of this machine, busiest first: a header line, then one line per process with
# its pid, user, CPU and memory share, start time and command line. At most 4000 processes,
# each line cut at 1024 characters, so that a crowded machine still answers within the output
# limit. The page keeps the header and the lines that hold the name searched for.
# Run whole by the login shell of the SSH user; POSIX sh (procps ps, or any ps as a fallback).

lines=4001
if out=$(ps -eo pid,user:16,pcpu,pmem,start,args --sort=-pcpu --cols 1024 2>/dev/null); then
    :
elif out=$(ps -eo pid,user,pcpu,pmem,start,args 2>/dev/null); then
    :
else
    out=$(ps 2>/dev/null)
fi
printf '%s\n' "$out" | head -n "$lines"
exit 0
