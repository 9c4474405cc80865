#!/usr/bin/env bash
# Benchmark of what the asset check costs: the machine list and a command run, through two
# servers over one database, one with server.asset-access: grants and one without the setting,
# in the same run, alternating round by round.
#
#   bench/asset_access.sh               uses build/opsconsole (scripts/build makes it)
# Environment: ROUNDS (alternating rounds, default 6), LIST_REQUESTS (per round and server,
#              default 2000), RUN_REQUESTS (default 200), CONCURRENCY (default 8), KEEP=1.
#
# Needs root (sshd and the user opsbench), sshd, MariaDB and python3. It starts its own sshd,
# MariaDB (deploy/schema.sql and the migrations; 200 machines, of which the bench account's
# role is granted 100 through 20 groups) and the two servers; the account holds no "admin"
# role. Each round times LIST_REQUESTS GET /api/machines?pageSize=20 and RUN_REQUESTS
# GET /api/machines/1/run?cmd=true from CONCURRENCY kept-alive connections against each server
# in turn (which goes first alternates), and prints requests per second and grants/all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
rounds=${ROUNDS:-6}
list_requests=${LIST_REQUESTS:-2000}
run_requests=${RUN_REQUESTS:-200}
concurrency=${CONCURRENCY:-8}
bench_user=opsbench

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
[[ $(id -u) -eq 0 ]] || fail "needs root (sshd, test user)"
[[ -x /usr/sbin/sshd ]] || fail "/usr/sbin/sshd missing"

make_work_dir opsconsole-bench-access
chmod 755 "$work"
ssh_banner() {
    python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
sys.exit(0 if s.recv(4) == b"SSH-" else 1)' "$1"
}
if ! id "$bench_user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$bench_user"
fi
ssh_password=$(openssl rand -hex 12)
printf '%s:%s\n' "$bench_user" "$ssh_password" | chpasswd
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -C opsconsole-bench-host -f "$work/host_ed25519"
ssh_port=$(free_port)
cat >"$work/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $work/host_ed25519
PidFile $work/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
UsePAM no
PermitRootLogin no
AllowUsers $bench_user
StrictModes no
UseDNS no
MaxSessions 10
LogLevel ERROR
CONF
chmod 600 "$work/sshd_config"
/usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
track_pid $!
wait_until "sshd (see $work/sshd.log)" ssh_banner "$ssh_port"
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" >"$work/known_hosts"

start_mariadb "$work" --skip-name-resolve
create_app_database
for migration in "$root"/deploy/migrations/*.sql; do
    [[ -e "$migration" && "$(basename "$migration")" != 0001* ]] || continue
    sed '/^-- down$/,$d' "$migration" | "${db_client[@]}" opsconsole_bench
done
account_password=bench-Access-$(openssl rand -hex 4)
"${db_client[@]}" opsconsole_bench -e "
    INSERT INTO t_account (id, create_time, username, password, status) VALUES (1, NOW(), 'bench', '$account_password', 1);
    INSERT INTO t_role (name, account_id) VALUES ('ops', 1);
    INSERT INTO t_machine (id, create_time, name, ip, username, password, port)
        SELECT seq, NOW(), CONCAT('m', seq), '127.0.0.1', '$bench_user', '$ssh_password', $ssh_port
        FROM seq_1_to_200;
    INSERT INTO t_asset_group (id, name) SELECT seq, CONCAT('g', seq) FROM seq_1_to_20;
    INSERT INTO t_asset_group_member (group_id, kind, asset_id)
        SELECT 1 + (seq - 1) DIV 5, 'machine', seq FROM seq_1_to_100;
    INSERT INTO t_asset_grant (group_id, role, actions) SELECT seq, 'ops', 'run' FROM seq_1_to_20;"

token_key=$(openssl rand -hex 32)
# A free port below the ephemeral range, which the many loopback connections of a busy machine
# keep taking (a port probed free there may be some connection's own by the time it is bound).
quiet_port() {
    python3 -c 'import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    port = random.randrange(10000, max(low, 10001))
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    print(port)
    break'
}
ports=()
for mode in grants all; do
    port=$(quiet_port)
    extra=()
    [[ $mode == grants ]] && extra=("asset-access: grants")
    {
        server_yaml "$port" "$token_key" "known-hosts: $work/known_hosts" "${extra[@]}"
        mysql_yaml 8 32
    } >"$work/config-$mode.yml"
    mkdir -p "$work/cwd-$mode/machine"
    ln -s "$root/deploy/shell" "$work/cwd-$mode/machine/shell"
    # Each server writes its own server.out and server.err (start_server writes into $work).
    base_work=$work
    mkdir -p "$base_work/$mode"
    work=$base_work/$mode
    start_server "$base_work/cwd-$mode" "$base_work/config-$mode.yml"
    work=$base_work
    ports+=("$port")
done
token=$(login_token "${ports[0]}" bench "$account_password")

python3 - "${ports[0]}" "${ports[1]}" "$token" "$rounds" "$list_requests" "$run_requests" \
    "$concurrency" <<'PY'
import http.client, statistics, sys, threading, time

grants_port, all_port, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rounds, list_n, run_n, workers = (int(v) for v in sys.argv[4:8])
targets = {"list": "/api/machines?pageNum=1&pageSize=20", "run": "/api/machines/1/run?cmd=true"}

def check(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for name, target in targets.items():
        c.request("GET", target, headers={"Authorization": token})
        body = c.getresponse().read()
        assert b'"code":200' in body, (port, name, body[:200])
    c.request("GET", targets["list"], headers={"Authorization": token})
    return c.getresponse().read()

def timed(port, target, n):
    lock, left, failures = threading.Lock(), [n], [0]
    def worker():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            c.request("GET", target, headers={"Authorization": token})
            r = c.getresponse()
            body = r.read()
            if r.status != 200 or b'"code":200' not in body:
                with lock:
                    failures[0] += 1
    threads = [threading.Thread(target=worker) for _ in range(workers)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return n / (time.perf_counter() - t0), failures[0]

g_list, a_list = check(grants_port), check(all_port)
print(f"list total with grants: {g_list.split(b',')[2].decode()}  without: {a_list.split(b',')[2].decode()}")
for _ in range(2):  # warm-up: client caches, pools
    for port in (grants_port, all_port):
        timed(port, targets["run"], 20)
        timed(port, targets["list"], 200)
results = {(m, k): [] for m in ("grants", "all") for k in targets}
for r in range(rounds):
    order = [("grants", grants_port), ("all", all_port)]
    if r % 2:
        order.reverse()
    for kind, n in (("list", list_n), ("run", run_n)):
        for mode, port in order:
            rate, failed = timed(port, targets[kind], n)
            assert failed == 0, (mode, kind, failed)
            results[(mode, kind)].append(rate)
for kind in targets:
    g = statistics.median(results[("grants", kind)])
    a = statistics.median(results[("all", kind)])
    print(f"{kind:5s}  grants {g:8.0f} req/s   all {a:8.0f} req/s   grants/all {g / a:.3f}"
          f"   (rounds: {', '.join(f'{x:.0f}' for x in results[('grants', kind)])} | "
          f"{', '.join(f'{x:.0f}' for x in results[('all', kind)])})")
PY
