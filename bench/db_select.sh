#!/usr/bin/env bash
# Benchmark of a large read-only query through the database console, beside the command-line
# client running the same query.
#
#   bench/db_select.sh                  uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/db_select.sh
# Environment: ROWS (rows of the result, default 100000), RUNS (runs of each side, default 3),
#              KEEP=1 (keep the work directory).
#
# The script starts its own MariaDB in a fresh temporary directory, loads deploy/schema.sql
# into an application database, fills a registered database with one table of ROWS rows and
# 10 columns (integers, a decimal, a double, a date, a date-time, texts with Chinese
# characters, a NULL in every tenth row), registers it in t_db, starts the server in release
# mode and measures, RUNS times each, the best run of:
#   http   GET /api/dbs/:id/select?selectSql=SELECT * FROM wide (curl, answer to a file)
#   cli    mariadb --batch -e "SELECT * FROM wide" >/dev/null, as the same user over TCP
# and, for each HTTP run, the server's peak resident memory during the request above what the
# idle server held before its first request (VmHWM after the request, its peak counter reset
# beforehand through /proc/<pid>/clear_refs, minus that idle VmRSS), set against the size of
# the JSON answer.
# Goals: http rows/s >= 0.7 x cli rows/s; peak extra memory <= 3 x the JSON answer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
nrows=${ROWS:-100000}
runs=${RUNS:-3}

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
make_work_dir opsconsole-bench

now() { date +%s.%N; }

start_mariadb "$work" --skip-name-resolve --innodb-buffer-pool-size=256M

# The application database and the registered one, each with a user of its own.
create_app_database
target_password=$(openssl rand -hex 16)
"${db_client[@]}" -e "CREATE DATABASE bench_target CHARACTER SET utf8mb4;
    CREATE USER 'target'@'127.0.0.1' IDENTIFIED BY '$target_password';
    GRANT SELECT ON bench_target.* TO 'target'@'127.0.0.1';"
"${db_client[@]}" bench_target <<SQL
CREATE TABLE wide (
    id INT NOT NULL PRIMARY KEY,
    amount INT NULL,
    big BIGINT UNSIGNED NULL,
    price DECIMAL(10,2) NULL,
    ratio DOUBLE NULL,
    day DATE NULL,
    stamp DATETIME NULL,
    code CHAR(8) NULL,
    name VARCHAR(64) NULL,
    note VARCHAR(128) NULL
) ENGINE = InnoDB;
INSERT INTO wide SELECT seq, seq * 7 % 100000, seq * 1000003, seq / 100, seq / 7,
    '2021-01-01' + INTERVAL (seq % 1000) DAY, '2021-04-20 10:00:00' + INTERVAL seq SECOND,
    LPAD(seq, 8, '0'), CONCAT('用户', seq), IF(seq % 10 = 0, NULL, CONCAT('备注 note ', seq))
    FROM seq_1_to_$nrows;
INSERT INTO opsconsole_bench.t_db (create_time, name, type, host, port, network, username,
    password, \`database\`) VALUES (NOW(), 'bench', 'mysql', '127.0.0.1', $db_port, 'tcp',
    'target', '$target_password', 'bench_target');
SQL
db_id=$("${db_client[@]}" -N -e "SELECT max(id) FROM opsconsole_bench.t_db")

start_db_console_server

sql="SELECT * FROM wide"
url="http://127.0.0.1:$port/api/dbs/$db_id/select?selectSql=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$sql")"
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$server_pid/status"; }

check_answer() {
    python3 - "$work/answer.json" "$nrows" <<'PY'
import json, sys
answer = json.load(open(sys.argv[1], encoding="utf-8"))
assert answer["code"] == 200, answer.get("msg")
rows = answer["data"]
assert len(rows) == int(sys.argv[2]) and len(rows[0]) == 10, (len(rows), rows[0])
PY
}

# Memory is counted above what the idle server holds before its first request; the first
# run also opens and caches the registered database's pool.
rss_idle=$(status_kb VmRSS)
best_http=""
best_extra=0
for run in $(seq 1 "$runs"); do
    rss_before=$(status_kb VmRSS)
    echo 5 >"/proc/$server_pid/clear_refs"
    start=$(now)
    curl -s -H "Authorization: $token" "$url" -o "$work/answer.json"
    end=$(now)
    hwm=$(status_kb VmHWM)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    extra=$((hwm - rss_idle))
    echo "http run $run: ${secs}s, peak ${hwm} KiB = idle ${rss_idle} KiB + ${extra} KiB (VmRSS before the run ${rss_before} KiB)" >&2
    [[ $run == 1 ]] && check_answer
    if [[ -z "$best_http" ]] || awk -v a="$secs" -v b="$best_http" 'BEGIN { exit !(a < b) }'; then
        best_http=$secs
    fi
    ((extra > best_extra)) && best_extra=$extra
done
rss_after=$(status_kb VmRSS)
json_bytes=$(stat -c %s "$work/answer.json")

best_cli=""
cli=(mariadb --no-defaults --protocol=TCP -h127.0.0.1 -P"$db_port" -utarget -p"$target_password" bench_target)
for run in $(seq 1 "$runs"); do
    start=$(now)
    "${cli[@]}" --batch -e "$sql" >/dev/null
    end=$(now)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    echo "cli run $run: ${secs}s" >&2
    if [[ -z "$best_cli" ]] || awk -v a="$secs" -v b="$best_cli" 'BEGIN { exit !(a < b) }'; then
        best_cli=$secs
    fi
done

echo
echo "db_select benchmark: $nrows rows x 10 columns, best of $runs runs, $(nproc) cores"
awk -v n="$nrows" -v h="$best_http" -v c="$best_cli" -v j="$json_bytes" -v x="$best_extra" 'BEGIN {
    printf "http  GET /api/dbs/:id/select   %8.3f s  %10.0f rows/s\n", h, n / h
    printf "cli   mariadb --batch -e        %8.3f s  %10.0f rows/s\n", c, n / c
    printf "http / cli rows/s: %.2f (goal >= 0.7)\n", c / h
    printf "JSON answer %.1f MiB; server peak memory above idle %.1f MiB (largest of the runs) = %.2f x the answer (goal <= 3)\n",
        j / 1048576, x / 1024, x * 1024 / j
}'
echo "server resident memory: idle $((rss_idle / 1024)) MiB before the runs, $((rss_after / 1024)) MiB after them (kept by the allocator for reuse)"
