#!/usr/bin/env bash
# Soak bench: DURATION seconds (default 600) of mixed load against the release server with a
# real MariaDB and sshd (build/test_fixtures): logins right and wrong, the account, machine
# and database lists, queries good and bad, commands good and failing, an unreachable machine,
# unknown routes and missing tokens, saved SQL, terminals opened, typed in and closed, and
# terminals whose browser stops reading for 8-15 s while the shell prints, then closed; every
# answer checked. Prints transport errors (goal 0), wrong answers (goal 0) and the server's RSS
# after the warm-up and at the end (goal: growth <= 5 %). Exits 1 when a goal is missed.
#
#   bench/soak.sh            uses build/opsconsole and build/test_fixtures (built when missing)
#   DURATION=60 bench/soak.sh
# Environment: DURATION (default 600), WARMUP (default 60, at most a third of DURATION),
# CLIENTS (default 6: with the fixture machine's 10 SSH sessions, 8 clients already meet an
# occasional "machine busy" terminal while closed sessions are still being torn down).
# Needs root (the sshd fixture and its test user).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-600}
warmup=${WARMUP:-60}
clients=${CLIENTS:-6}
((warmup * 3 <= duration)) || warmup=$((duration / 3))

for target in opsconsole test_fixtures; do
    if [[ ! -x "$build/$target" ]]; then
        cmake --build "$build" -j"$(nproc)" --target "$target"
    fi
done
echo "soak: ${duration}s, warm-up ${warmup}s, $clients clients"
exec node --experimental-websocket --no-warnings "$root/bench/soak.mjs" "$build" "$duration" \
    "$warmup" "$clients"
