#!/usr/bin/env bash
# What the request metrics cost: the account list (GET /api/accounts) under wrk on a server with
# server.metrics on beside the same server with it off, against one database, in alternating
# rounds; the median of the rounds' ratios on / off has the goal >= 0.97, reported with their
# spread. Prometheus scrapes the "on" server once a second meanwhile (a curl loop), as a busy
# scrape configuration would.
#
#   bench/metrics_cost.sh
#   SERVER_CPUS=10,11 DB_CPUS=12,13 LOAD_CPUS=14 bench/metrics_cost.sh
# Environment: DURATION (seconds per run, default 10), ROUNDS (default 9), CONNECTIONS (default
#              64), THREADS (wrk threads, default 4), SERVER_CPUS (default "1,2"), DB_CPUS
#              (default "3-6"), LOAD_CPUS (default the cores after DB_CPUS); on fewer than 8
#              cores nothing is pinned unless set. KEEP=1 keeps the work directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
rounds=${ROUNDS:-9}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
ncpu=$(nproc)
if ((ncpu >= 8)); then
    server_cpus=${SERVER_CPUS:-1,2}
    db_cpus=${DB_CPUS:-3-6}
    load_cpus=${LOAD_CPUS:-7-$((ncpu - 1))}
else
    server_cpus=${SERVER_CPUS:-} db_cpus=${DB_CPUS:-} load_cpus=${LOAD_CPUS:-}
fi
on() {
    local cpus=$1
    shift
    if [[ -n "$cpus" ]]; then taskset -c "$cpus" "$@"; else "$@"; fi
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
    (cd "$work/$name" && exec taskset -c "${server_cpus:-0-$((ncpu - 1))}" "$build/opsconsole" \
        -e "$work/$name/config.yml" >"$work/$name/server.out" 2>"$work/$name/server.err") &
    track_pid $!
    wait_for_http "http://127.0.0.1:$p/"
    declare "port_$name=$p"
done
token=$(login_token "$port_on" bench bench-Plain-1)
curl -sf "http://127.0.0.1:$port_on/metrics" >/dev/null || fail "no /metrics on the 'on' server"

(while sleep 1; do curl -s "http://127.0.0.1:$port_on/metrics" >/dev/null || true; done) &
track_pid $!

# run NAME PORT: one wrk run of the list; prints its requests per second.
run() {
    on "$load_cpus" wrk -t"$threads" -c"$conns" -d"${duration}s" -H "Authorization: $token" \
        "http://127.0.0.1:$2/api/accounts" | awk '/^Requests\/sec:/ { print $2 }'
}
run warm "$port_on" >/dev/null
run warm "$port_off" >/dev/null
# Each round runs both servers back to back (in turns first), so that the load the machine's
# other users add drifts little within a round: the round's ratio on / off is the measurement.
on_rates=() off_rates=() ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(on off); else order=(off on); fi
    for what in "${order[@]}"; do
        port_var="port_$what"
        rate=$(run "$what" "${!port_var}")
        if [[ $what == on ]]; then
            rate_on=$rate on_rates+=("$rate")
        else
            rate_off=$rate off_rates+=("$rate")
        fi
    done
    ratio=$(awk -v a="$rate_on" -v b="$rate_off" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    echo "round $round: metrics on $rate_on req/s, off $rate_off req/s, on / off $ratio"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${on_rates[@]}")
b=$(median "${off_rates[@]}")
echo "metrics benchmark: $conns connections, ${duration}s per run, $rounds rounds, $ncpu cores," \
    "server on cores ${server_cpus:-any}, wrk on ${load_cpus:-any}, MariaDB on ${db_cpus:-any}"
awk -v a="$a" -v b="$b" 'BEGIN { printf "account list, medians: metrics on %.0f req/s, off %.0f req/s\n", a, b }'
printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    printf "on / off by round: median %.3f, spread %.3f to %.3f, middle half %.3f to %.3f (goal: median >= 0.97)\n",
        v[int((NR + 1) / 2)], v[1], v[NR], v[int(NR / 4) + 1], v[NR - int(NR / 4)] }'
