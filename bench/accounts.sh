#!/usr/bin/env bash
# Load benchmark of login and the account list through the real server, beside the same
# statements sent straight to the database, and of the list with the operation-log table on
# against off.
#
#   bench/accounts.sh                   uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/accounts.sh
#   SERVER_CPUS=10,11 DB_CPUS=12,13 LOAD_CPUS=14 bench/accounts.sh
# Environment: DURATION (seconds per run, default 10), ROUNDS (rounds of the list figures,
#              default 3), CONNECTIONS (default 64), THREADS (wrk threads, default 4),
#              ACCOUNTS (rows of t_account, default 200), SERVER_CPUS (the cores of the
#              servers, default "1,2"), DB_CPUS (MariaDB's, default "3-6"), LOAD_CPUS (wrk's
#              and the statement loop's, default the cores after DB_CPUS); on fewer than 8
#              cores nothing is pinned unless set. KEEP=1 keeps the work directory.
#
# The script starts its own MariaDB (like scripts/run, but in a fresh temporary directory, so
# var/ is left alone), loads deploy/schema.sql into two databases, one of them without
# t_operation_log, fills t_account and t_role in both, and starts two servers in release mode
# with a pool of CONNECTIONS connections each, one per database (so one writes every entry to
# t_operation_log and one writes none). It measures with wrk --latency:
#   login (plain)   POST /api/accounts/login, an account whose stored password is plain text
#   login (hash)    the same for an account whose stored password is a yescrypt hash
#   list            GET /api/accounts (page 1 of 10 rows, with the token of a login), on the
#                   server writing t_operation_log and on the one without it
# Beside them, with as many connections, the statements those requests send, in a loop of
# the C client (bench/accounts_statements.cpp) and with mariadb-slap:
#   login stmt      the look-up of the rows named like the user
#   list stmts      the count statement and the page statement of the list, as one round
# The list figures are taken in ROUNDS rounds, their order alternating, and their medians
# compared: list / raw statements (goal >= 0.7, p99 <= 2 x the statements' p99) and oplog on
# / off (goal >= 0.9). Needs wrk (installed with apt-get when missing) and a C++ compiler.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
naccounts=${ACCOUNTS:-200}
ncpu=$(nproc)
if ((ncpu >= 8)); then
    server_cpus=${SERVER_CPUS:-1,2}
    db_cpus=${DB_CPUS:-3-6}
    load_cpus=${LOAD_CPUS:-7-$((ncpu - 1))}
else
    server_cpus=${SERVER_CPUS:-} db_cpus=${DB_CPUS:-} load_cpus=${LOAD_CPUS:-}
fi

# on CPUS COMMAND...: COMMAND pinned to CPUS, or as it is when CPUS is empty.
on() {
    local cpus=$1
    shift
    if [[ -n "$cpus" ]]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

for bin in opsconsole opsconsole-passwd; do
    [[ -x "$build/$bin" ]] || fail "$build/$bin missing; run scripts/build"
done
need_tool wrk
make_work_dir opsconsole-bench

# The statement loop, built from its source for this run.
g++ -O2 -std=c++20 "$root/bench/accounts_statements.cpp" $(pkg-config --cflags --libs libmariadb) \
    -pthread -o "$work/accounts_statements"

start_mariadb "$work" --max-connections=1000 --skip-name-resolve --innodb-buffer-pool-size=256M
[[ -z "$db_cpus" ]] || taskset -a -pc "$db_cpus" "$db_pid" >/dev/null
create_app_database
"${db_client[@]}" -e "CREATE DATABASE opsconsole_bench_nolog CHARACTER SET utf8mb4;
    GRANT ALL ON opsconsole_bench_nolog.* TO 'opsconsole'@'127.0.0.1';"
"${db_client[@]}" opsconsole_bench_nolog <"$root/deploy/schema.sql"
"${db_client[@]}" opsconsole_bench_nolog -e "DROP TABLE t_operation_log"

# Accounts: bench (plain password), benchhash (yescrypt), and filler rows; every third
# account holds two roles, so the list is a real join.
plain_pw=bench-Plain-1
hash_pw=bench-Hash-1
hash=$(printf '%s\n' "$hash_pw" | "$build/opsconsole-passwd")
{
    echo "INSERT INTO t_account (create_time, creator_id, creator, username, password, status) VALUES"
    echo "(NOW(), 1, 'bench', 'bench', '$plain_pw', 1),"
    echo "(NOW(), 1, 'bench', 'benchhash', '$hash', 1)"
    for i in $(seq 3 "$naccounts"); do echo ",(NOW(), 1, 'bench', 'user$i', 'pw$i', 1)"; done
    echo ";"
    echo "INSERT INTO t_role (name, account_id) SELECT 'dev', id FROM t_account WHERE id % 3 = 0;"
    echo "INSERT INTO t_role (name, account_id) SELECT 'ops', id FROM t_account WHERE id % 3 = 0;"
} >"$work/accounts.sql"
"${db_client[@]}" opsconsole_bench <"$work/accounts.sql"
"${db_client[@]}" opsconsole_bench_nolog <"$work/accounts.sql"

# Two servers with one token key, each in a directory of its own: "on" writes the operation
# log to its table, "off" has no table to write to.
key=$(openssl rand -hex 32)
for name in on off; do
    mkdir -p "$work/$name"
    p=$(free_port)
    {
        server_yaml "$p" "$key"
        mysql_yaml "$conns" "$conns"
    } >"$work/$name/config.yml"
    [[ $name == on ]] || sed -i 's/db-name: opsconsole_bench$/db-name: opsconsole_bench_nolog/' \
        "$work/$name/config.yml"
    (cd "$work/$name" && exec taskset -c "${server_cpus:-0-$((ncpu - 1))}" "$build/opsconsole" \
        -e "$work/$name/config.yml" >"$work/$name/server.out" 2>"$work/$name/server.err") &
    track_pid $!
    wait_for_http "http://127.0.0.1:$p/"
    declare "port_$name=$p"
done
port=$port_on

token=$(login_token "$port" bench "$plain_pw")
login_answer "$port" benchhash "$hash_pw" | grep -q '"code":200' || fail "hashed login refused"
for p in "$port_on" "$port_off"; do
    curl -s -H "Authorization: $token" "http://127.0.0.1:$p/api/accounts" | grep -q '"code":200' ||
        fail "list refused on port $p"
done

for name in plain hash; do
    if [[ $name == plain ]]; then user=bench pw=$plain_pw; else user=benchhash pw=$hash_pw; fi
    cat >"$work/login-$name.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"username":"$user","password":"$pw"}'
wrk.headers["Content-Type"] = "application/json"
LUA
done

results=()
# run_wrk NAME ARGS...: one run; records "NAME req/s p99" and sets last_rate, last_p99 (ms).
run_wrk() {
    local name=$1
    shift
    local out
    out=$(on "$load_cpus" wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$@")
    echo "$out" >"$work/wrk-${name//[^a-z0-9]/_}.txt"
    if grep -q 'Non-2xx' <<<"$out"; then echo "accounts.sh: $name answered non-2xx" >&2; fi
    last_rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    last_p99=$(awk '$1 == "99%" {
        v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
        print (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : v }' <<<"$out")
    results+=("$(printf '%-30s %10.0f req/s    p99 %.2fms' "$name" "$last_rate" "$last_p99")")
    echo "$name: $last_rate req/s, p99 ${last_p99}ms" >&2
}
# run_loop NAME STATEMENT...: the statements as one round, on as many connections; sets
# last_rate and last_p99 (ms).
run_loop() {
    local name=$1
    shift
    local out
    out=$(on "$load_cpus" "$work/accounts_statements" "$db_sock" opsconsole_bench "$conns" \
        "$duration" "$@")
    last_rate=$(awk '{print $2}' <<<"$out")
    last_p99=$(awk '{print $6}' <<<"$out")
    results+=("$(printf '%-30s %10.0f rounds/s p99 %.2fms' "$name" "$last_rate" "$last_p99")")
    echo "$name: $out" >&2
}
# median NUMBER...
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

list_sql="SELECT a.id, a.username, a.create_time, a.creator_id, a.creator, r.Id AS 'Role.Id', r.Name AS 'Role.Name' FROM t_account a LEFT JOIN t_role r ON a.id = r.account_id"
count_sql="SELECT COUNT(*) AS total  FROM t_account a LEFT JOIN t_role r ON a.id = r.account_id"
page_sql="$list_sql LIMIT 0, 10"
login_sql="SELECT \`t_account\`.\`id\`, \`t_account\`.\`username\`, \`t_account\`.\`password\` FROM \`t_account\` WHERE \`t_account\`.\`username\` = 'bench' ORDER BY \`t_account\`.\`id\`"

run_wrk "login (plain) http" -s "$work/login-plain.lua" "http://127.0.0.1:$port/api/accounts/login"
run_loop "login stmt sql" "$login_sql"
run_wrk "login (hash) http" -s "$work/login-hash.lua" "http://127.0.0.1:$port/api/accounts/login"

# The list figures, alternating in order round by round.
list_on=() list_off=() raw=() p99_on=() p99_off=() p99_raw=()
measure_list() {
    case $1 in
        on)
            run_wrk "list http, oplog on ($2)" -H "Authorization: $token" \
                "http://127.0.0.1:$port_on/api/accounts"
            list_on+=("$last_rate") p99_on+=("$last_p99") ;;
        off)
            run_wrk "list http, oplog off ($2)" -H "Authorization: $token" \
                "http://127.0.0.1:$port_off/api/accounts"
            list_off+=("$last_rate") p99_off+=("$last_p99") ;;
        raw)
            run_loop "list stmts sql ($2)" "$count_sql" "$page_sql"
            raw+=("$last_rate") p99_raw+=("$last_p99") ;;
    esac
}
# A short unmeasured run of each server first: the first seconds after a start (threads
# started for the first waits, the database's caches) would otherwise fall on round 1's first.
for p in "$port_on" "$port_off"; do
    on "$load_cpus" wrk -t"$threads" -c"$conns" -d3s -H "Authorization: $token" \
        "http://127.0.0.1:$p/api/accounts" >/dev/null
done
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(on raw off); else order=(off raw on); fi
    for what in "${order[@]}"; do measure_list "$what" "round $round"; done
done

# mariadb-slap: the list's two statements, each client running them in turn.
slap=$(on "$load_cpus" mariadb-slap --no-defaults --socket="$db_sock" -u"$db_user" \
    --create-schema=opsconsole_bench --concurrency="$conns" --iterations=1 \
    --number-of-queries=$((4000 * conns)) --delimiter=';' --query="$count_sql;$page_sql" 2>&1)
echo "$slap" >"$work/slap.txt"
secs=$(awk '/Average number of seconds to run all queries/ {print $9}' <<<"$slap")
per_client=$(awk '/Average number of queries per client/ {print $7}' <<<"$slap")
slap_rate=$(awk -v s="$secs" -v q="$per_client" -v c="$conns" 'BEGIN { printf "%.0f", c * q / 2 / s }')
results+=("$(printf '%-30s %10s rounds/s (mariadb-slap gives no percentiles)' "list stmts mariadb-slap" "$slap_rate")")

oplog_rows=$("${db_client[@]}" -N opsconsole_bench -e "SELECT COUNT(*) FROM t_operation_log")
dropped=$(grep -c 'dropped' "$work/on/server.err" || true)

echo
echo "accounts benchmark: $conns connections, ${duration}s per run, $naccounts accounts, $ncpu cores;"
echo "servers on ${server_cpus:-any cores}, MariaDB on ${db_cpus:-any}, load on ${load_cpus:-any}"
echo "(a round of the list = its count and page statements; HTTP runs write the operation log"
echo "to standard error; the 'on' server also to t_operation_log: $oplog_rows rows, $dropped drop warnings)"
printf '%s\n' "${results[@]}"
a=$(median "${list_on[@]}") b=$(median "${raw[@]}") c=$(median "${list_off[@]}")
pa=$(median "${p99_on[@]}") pb=$(median "${p99_raw[@]}") pc=$(median "${p99_off[@]}")
echo "medians of $rounds rounds: list (oplog on) $a req/s p99 ${pa}ms; list (oplog off) $c req/s" \
    "p99 ${pc}ms; raw statements $b rounds/s p99 ${pb}ms"
awk -v a="$a" -v b="$b" -v c="$c" -v s="$slap_rate" -v pa="$pa" -v pb="$pb" -v pc="$pc" 'BEGIN {
    printf "list / raw statement rounds:   %.2f (goal >= 0.7; oplog off %.2f; mariadb-slap %.2f)\n", a / b, c / b, a / s
    printf "list p99 / raw p99:            %.2f (goal <= 2; oplog off %.2f)\n", pa / pb, pc / pb
    printf "list oplog on / off:           %.2f (goal >= 0.9)\n", a / c
}'
