#!/usr/bin/env bash
# Load benchmark of login and the account list through the real server, beside the same
# statements sent straight to the database.
#
#   bench/accounts.sh                   uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/accounts.sh
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 64),
#              THREADS (wrk threads, default 4), ACCOUNTS (rows of t_account, default 200),
#              KEEP=1 (keep the work directory).
#
# The script starts its own MariaDB (like scripts/run, but in a fresh temporary directory, so
# var/ is left alone), loads deploy/schema.sql, fills t_account and t_role, starts the server
# in release mode with a pool of CONNECTIONS connections, and measures with wrk --latency:
#   login (plain)   POST /api/accounts/login, an account whose stored password is plain text
#   login (hash)    the same for an account whose stored password is a yescrypt hash
#   list            GET /api/accounts (page 1 of 10 rows, with the token of a login)
# Beside them, on the same server and with as many connections, the statements those
# requests send, in a loop of the C client (bench/accounts_statements.cpp) and with
# mariadb-slap:
#   login stmt      the look-up of the rows named like the user
#   list stmts      the count statement and the page statement of the list, as one round
# Needs wrk (installed with apt-get when missing) and a C++ compiler.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
naccounts=${ACCOUNTS:-200}

for bin in opsconsole opsconsole-passwd; do
    [[ -x "$build/$bin" ]] || fail "$build/$bin missing; run scripts/build"
done
need_tool wrk
make_work_dir opsconsole-bench

# The statement loop, built from its source for this run.
g++ -O2 -std=c++20 "$root/bench/accounts_statements.cpp" $(pkg-config --cflags --libs libmariadb) \
    -pthread -o "$work/accounts_statements"

start_mariadb "$work" --max-connections=1000 --skip-name-resolve --innodb-buffer-pool-size=256M
create_app_database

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
} | "${db_client[@]}" opsconsole_bench

port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)"
    mysql_yaml "$conns" "$conns"
} >"$work/config.yml"
start_server "$work" "$work/config.yml"

token=$(login_token "$port" bench "$plain_pw")
login_answer "$port" benchhash "$hash_pw" | grep -q '"code":200' || fail "hashed login refused"
curl -s -H "Authorization: $token" "http://127.0.0.1:$port/api/accounts" | grep -q '"code":200' \
    || fail "list refused"

for name in plain hash; do
    if [[ $name == plain ]]; then user=bench pw=$plain_pw; else user=benchhash pw=$hash_pw; fi
    cat >"$work/login-$name.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"username":"$user","password":"$pw"}'
wrk.headers["Content-Type"] = "application/json"
LUA
done

results=()
# wrk NAME ARGS...: one run; records "NAME req/s p99".
run_wrk() {
    local name=$1
    shift
    local out
    out=$(wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$@")
    echo "$out" >"$work/wrk-$name.txt"
    if grep -q 'Non-2xx' <<<"$out"; then echo "accounts.sh: $name answered non-2xx" >&2; fi
    local rate p99
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    last_rate=$rate
    results+=("$(printf '%-24s %10.0f req/s    p99 %s' "$name" "$rate" "$p99")")
    echo "$name: $rate req/s, p99 $p99" >&2
}
# loop NAME STATEMENT...: the statements as one round, on as many connections.
run_loop() {
    local name=$1
    shift
    local out
    out=$("$work/accounts_statements" "$db_sock" opsconsole_bench "$conns" "$duration" "$@")
    local rate p99
    rate=$(awk '{print $2}' <<<"$out")
    p99=$(awk '{print $6}' <<<"$out")
    last_rate=$rate
    results+=("$(printf '%-24s %10.0f rounds/s p99 %sms' "$name" "$rate" "$p99")")
    echo "$name: $out" >&2
}

list_sql="SELECT a.id, a.username, a.create_time, a.creator_id, a.creator, r.Id AS 'Role.Id', r.Name AS 'Role.Name' FROM t_account a LEFT JOIN t_role r ON a.id = r.account_id"
count_sql="SELECT COUNT(*) AS total  FROM t_account a LEFT JOIN t_role r ON a.id = r.account_id"
page_sql="$list_sql LIMIT 0, 10"
login_sql="SELECT \`t_account\`.\`id\`, \`t_account\`.\`username\`, \`t_account\`.\`password\` FROM \`t_account\` WHERE \`t_account\`.\`username\` = 'bench' ORDER BY \`t_account\`.\`id\`"

run_wrk "login (plain) http" -s "$work/login-plain.lua" "http://127.0.0.1:$port/api/accounts/login"
run_loop "login stmt sql" "$login_sql"
run_wrk "login (hash) http" -s "$work/login-hash.lua" "http://127.0.0.1:$port/api/accounts/login"
run_wrk "list http" -H "Authorization: $token" "http://127.0.0.1:$port/api/accounts"
list_rate=$last_rate
run_loop "list stmts sql" "$count_sql" "$page_sql"
loop_rate=$last_rate

# mariadb-slap: the list's two statements, each client running them in turn.
slap=$(mariadb-slap --no-defaults --socket="$db_sock" -u"$db_user" --create-schema=opsconsole_bench \
    --concurrency="$conns" --iterations=1 --number-of-queries=$((4000 * conns)) \
    --delimiter=';' --query="$count_sql;$page_sql" 2>&1)
echo "$slap" >"$work/slap.txt"
secs=$(awk '/Average number of seconds to run all queries/ {print $9}' <<<"$slap")
per_client=$(awk '/Average number of queries per client/ {print $7}' <<<"$slap")
slap_rate=$(awk -v s="$secs" -v q="$per_client" -v c="$conns" 'BEGIN { printf "%.0f", c * q / 2 / s }')
results+=("$(printf '%-24s %10s rounds/s (mariadb-slap gives no percentiles)' "list stmts mariadb-slap" "$slap_rate")")

cores=$(nproc)
echo
echo "accounts benchmark: $conns connections, ${duration}s per run, $naccounts accounts, $cores cores"
echo "(a round of the list = its count and page statements; HTTP runs include the operation log)"
printf '%s\n' "${results[@]}"
awk -v a="$list_rate" -v b="$loop_rate" -v c="$slap_rate" 'BEGIN {
    printf "list endpoint / raw statement rounds: %.2f (loop), %.2f (mariadb-slap); goal >= 0.5\n", a / b, a / c }'
