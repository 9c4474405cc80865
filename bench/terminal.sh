#!/usr/bin/env bash
# Benchmark of the browser terminal (GET /api/machines/:id/terminal) through the real server:
#   throughput  a shell printing 150 MB (`head -c 150000000 /dev/zero | base64 -w 0`, 200 MB of
#               output) through the terminal to a WebSocket client, beside the same command
#               over `ssh -tt` to the same sshd, both in every one of RUNS rounds (which goes
#               first alternates); medians and the median of round ratios (goal: terminal
#               >= 0.9 of ssh -tt); each flood is checked to send no more messages than it
#               lasted 60 ms ticks plus 2
#   recording   the same flood with the session recorded (server.recordings, every byte of
#               it) against a server that records nothing, RUNS rounds alternating (goal: on
#               >= 0.95 of off)
#   echo        KEYSTROKES single keystrokes at random moments, time until the echo arrives,
#               the terminal and an interactive `ssh -tt` shell alternating in rounds of 50
#               (goals: terminal median <= 2 ms, p99 <= 10 ms; ssh -tt printed beside them)
#   memory      the server's RSS growth per idle session with SESSIONS sessions open
#               (goal: < 512 KiB per session)
#   many        SESSIONS sessions at once on an sshd with MaxSessions 256 and the server's
#               ssh-max-sessions at 256, then a command in all of them at the same moment
#
#   bench/terminal.sh                   builds build/bench/terminal_bench when missing
#   OPSCONSOLE_BUILD=build-x bench/terminal.sh
# Environment: RUNS (default 3), KEYSTROKES (default 200), SESSIONS (default 200).
#
# The driver (bench/terminal_bench.cpp) starts a private MariaDB, an sshd on a free loopback
# port and the server process, all on this machine, and stops them when it ends. Needs root
# (sshd and its test user) and sshpass (installed with apt-get when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)

need_tool sshpass
if [[ ! -x "$build/bench/terminal_bench" ]]; then
    cmake -S "$root" -B "$build" -DOPSCONSOLE_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target terminal_bench opsconsole
fi
exec "$build/bench/terminal_bench"
