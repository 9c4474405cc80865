#!/usr/bin/env bash
# Benchmark of key logins and jump hosts on the server's own SSH client (bench/jump_bench.cpp):
#   connect  a new connection with an Ed25519 key and with a password, alternating, ROUNDS of
#            each (goal: the key adds at most one Ed25519 signature), OpenSSH's client beside
#   command  `true` through a jump host on cached connections and on a direct cached
#            connection to the same sshd, alternating in rounds of 50 (goal: <= 1.5x direct)
#
#   bench/jump.sh                       builds build/bench/jump_bench when missing
#   OPSCONSOLE_BUILD=build-x bench/jump.sh
# Environment: ROUNDS (default 40).
#
# The driver starts its sshd processes (one on 127.0.0.2, reached through the jump host) on
# free loopback ports and stops them when it ends. Needs root (sshd and its test user) and
# sshpass for the OpenSSH anchor (installed with apt-get when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)

need_tool sshpass
if [[ ! -x "$build/bench/jump_bench" ]]; then
    cmake -S "$root" -B "$build" -DOPSCONSOLE_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target jump_bench
fi
exec "$build/bench/jump_bench"
