#!/usr/bin/env bash
# Wake-ups of an idle server: its threads by name, and the context switches of all of them
# over a quiet spell after one request, per second.
#
#   bench/idle_wakeups.sh               uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/idle_wakeups.sh
# Environment: SECONDS_IDLE (the spell, default 10), KEEP=1 (keep the work directory).
#
# The script starts its own MariaDB, an application database and the server in release mode
# (with recordings and asset grants on, so that every thread an idle server may have runs),
# asks it one request, waits 2 s, then sums voluntary and involuntary context switches of
# every thread (/proc/<pid>/task/*/status) across the spell. Goal: 0 per second but for the
# two database refreshers (every 2 s each) and their database connections.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
spell=${SECONDS_IDLE:-10}

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
make_work_dir opsconsole-bench

start_mariadb "$work" --skip-name-resolve
create_app_database
port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)" "recordings: \"$work/recordings\"" \
        "asset-access: grants"
    mysql_yaml 2 10
} >"$work/config.yml"
start_server "$work" "$work/config.yml"
curl -s -o /dev/null "http://127.0.0.1:$port/no/such/route"
sleep 2

# Per thread name: "name count switches" of the server's threads now.
switches() {
    local task name v n
    for task in /proc/"$server_pid"/task/*; do
        name=$(cat "$task/comm")
        v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")
        n=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$task/status")
        echo "$(basename "$task") $name $((v + n))"
    done
}
before=$(switches)
sleep "$spell"
after=$(switches)
join <(sort <<<"$before") <(sort <<<"$after") | awk -v spell="$spell" '
    { name = $2; sub(/-[0-9]+$/, "-N", name); threads[name]++; woke[name] += $5 - $3; total += $5 - $3 }
    END {
        for (name in threads) printf "%-16s %4d threads %8.1f wake-ups/s\n", name, threads[name], woke[name] / spell
        printf "all              %4d threads %8.1f wake-ups/s\n", NR, total / spell
    }' | sort
