#!/usr/bin/env bash
# Connection bench of the HTTP server (the real server in release mode, with its own MariaDB;
# the requests are answered by the router's 404):
#   - IDLE (default 10000) keep-alive connections that each made one request and then wait:
#     the resident memory per idle connection (goal <= 64 KiB) and the time a new client
#     waits for its answer meanwhile (goal <= 50 ms);
#   - SLOW (default 1000) clients that send a request head one byte every 3 s: the time a
#     new client waits meanwhile (goal: as without them);
#   - all closed: the resident memory and threads back near where they started;
#   - SILENT (default 10000, http.max-connections) connections that never send a byte, 1000
#     (the most per address) from each of several loopback addresses: the time a login from
#     another address waits for its answer (goal <= 50 ms).
# Clients come from several loopback addresses (127.0.0.x), as one address may hold 1000.
#
#   bench/http_connections.sh          uses build/opsconsole (scripts/build)
# Environment: IDLE, SLOW, SILENT, SERVER_CPUS (default "1,2"), KEEP=1 (keep the work directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
server_bin=${SERVER_BIN:-$build/opsconsole}
[[ -x "$server_bin" ]] || fail "$server_bin missing; build the opsconsole target"
idle=${IDLE:-10000}
slow=${SLOW:-1000}
silent=${SILENT:-10000}
server_cpus=${SERVER_CPUS:-1,2}
ulimit -n "$(ulimit -Hn)"

make_work_dir opsconsole-connections-bench
mkdir -p "$work/db"
start_mariadb "$work/db"
create_app_database
"${db_client[@]}" opsconsole_bench -e "INSERT INTO t_account (create_time, username, password, status)
    VALUES (NOW(), 'bench', 'bench-pw', 1)"
port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)"
    mysql_yaml 2 10
} >"$work/config.yml"
start_server "$work" "$work/config.yml" taskset -c "$server_cpus" "$server_bin"

python3 - "$port" "$server_pid" "$idle" "$slow" "$silent" <<'PY'
import socket, statistics, sys, threading, time
port, pid, idle, slow, silent = (int(a) for a in sys.argv[1:])
REQUEST = b"GET /bench/none HTTP/1.1\r\nHost: b\r\n\r\n"
LOGIN_BODY = b'{"username":"bench","password":"bench-pw"}'
LOGIN = (b"POST /api/accounts/login HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\n"
         b"Content-Length: " + str(len(LOGIN_BODY)).encode() + b"\r\n\r\n" + LOGIN_BODY)

def connect_from(i, first, per=900):
    s = socket.socket()
    s.bind((f"127.0.0.{first + i // per}", 0))
    s.connect(("127.0.0.1", port))
    return s

def status(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1])
    return 0

def rss_kib():
    return status("VmRSS:")

def threads():
    return status("Threads:")

def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("closed")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(rest) < length:
        rest += s.recv(65536)
    return int(head.split(b" ")[1]), rest

def new_client_ms(samples=20):
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(REQUEST)
        read_answer(s)
        times.append((time.perf_counter() - start) * 1000)
        s.close()
    return statistics.median(times), max(times)

base_rss, base_threads = rss_kib(), threads()
base_med, base_max = new_client_ms()
print(f"baseline: RSS {base_rss} KiB, {base_threads} threads, new client {base_med:.2f} ms median ({base_max:.2f} max)")

conns = []
for i in range(idle):
    s = connect_from(i, 2)
    s.sendall(REQUEST)
    read_answer(s)
    conns.append(s)
time.sleep(1)
rss, thr = rss_kib(), threads()
med, worst = new_client_ms()
per = (rss - base_rss) * 1024 / idle
print(f"{idle} idle connections: RSS {rss} KiB, {thr} threads, {per / 1024:.1f} KiB per connection (goal 64),"
      f" new client {med:.2f} ms median ({worst:.2f} max; goal 50)")

stop = threading.Event()
slow_conns = [connect_from(i, 100) for i in range(slow)]
def trickle():
    i = 0
    while not stop.is_set():
        for s in slow_conns:
            try:
                s.send(REQUEST[i % len(REQUEST):i % len(REQUEST) + 1])
            except OSError:
                pass
        i += 1
        stop.wait(3)
t = threading.Thread(target=trickle)
t.start()
time.sleep(4)
med, worst = new_client_ms()
print(f"with {slow} slow clients as well: new client {med:.2f} ms median ({worst:.2f} max)")
stop.set()
t.join()
for s in conns + slow_conns:
    s.close()
time.sleep(6)
rss, thr = rss_kib(), threads()
med, worst = new_client_ms()
print(f"all closed: RSS {rss} KiB ({(rss - base_rss) / 1024:+.1f} MiB from baseline), {thr} threads,"
      f" new client {med:.2f} ms median")

quiet = [connect_from(i, 150, 1000) for i in range(silent)]
time.sleep(1)
times, statuses = [], set()
for _ in range(20):
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(LOGIN)
    status, body = read_answer(s)
    times.append((time.perf_counter() - start) * 1000)
    statuses.add(status if b'"code":200' in body else -status)
    s.close()
print(f"{silent} silent connections: login {statistics.median(times):.2f} ms median"
      f" ({max(times):.2f} max; goal 50), answers {sorted(statuses)}")
for s in quiet:
    s.close()
PY
