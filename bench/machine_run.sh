#!/usr/bin/env bash
# Benchmark of GET /api/machines/:id/run?cmd=true through the real server, beside OpenSSH
# running the same command over its own multiplexed connection and over a fresh connection.
#
#   bench/machine_run.sh                uses build/opsconsole (scripts/build makes it)
#   OPSCONSOLE_BUILD=build-x bench/machine_run.sh
# Environment: REQUESTS (sequential requests per method, default 200),
#              CONCURRENCY (requests at once, default 16),
#              BATCH (requests per method in the concurrent run, default 50 x CONCURRENCY;
#                     a fresh connection per command takes a quarter of it),
#              MAX_SESSIONS (sshd MaxSessions and server ssh-max-sessions, default 10,
#                     OpenSSH's default), KEEP=1 (keep the work directory).
#
# Needs root (to start sshd and create the user opsbench), sshd, MariaDB, python3 and
# sshpass (installed with apt-get when missing). The script starts, in a fresh temporary
# directory and on free loopback ports:
#   - its own sshd (own configuration and ed25519 host key, password login of opsbench, a
#     known-hosts file naming the key), like the integration tests' fixture;
#   - its own MariaDB with deploy/schema.sql, one account and one t_machine row for the sshd;
#   - the server in release mode, its working directory holding machine/shell.
# Then, in one run, each method executes `true` on the machine:
#   server      GET /api/machines/:id/run?cmd=true over a kept-alive HTTP connection
#               (one per client thread); the answer must be {"code":200,...,"data":""}
#   ssh mux     ssh -o ControlMaster=auto -o ControlPath=... -o ControlPersist=60 ... true,
#               the master opened beforehand (one ssh client process per command)
#   ssh fresh   sshpass -e ssh ... true: a new connection, key exchange and password login
#               per command
# REQUESTS one after another (latency: median, p90, p99), then BATCH with CONCURRENCY at once
# (throughput and failures), one method after the other. Every method is warmed up first
# (the server's client cache and the mux master are filled before timing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
requests=${REQUESTS:-200}
concurrency=${CONCURRENCY:-16}
batch=${BATCH:-$((50 * concurrency))}
max_sessions=${MAX_SESSIONS:-10}
bench_user=opsbench

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
[[ $(id -u) -eq 0 ]] || fail "needs root (sshd, test user)"
[[ -x /usr/sbin/sshd ]] || fail "/usr/sbin/sshd missing"
need_tool sshpass

make_work_dir opsconsole-bench-machine
chmod 755 "$work"
control=$work/mux.sock
ssh_base=()
# Closes the mux master, when it was opened, before the sshd stops.
close_mux() {
    if [[ -S "$control" ]]; then
        ssh "${ssh_base[@]}" -o ControlPath="$control" -O exit "$bench_user@127.0.0.1" 2>/dev/null || true
    fi
}
at_exit close_mux
# ssh_banner PORT: succeeds when PORT greets with an SSH version line.
ssh_banner() {
    python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
sys.exit(0 if s.recv(4) == b"SSH-" else 1)' "$1"
}

# The sshd: own configuration and host key, password login of the bench user only.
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
PrintMotd no
PrintLastLog no
MaxSessions $max_sessions
MaxStartups 100:30:200
LoginGraceTime 30
LogLevel ERROR
CONF
chmod 600 "$work/sshd_config"
/usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
track_pid $!
wait_until "sshd (see $work/sshd.log)" ssh_banner "$ssh_port"
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" >"$work/known_hosts"

start_mariadb "$work" --skip-name-resolve
create_app_database
account_password=bench-Run-$(openssl rand -hex 4)
"${db_client[@]}" opsconsole_bench -e "
    INSERT INTO t_account (create_time, creator_id, creator, username, password, status)
        VALUES (NOW(), 1, 'bench', 'bench', '$account_password', 1);
    INSERT INTO t_machine (create_time, creator_id, creator, name, ip, username, password, port)
        VALUES (NOW(), 1, 'bench', 'bench-sshd', '127.0.0.1', '$bench_user', '$ssh_password', $ssh_port);"
machine_id=$("${db_client[@]}" -N opsconsole_bench -e "SELECT id FROM t_machine WHERE name = 'bench-sshd'")

# The server, in a working directory with the shipped scripts.
mkdir -p "$work/cwd/machine"
ln -s "$root/deploy/shell" "$work/cwd/machine/shell"
port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)" "known-hosts: $work/known_hosts" \
        "ssh-max-sessions: $max_sessions"
    mysql_yaml 4 16
} >"$work/config.yml"
start_server "$work/cwd" "$work/config.yml"
token=$(login_token "$port" bench "$account_password")

# OpenSSH client options shared by both ssh methods: no user configuration, the bench's
# known hosts only, password login.
ssh_base=(-F /dev/null -p "$ssh_port" -o UserKnownHostsFile="$work/known_hosts"
    -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o LogLevel=ERROR
    -o PubkeyAuthentication=no -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1)
# The mux master, opened (and logged in) once before timing.
export SSHPASS=$ssh_password
sshpass -e ssh "${ssh_base[@]}" -o ControlMaster=auto -o ControlPath="$control" \
    -o ControlPersist=60 "$bench_user@127.0.0.1" true

export MAX_SESSIONS=$max_sessions
python3 - "$port" "$machine_id" "$token" "$requests" "$concurrency" "$batch" "$control" \
    "$bench_user" "${ssh_base[@]}" <<'PY'
import http.client, os, statistics, subprocess, sys, threading, time

port, machine_id, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
requests, concurrency, batch = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
control, user = sys.argv[7], sys.argv[8]
ssh_base = sys.argv[9:]
target = f"/api/machines/{machine_id}/run?cmd=true"
expected = b'{"code":200,"msg":"success","data":""}'
mux_cmd = ["ssh", *ssh_base, "-o", "ControlMaster=auto", "-o", f"ControlPath={control}",
           "-o", "ControlPersist=60", f"{user}@127.0.0.1", "true"]
fresh_cmd = ["sshpass", "-e", "ssh", *ssh_base, "-o", "ControlMaster=no", "-o",
             "ControlPath=none", f"{user}@127.0.0.1", "true"]

class Server:
    """One kept-alive HTTP connection per thread."""
    def __init__(self):
        self.local = threading.local()
    def __call__(self):
        conn = getattr(self.local, "conn", None)
        if conn is None:
            conn = self.local.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            conn.request("GET", target, headers={"Authorization": token})
            body = conn.getresponse().read()
        except (OSError, http.client.HTTPException):
            self.local.conn = None
            return False
        return body == expected

def command(argv):
    def run():
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    return run

methods = [("server", Server(), batch), ("ssh mux", command(mux_cmd), batch),
           ("ssh fresh", command(fresh_cmd), max(concurrency, batch // 4))]

def sequential(fn, n):
    times, failures = [], 0
    for _ in range(n):
        t0 = time.perf_counter()
        ok = fn()
        times.append((time.perf_counter() - t0) * 1000)
        failures += not ok
    return times, failures

def concurrent(fn, n, workers):
    lock = threading.Lock()
    left = [n]
    failures = [0]
    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            if not fn():
                with lock:
                    failures[0] += 1
    threads = [threading.Thread(target=worker) for _ in range(workers)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return n / (time.perf_counter() - t0), failures[0]

def pct(sorted_times, p):
    return sorted_times[min(len(sorted_times) - 1, int(round(p / 100 * (len(sorted_times) - 1))))]

# Each method in turn, sequential then concurrent, so that the mux master (ControlPersist 60)
# is still up for its concurrent run.
medians, rows = {}, []
for name, fn, n in methods:
    sequential(fn, 10)  # warm-up: the server's cached client, the mux master, page cache
    times, failures = sequential(fn, requests)
    s = sorted(times)
    medians[name] = statistics.median(s)
    rows.append(f"{name:<10} sequential x{requests}: median {medians[name]:7.2f} ms  "
                f"p90 {pct(s, 90):7.2f}  p99 {pct(s, 99):7.2f}  mean {statistics.mean(s):7.2f}  "
                f"failures {failures}")
    print(rows[-1], file=sys.stderr)
    rate, failures = concurrent(fn, n, concurrency)
    rows.append(f"{name:<10} {concurrency} at once x{n}: {rate:8.1f} commands/s  failures {failures}")
    print(rows[-1], file=sys.stderr)

print()
load = open("/proc/loadavg").read().split()[0]
print(f"machine run benchmark: `true` on one machine, {os.cpu_count()} cores, "
      f"load average {load} at the end, MaxSessions {os.environ.get('MAX_SESSIONS', '10')}")
print("\n".join(rows))
ratio_mux = medians["server"] / medians["ssh mux"]
speedup_fresh = medians["ssh fresh"] / medians["server"]
print(f"median server / ssh mux:   {ratio_mux:.2f} (goal <= 0.6)")
print(f"median ssh fresh / server: {speedup_fresh:.1f}x (goal >= 20x)")
PY
if grep -q '\[ERROR\]' "$work/server.err"; then
    echo "machine_run.sh: the server logged errors:" >&2
    grep '\[ERROR\]' "$work/server.err" | head -5 >&2
fi
