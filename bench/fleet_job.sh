#!/usr/bin/env bash
# Benchmark of a fleet job (`uptime` on many machines) through the real server, beside
# parallel-ssh (pssh) and Ansible's ad-hoc mode running the same command on the same machines.
#
#   bench/fleet_job.sh                  100 machines, uses build/opsconsole
#   MACHINES=1000 bench/fleet_job.sh    1,000 machines (67 sshd processes)
# Environment: MACHINES (default 100), CONCURRENCY (job concurrency, pssh -p, ansible -f;
#              default 32), KEEP=1 (keep the work directory).
#
# Needs root (sshd, the user opsbench), MariaDB, python3, parallel-ssh (pssh) and ansible
# (installed with apt-get when missing). The script starts, in a fresh temporary directory and
# on free loopback ports: sshd processes with 15 listening ports each (OpenSSH takes at most 16)
# until there is one port per machine, all with one host key, password and key login of
# opsbench; its own MariaDB with one t_machine row per port; the server in release mode. Then,
# in one run:
#   first job     POST /api/jobs on every machine, timed until the job is done, no connection
#                 cached yet
#   second job    the same again, on the cached connections
#   pssh          parallel-ssh -p CONCURRENCY uptime, key login, a new connection per machine
#   ansible       ansible all -m command -a uptime -f CONCURRENCY, key login, pipelining,
#                 no ControlPersist left from an earlier run
# Every machine must answer ok in each method. The server's resident memory after the jobs is
# printed per connected machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
machines=${MACHINES:-100}
concurrency=${CONCURRENCY:-32}
bench_user=opsbench
ports_per_sshd=15

[[ -x "$build/opsconsole" ]] || fail "$build/opsconsole missing; run scripts/build"
[[ $(id -u) -eq 0 ]] || fail "needs root (sshd, test user)"
need_tool parallel-ssh pssh
need_tool ansible

make_work_dir opsconsole-bench-fleet
chmod 755 "$work"

if ! id "$bench_user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$bench_user"
fi
ssh_password=$(openssl rand -hex 12)
printf '%s:%s\n' "$bench_user" "$ssh_password" | chpasswd
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -C opsconsole-bench-host -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C opsconsole-bench-client -f "$work/client_ed25519"
cp "$work/client_ed25519.pub" "$work/authorized_keys"
chmod 644 "$work/authorized_keys"

# Distinct free ports: every socket is held until all are chosen.
mapfile -t ports < <(python3 -c 'import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in held))' "$machines")
for ((first = 0; first < machines; first += ports_per_sshd)); do
    conf=$work/sshd_$first.conf
    {
        for port in "${ports[@]:first:ports_per_sshd}"; do echo "Port $port"; done
        cat <<CONF
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $work/host_ed25519
PidFile $work/sshd_$first.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $work/authorized_keys
UsePAM no
PermitRootLogin no
AllowUsers $bench_user
StrictModes no
UseDNS no
PrintMotd no
PrintLastLog no
MaxSessions 10
MaxStartups 200:30:400
LoginGraceTime 30
LogLevel ERROR
CONF
    } >"$conf"
    chmod 600 "$conf"
    /usr/sbin/sshd -D -e -f "$conf" >>"$work/sshd.log" 2>&1 &
    track_pid $!
done
ssh_banner() {
    python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
sys.exit(0 if s.recv(4) == b"SSH-" else 1)' "$1"
}
: >"$work/known_hosts"
: >"$work/pssh_hosts"
{
    echo "[fleet]"
} >"$work/inventory"
host_key=$(cut -d' ' -f1,2 "$work/host_ed25519.pub")
for ((i = 0; i < machines; i++)); do
    port=${ports[i]}
    wait_until "sshd on $port (see $work/sshd.log)" ssh_banner "$port"
    echo "[127.0.0.1]:$port $host_key" >>"$work/known_hosts"
    echo "127.0.0.1:$port $bench_user" >>"$work/pssh_hosts"
    echo "m$i ansible_host=127.0.0.1 ansible_port=$port ansible_user=$bench_user" >>"$work/inventory"
done

start_mariadb "$work" --skip-name-resolve --max-connections=500
create_app_database
sed '/^-- down/,$d' "$root/deploy/migrations/0040_jobs.sql" | "${db_client[@]}" opsconsole_bench
account_password=bench-Fleet-$(openssl rand -hex 4)
hash=$(printf '%s' "$account_password" | "$build/opsconsole-passwd")
{
    echo "INSERT INTO t_account (create_time, creator_id, creator, username, password, status)
        VALUES (NOW(), 1, 'bench', 'bench', '$hash', 1);"
    for ((i = 0; i < machines; i++)); do
        echo "INSERT INTO t_machine (create_time, creator_id, creator, name, ip, username, password, port)
            VALUES (NOW(), 1, 'bench', 'm$i', '127.0.0.1', '$bench_user', '$ssh_password', ${ports[i]});"
    done
} | "${db_client[@]}" opsconsole_bench

mkdir -p "$work/cwd/machine"
ln -s "$root/deploy/shell" "$work/cwd/machine/shell"
port=$(free_port)
{
    server_yaml "$port" "$(openssl rand -hex 32)" "known-hosts: $work/known_hosts" \
        "ssh-max-sessions: 10" "job-max-concurrency: $concurrency" "job-max-machines: $machines"
    mysql_yaml 8 32
} >"$work/config.yml"
start_server "$work/cwd" "$work/config.yml"
token=$(login_token "$port" bench "$account_password")

# One fleet job on every machine: seconds from the POST until the job is done.
server_job() {
    python3 - "$port" "$token" "$concurrency" <<'PY'
import http.client, json, sys, time
port, token, concurrency = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
def call(method, target, body=None):
    conn.request(method, target, body=body, headers={"Authorization": token, "Content-Type": "application/json"})
    return json.loads(conn.getresponse().read())
listed = call("GET", "/api/machines?pageNum=1&pageSize=100000")
if not listed.get("data"):
    sys.exit(f"machine list: {listed}")
ids = [m["id"] for m in listed["data"]["list"]]
t0 = time.perf_counter()
job = call("POST", "/api/jobs", json.dumps({"machines": ids, "command": "uptime", "concurrency": concurrency}))
if not job.get("data"):
    sys.exit(f"job: {job}")
job_id = job["data"]["id"]
while True:
    data = call("GET", f"/api/jobs/{job_id}?pageSize=1")["data"]
    if data["state"] != "running":
        break
    time.sleep(0.005)
elapsed = time.perf_counter() - t0
counts = data["counts"]
if counts["ok"] != len(ids):
    sys.exit(f"server job: {counts}")
print(f"{elapsed:.3f}")
PY
}

timed() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; fail "$1 failed"; }
    t1=$(date +%s.%N)
    python3 -c "print(f'{$t1 - $t0:.3f}')"
}

ssh_opts=(-O UserKnownHostsFile="$work/known_hosts" -O GlobalKnownHostsFile=/dev/null
    -O StrictHostKeyChecking=yes -O IdentityFile="$work/client_ed25519" -O IdentitiesOnly=yes
    -O PasswordAuthentication=no -O LogLevel=ERROR)
pssh_run() {
    parallel-ssh -h "$work/pssh_hosts" -p "$concurrency" -t 60 "${ssh_opts[@]}" -x "-F /dev/null" uptime
}
export ANSIBLE_HOST_KEY_CHECKING=True ANSIBLE_PIPELINING=True ANSIBLE_NOCOLOR=1
export ANSIBLE_SSH_ARGS="-F /dev/null -o ControlMaster=no -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null -o IdentityFile=$work/client_ed25519 -o IdentitiesOnly=yes -o PasswordAuthentication=no"
export ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=/tmp/.ansible-opsbench
ansible_run() {
    ansible all -i "$work/inventory" -m command -a uptime -f "$concurrency" -o
}

first=$(server_job)
second=$(server_job)
pssh_time=$(timed pssh_run)
ansible_time=$(timed ansible_run)
rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")

echo "fleet job, $machines machines on loopback, uptime, concurrency $concurrency"
printf '  %-34s %8s s\n' "server, first job (connects)" "$first" \
    "server, second job (cached)" "$second" "parallel-ssh -p $concurrency" "$pssh_time" \
    "ansible -f $concurrency (pipelining)" "$ansible_time"
python3 - "$first" "$second" "$pssh_time" "$ansible_time" "$rss_kib" "$machines" <<'PY'
import sys
first, second, pssh, ansible, rss, n = map(float, sys.argv[1:])
print(f"  first job / pssh     {first / pssh:.2f}  (goal <= 1.0)")
print(f"  first job / ansible  {first / ansible:.2f}  (goal <= 0.4)")
print(f"  second job / pssh    {second / pssh:.2f}  (goal <= 0.1)")
print(f"  server RSS {rss / 1024:.1f} MiB, {rss / 1024 / n:.2f} MiB per connected machine")
PY
