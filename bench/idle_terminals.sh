#!/usr/bin/env bash
# Benchmark of many idle browser terminals through the real server: TERMINALS shells open over
# MACHINES machine rows of one sshd (MaxSessions 256), nobody typing. Reports the server's
# threads (by name), its wake-ups (context switches of all its threads over 10 s, from
# /proc/<pid>/task/*/status) and RSS, without terminals and with them; goals: no more than 10
# threads beyond the server without terminals, 0 wake-ups per second beyond it.
#
#   bench/idle_terminals.sh                   builds build/bench/idle_terminals_bench when missing
#   TERMINALS=200 MACHINES=1 bench/idle_terminals.sh
# Environment: TERMINALS (default 1000), MACHINES (default 4; at most 256 terminals each).
#
# The driver (bench/idle_terminals_bench.cpp) starts a private MariaDB, an sshd on a free
# loopback port and the server process, all on this machine, and stops them when it ends.
# Needs root (sshd and its test user).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)

if [[ ! -x "$build/bench/idle_terminals_bench" ]]; then
    cmake -S "$root" -B "$build" -DOPSCONSOLE_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target idle_terminals_bench opsconsole
fi
exec "$build/bench/idle_terminals_bench"
