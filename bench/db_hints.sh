#!/usr/bin/env bash
# Benchmark of the database console's completion hints (every table of the schema with its
# columns) on a schema with many tables.
#
#   bench/db_hints.sh                   uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/db_hints.sh
# Environment: TABLES (tables of the schema, default 500), COLUMNS (columns of each, default
#              10), RUNS (runs, default 5), KEEP=1 (keep the work directory).
#
# The script starts its own MariaDB in a fresh temporary directory, loads deploy/schema.sql
# into an application database, makes a registered database of TABLES tables of COLUMNS
# commented columns, registers it in t_db, starts the server in release mode and measures the
# best of RUNS answers to GET /api/dbs/:id/hint-tables (curl), after a first request that
# opens the database's pool; it also prints the SELECT statements the registered database's
# user ran for one answer (MariaDB's user statistics).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
ntables=${TABLES:-500}
ncolumns=${COLUMNS:-10}
runs=${RUNS:-5}

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
make_work_dir opsconsole-bench

now() { date +%s.%N; }

start_mariadb "$work" --skip-name-resolve --userstat

create_app_database
target_password=$(openssl rand -hex 16)
"${db_client[@]}" -e "CREATE DATABASE bench_target CHARACTER SET utf8mb4;
    CREATE USER 'target'@'127.0.0.1' IDENTIFIED BY '$target_password';
    GRANT SELECT ON bench_target.* TO 'target'@'127.0.0.1';"
python3 - "$ntables" "$ncolumns" <<'PY' | "${db_client[@]}" bench_target
import sys
tables, columns = int(sys.argv[1]), int(sys.argv[2])
for t in range(tables):
    cols = ", ".join(f"c{c} INT COMMENT '列 {c}'" for c in range(columns))
    print(f"CREATE TABLE t{t:05d} (id INT PRIMARY KEY, {cols}) COMMENT '表 {t}';")
PY
"${db_client[@]}" opsconsole_bench <<SQL
INSERT INTO t_db (create_time, name, type, host, port, network, username, password,
    \`database\`) VALUES (NOW(), 'bench', 'mysql', '127.0.0.1', $db_port, 'tcp', 'target',
    '$target_password', 'bench_target');
SQL
db_id=$("${db_client[@]}" -N -e "SELECT max(id) FROM opsconsole_bench.t_db")

start_db_console_server
url="http://127.0.0.1:$port/api/dbs/$db_id/hint-tables"

check_answer() {
    python3 - "$work/answer.json" "$ntables" "$ncolumns" <<'PY'
import json, sys
answer = json.load(open(sys.argv[1], encoding="utf-8"))
assert answer["code"] == 200, answer.get("msg")
hints = answer["data"]
assert len(hints) == int(sys.argv[2]), len(hints)
assert all(len(c) == int(sys.argv[3]) + 1 for c in hints.values()), next(iter(hints.values()))
PY
}

curl -s -H "Authorization: $token" "$url" -o "$work/answer.json"
check_answer
selects() {
    "${db_client[@]}" -N -e "SELECT select_commands FROM information_schema.user_statistics
        WHERE user = 'target'"
}
before=$(selects)
curl -s -H "Authorization: $token" "$url" -o "$work/answer.json"
statements=$(($(selects) - before))

best=""
for run in $(seq 1 "$runs"); do
    start=$(now)
    curl -s -H "Authorization: $token" "$url" -o "$work/answer.json"
    end=$(now)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    echo "run $run: ${secs}s" >&2
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$secs
    fi
done

echo
echo "db_hints benchmark: $ntables tables x $((ncolumns + 1)) columns, best of $runs runs, $(nproc) cores"
awk -v s="$best" -v q="$statements" 'BEGIN {
    printf "http  GET /api/dbs/:id/hint-tables  %8.3f s  (%d SELECT statements per answer)\n", s, q
}'
