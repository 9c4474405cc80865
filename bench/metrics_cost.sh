#!/usr/bin/env bash
# What the request metrics cost: the account list (GET /api/accounts) under wrk on a server with
# server.metrics on and the same server with it off, against one database. Both are loaded at
# once, each on cores of its own by a wrk of its own on other cores, so that what the machine's
# other users do meanwhile falls on both alike; the two servers' cores (and their wrks') change
# places every round, so that neither keeps the quieter ones. Each round's ratio on / off is one
# measurement: the goal is a median >= 0.97, printed with the spread. Beside the rates, the
# servers' CPU time a request (from /proc) gives the same ratio with far less of the noise of a
# shared machine. Prometheus scrapes the "on" server once a second meanwhile (a curl loop), as
# a busy scrape configuration would.
#
#   bench/metrics_cost.sh
#   CPUS_A=1,2 CPUS_B=3,4 DB_CPUS=5-9 LOAD_CPUS_A=10,11 LOAD_CPUS_B=12,13 bench/metrics_cost.sh
# Environment: DURATION (seconds per round, default 5), ROUNDS (default 15), CONNECTIONS (per
#              server, default 64), THREADS (wrk threads per server, default 2), CPUS_A and
#              CPUS_B (the servers' two sets, default "1,2" and "3,4"), DB_CPUS (default
#              "5-9"), LOAD_CPUS_A and LOAD_CPUS_B (the wrks', default "10,11" and "12,13");
#              on fewer than 14 cores nothing is pinned unless set. KEEP=1 keeps the work
#              directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-5}
rounds=${ROUNDS:-15}
conns=${CONNECTIONS:-64}
threads=${THREADS:-2}
ncpu=$(nproc)
if ((ncpu >= 14)); then
    cpus_a=${CPUS_A:-1,2} cpus_b=${CPUS_B:-3,4} db_cpus=${DB_CPUS:-5-9}
    load_a=${LOAD_CPUS_A:-10,11} load_b=${LOAD_CPUS_B:-12,13}
else
    cpus_a=${CPUS_A:-} cpus_b=${CPUS_B:-} db_cpus=${DB_CPUS:-}
    load_a=${LOAD_CPUS_A:-} load_b=${LOAD_CPUS_B:-}
fi
on() {
    local cpus=$1
    shift
    if [[ -n "$cpus" ]]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
# pin PID CPUS: every thread of PID onto CPUS (nothing when CPUS is empty).
pin() {
    [[ -z "$2" ]] || taskset -a -pc "$2" "$1" >/dev/null
}

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
need_tool wrk
make_work_dir opsconsole-metrics-bench
start_mariadb "$work" --max-connections=1000 --skip-name-resolve --innodb-buffer-pool-size=256M
[[ -z "$db_cpus" ]] || taskset -a -pc "$db_cpus" "$db_pid" >/dev/null
create_app_database
{
    echo "INSERT INTO t_account (create_time, creator_id, creator, username, password, status) VALUES"
    echo "(NOW(), 1, 'bench', 'bench', 'bench-Plain-1', 1)"
    for i in $(seq 2 20); do echo ",(NOW(), 1, 'bench', 'user$i', 'pw$i', 1)"; done
    echo ";"
} | "${db_client[@]}" opsconsole_bench

# Two servers, one token key: the same configuration but for server.metrics. Both write the
# operation log to standard error (into a file) and to t_operation_log.
key=$(openssl rand -hex 32)
for name in on off; do
    mkdir -p "$work/$name"
    p=$(free_port)
    metrics=true
    [[ $name == on ]] || metrics=false
    {
        server_yaml "$p" "$key" "metrics: $metrics"
        mysql_yaml "$conns" "$conns"
    } >"$work/$name/config.yml"
    (cd "$work/$name" && exec "$build/opsconsole" \
        -e "$work/$name/config.yml" >"$work/$name/server.out" 2>"$work/$name/server.err") &
    track_pid $!
    declare "pid_$name=$!"
    wait_for_http "http://127.0.0.1:$p/"
    declare "port_$name=$p"
done
token=$(login_token "$port_on" bench bench-Plain-1)
curl -sf "http://127.0.0.1:$port_on/metrics" >/dev/null || fail "no /metrics on the 'on' server"

(while sleep 1; do curl -s "http://127.0.0.1:$port_on/metrics" >/dev/null || true; done) &
track_pid $!

# run CPUS PORT OUT: one wrk run of the list on CPUS; "REQUESTS_PER_SECOND REQUESTS" into OUT.
run() {
    on "$1" wrk -t"$threads" -c"$conns" -d"${duration}s" -H "Authorization: $token" \
        "http://127.0.0.1:$2/api/accounts" |
        awk '/ requests in / { n = $1 } /^Requests\/sec:/ { r = $2 } END { print r, n }' >"$3"
}
# cpu_ticks PID: the user and system time PID spent so far, in clock ticks.
cpu_ticks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
# both ON_CPUS ON_LOAD OFF_CPUS OFF_LOAD: both servers loaded at once, each on its cores;
# sets rate_on and rate_off (requests a second) and cpu_on and cpu_off (CPU microseconds the
# server spent a request, which others' load on the machine disturbs far less).
both() {
    pin "$pid_on" "$1"
    pin "$pid_off" "$3"
    local ticks_on ticks_off n_on n_off a
    ticks_on=$(cpu_ticks "$pid_on") ticks_off=$(cpu_ticks "$pid_off")
    run "$2" "$port_on" "$work/rate_on" &
    a=$!
    run "$4" "$port_off" "$work/rate_off" &
    wait "$a" "$!"
    ticks_on=$(($(cpu_ticks "$pid_on") - ticks_on)) ticks_off=$(($(cpu_ticks "$pid_off") - ticks_off))
    read -r rate_on n_on <"$work/rate_on"
    read -r rate_off n_off <"$work/rate_off"
    [[ -n "$n_on" && -n "$n_off" ]] || fail "wrk gave no rate"
    local hz
    hz=$(getconf CLK_TCK)
    cpu_on=$(awk -v t="$ticks_on" -v n="$n_on" -v hz="$hz" 'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
    cpu_off=$(awk -v t="$ticks_off" -v n="$n_off" -v hz="$hz" 'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
}
both "$cpus_a" "$load_a" "$cpus_b" "$load_b"
on_rates=() off_rates=() ratios=() cpu_ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
        both "$cpus_a" "$load_a" "$cpus_b" "$load_b"
    else
        both "$cpus_b" "$load_b" "$cpus_a" "$load_a"
    fi
    on_rates+=("$rate_on") off_rates+=("$rate_off")
    ratio=$(awk -v a="$rate_on" -v b="$rate_off" 'BEGIN { printf "%.3f", a / b }')
    cpu_ratio=$(awk -v a="$cpu_on" -v b="$cpu_off" 'BEGIN { printf "%.3f", b / a }')
    ratios+=("$ratio") cpu_ratios+=("$cpu_ratio")
    echo "round $round: metrics on $rate_on req/s ($cpu_on µs CPU each), off $rate_off req/s" \
        "($cpu_off µs), on / off $ratio (by CPU time $cpu_ratio)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${on_rates[@]}")
b=$(median "${off_rates[@]}")
echo "metrics benchmark: $conns connections per server, ${duration}s per round, $rounds rounds," \
    "$ncpu cores: servers on ${cpus_a:-any} / ${cpus_b:-any}, wrk on ${load_a:-any} / ${load_b:-any}," \
    "MariaDB on ${db_cpus:-any}; load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$a" -v b="$b" 'BEGIN { printf "account list, medians: metrics on %.0f req/s, off %.0f req/s\n", a, b }'
# spread WHAT RATIO...: the median of the rounds' ratios with their range and middle half.
spread() {
    printf '%s\n' "${@:2}" | sort -g | awk -v what="$1" '{ v[NR] = $1 } END {
        printf "%s by round: median %.3f, spread %.3f to %.3f, middle half %.3f to %.3f (goal: median >= 0.97)\n",
            what, v[int((NR + 1) / 2)], v[1], v[NR], v[int(NR / 4) + 1], v[NR - int(NR / 4)] }'
}
spread "on / off, requests a second" "${ratios[@]}"
spread "on / off, requests a CPU second" "${cpu_ratios[@]}"
