#!/usr/bin/env bash
# Benchmark of a console query through a tunnel: GET /api/dbs/:id/select of ROWS rows (4
# columns) from one MariaDB registered three times, directly, through a machine (a direct-tcpip
# channel of its SSH connection) and through a machine behind a jump host, RUNS alternating
# rounds in one run (which way goes first turns each round). Prints the median time and rows/s
# of each and the median of round ratios (goal: through a machine >= 0.8 x direct).
#
#   bench/db_tunnel.sh                  builds build/bench/db_tunnel_bench when missing
#   OPSCONSOLE_BUILD=build-x bench/db_tunnel.sh
# Environment: ROWS (default 100000), RUNS (default 7).
#
# The driver (bench/db_tunnel_bench.cpp) starts a private MariaDB, two sshd (the inner one on
# 127.0.0.2) and the server process, all on this machine, and stops them when it ends. Needs
# root (sshd and its test user).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)

if [[ ! -x "$build/bench/db_tunnel_bench" ]]; then
    cmake -S "$root" -B "$build" -DOPSCONSOLE_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target db_tunnel_bench opsconsole
fi
exec "$build/bench/db_tunnel_bench"
