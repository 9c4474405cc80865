#!/usr/bin/env bash
# Peak memory of the server under a flood of concurrent wrong logins (each one a password
# hash), with the hash bound lifted, with the default bound, and with the failure limits that
# scripts/run writes.
#
#   bench/login_flood.sh                uses build/opsconsole (scripts/build makes it)
# Environment: CLIENTS (concurrent logins per round, default 400), ROUNDS (default 3),
#              KEEP=1 (keep the work directory).
#
# Each round opens CLIENTS connections, waits until all are open, then sends every login at
# once. Reported per configuration: the server's peak RSS (VmHWM) and RSS before and after,
# the answers by kind, and the wall time of all rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
clients=${CLIENTS:-400}
rounds=${ROUNDS:-3}

for bin in opsconsole opsconsole-passwd; do
    [[ -x "$build/$bin" ]] || fail "$build/$bin missing; run scripts/build"
done
make_work_dir opsconsole-login-flood
start_mariadb "$work" --max-connections=1000 --skip-name-resolve
create_app_database
hash=$(printf '%s\n' 'the-Right-pw1' | "$build/opsconsole-passwd")
"${db_client[@]}" opsconsole_bench -e "INSERT INTO t_account (create_time, username, password, status)
    VALUES (NOW(), 'flood', '$hash', 1)"

cat >"$work/flood.py" <<'PY'
import http.client, json, sys, threading, time
port, clients, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
body = json.dumps({"username": "flood", "password": "wrong"})
answers, lock = {}, threading.Lock()
def one(barrier):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.connect()
    barrier.wait()
    try:
        conn.request("POST", "/api/accounts/login", body, {"Content-Type": "application/json"})
        text = json.loads(conn.getresponse().read()).get("msg", "?")
    except Exception as e:
        text = type(e).__name__
    with lock:
        answers[text] = answers.get(text, 0) + 1
start = time.time()
for _ in range(rounds):
    barrier = threading.Barrier(clients)
    threads = [threading.Thread(target=one, args=(barrier,)) for _ in range(clients)]
    for t in threads: t.start()
    for t in threads: t.join()
print(f"{time.time() - start:.1f} s, answers {answers}")
PY

rss_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

measure() {
    local name=$1 port before
    shift
    port=$(free_port)
    {
        server_yaml "$port" "$(openssl rand -hex 32)" "$@"
        mysql_yaml 10 100
    } >"$work/config.yml"
    start_server "$work" "$work/config.yml"
    before=$(rss_kb "$server_pid" VmRSS)
    local result
    result=$(python3 "$work/flood.py" "$port" "$clients" "$rounds")
    printf '%-26s peak RSS %6d MB (before %4d MB, after %4d MB), %s\n' "$name" \
        $(($(rss_kb "$server_pid" VmHWM) / 1024)) $((before / 1024)) \
        $(($(rss_kb "$server_pid" VmRSS) / 1024)) "$result"
    stop_pid "$server_pid"
}

echo "$clients concurrent wrong logins x $rounds rounds, $(nproc) cores"
measure "hashes unbounded" "login-hash-concurrency: 1000000" "login-hash-wait: 60"
measure "hashes bounded (default)"
measure "with failure limits" "login-failures-per-user: 10" "login-failures-per-address: 10" \
    "login-failure-window: 60"
