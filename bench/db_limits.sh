#!/usr/bin/env bash
# What a user can make the database console hold: the server's peak memory for a query of
# ten million rows, and how soon a query answers after five SELECT SLEEP(60) whose clients
# hung up. Run it against two builds to compare them:
#
#   bench/db_limits.sh                           uses build/opsconsole
#   OPSCONSOLE_BUILD=build-old bench/db_limits.sh
# Environment: KEEP=1 (keep the work directory), WAIT (seconds the last query may take before
# it counts as hung, default 20).
#
# The script starts its own MariaDB, registers a database on it whose user may only read,
# starts the server in release mode with the default limits and measures:
#   rows    GET select?selectSql=SELECT seq, seq * 2 AS twice FROM seq_1_to_10000000: the
#           answer's size and head, and the server's peak resident memory during it (VmHWM,
#           reset beforehand through /proc/<pid>/clear_refs) above the idle server
#   sleeps  five GET select?selectSql=SELECT SLEEP(60) whose clients close their connection
#           after 1 s, then the time until GET select?selectSql=SELECT 1 answers
# Goals: peak extra memory under 100 MB; the last query answers within a second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
wait_secs=${WAIT:-20}

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
make_work_dir opsconsole-bench

start_mariadb "$work" --skip-name-resolve
create_app_database
target_password=$(openssl rand -hex 16)
"${db_client[@]}" -e "CREATE DATABASE bench_target;
    CREATE USER 'target'@'127.0.0.1' IDENTIFIED BY '$target_password';
    GRANT SELECT ON bench_target.* TO 'target'@'127.0.0.1';
    INSERT INTO opsconsole_bench.t_db (create_time, name, type, host, port, network, username,
        password, \`database\`) VALUES (NOW(), 'bench', 'mysql', '127.0.0.1', $db_port, 'tcp',
        'target', '$target_password', 'bench_target');"
db_id=$("${db_client[@]}" -N -e "SELECT max(id) FROM opsconsole_bench.t_db")

start_db_console_server
select_url() {
    echo "http://127.0.0.1:$port/api/dbs/$db_id/select?selectSql=$(python3 -c \
        'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1")"
}
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$server_pid/status"; }
now() { date +%s.%N; }

curl -s -H "Authorization: $token" "$(select_url "select 1")" >/dev/null  # opens the pool
rss_idle=$(status_kb VmRSS)
echo 5 >"/proc/$server_pid/clear_refs"
start=$(now)
curl -s -H "Authorization: $token" "$(select_url "SELECT seq, seq * 2 AS twice FROM seq_1_to_10000000")" \
    -o "$work/rows.json"
rows_secs=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
hwm=$(status_kb VmHWM)

sleepers=()
for _ in 1 2 3 4 5; do
    curl -s -m 1 -H "Authorization: $token" "$(select_url "SELECT SLEEP(60)")" >/dev/null &
    sleepers+=($!)
done
wait "${sleepers[@]}" || true
start=$(now)
last=$(curl -s -m "$wait_secs" -H "Authorization: $token" "$(select_url "SELECT 1 AS a")" || echo "no answer")
last_secs=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')

echo
echo "db_limits benchmark ($build), $(nproc) cores"
echo "rows    answer $(stat -c %s "$work/rows.json") bytes in ${rows_secs} s: $(head -c 100 "$work/rows.json")"
echo "        peak ${hwm} KiB = idle ${rss_idle} KiB + $((hwm - rss_idle)) KiB"
echo "sleeps  next query after ${last_secs} s (limit ${wait_secs} s): ${last}"
