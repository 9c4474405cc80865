#!/usr/bin/env bash
# Connection bench of the HTTP server (the real server in release mode, with its own MariaDB;
# the requests are answered by the router's 404):
#   - IDLE (default 10000) keep-alive connections that each made one request and then wait:
#     the resident memory per idle connection (goal <= 64 KiB) and the time a new client
#     waits for its answer meanwhile (goal <= 50 ms);
#   - SLOW (default 1000) clients that send a request head one byte every 3 s: the time a
#     new client waits meanwhile (goal: as without them);
#   - all closed: the resident memory and threads back near where they started.
#
#   bench/http_connections.sh          uses build/opsconsole (scripts/build)
# Environment: IDLE, SLOW, SERVER_CPUS (default "1,2"), KEEP=1 (keep the work directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
server_bin=${SERVER_BIN:-$build/opsconsole}
[[ -x "$server_bin" ]] || fail "$server_bin missing; build the opsconsole target"
idle=${IDLE:-10000}
slow=${SLOW:-1000}
server_cpus=${SERVER_CPUS:-1,2}
ulimit -n "$(ulimit -Hn)"

make_work_dir opsconsole-connections-bench
mkdir -p "$work/db"
start_mariadb "$work/db"
create_app_database
port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)"
    mysql_yaml 2 10
} >"$work/config.yml"
start_server "$work" "$work/config.yml" taskset -c "$server_cpus" "$server_bin"

python3 - "$port" "$server_pid" "$idle" "$slow" <<'PY'
import socket, statistics, sys, threading, time
port, pid, idle, slow = (int(a) for a in sys.argv[1:])
REQUEST = b"GET /bench/none HTTP/1.1\r\nHost: b\r\n\r\n"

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
for _ in range(idle):
    s = socket.create_connection(("127.0.0.1", port))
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
slow_conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(slow)]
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
PY
