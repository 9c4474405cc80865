#!/usr/bin/env bash
# Scale-out benchmark: the account list (GET /api/accounts) served by one instance against two
# instances behind nginx with the shipped site (deploy/nginx-opsconsole.conf), all on one
# shared MariaDB. Each instance runs on two cores of its own, nginx and wrk on two more each,
# MariaDB on the rest (it runs both instances' statements); ROUNDS alternating rounds of
#   one     wrk -> nginx -> instance A
#   two     wrk -> nginx -> instances A and B
# with the single instance reached directly (no nginx) once per round as a further anchor.
# Goal: two >= 1.8 x one (medians). Needs 12 cores or more to mean anything, and a MariaDB
# with room for two instances' statements: with 200 accounts the list's count and page
# statements keep MariaDB on 7 cores busy at one instance's rate; ACCOUNTS=20 leaves it
# room, so the instances' own cores set the figures. Last, a terminal
# session through the same site: build/test_fixtures starts a server with a machine (its own
# sshd), nginx goes in front, and bench/terminal_through_proxy.mjs types a command through it.
#
#   bench/scale_out.sh                  uses build/opsconsole (scripts/build makes it)
#   A_CPUS=0,1 B_CPUS=2,3 NGINX_CPUS=4,5 LOAD_CPUS=6,7 DB_CPUS=8-15 bench/scale_out.sh
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 64), THREADS (wrk
#              threads, default 4), ROUNDS (default 3), ACCOUNTS (default 200), KEEP=1; the
#              cores (taskset lists) of instance A (A_CPUS, default 0,1), instance B (B_CPUS,
#              2,3), nginx (NGINX_CPUS, 4,5), wrk (LOAD_CPUS, 6,7) and MariaDB (DB_CPUS, the
#              rest); on fewer than 12 cores every default is all cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
rounds=${ROUNDS:-3}
naccounts=${ACCOUNTS:-200}
ncpu=$(nproc)
if ((ncpu >= 12)); then
    cpus_a=0,1 cpus_b=2,3 cpus_nginx=4,5 cpus_wrk=6,7 cpus_db="8-$((ncpu - 1))"
else
    cpus_a=0-$((ncpu - 1)) cpus_b=$cpus_a cpus_nginx=$cpus_a cpus_db=$cpus_a cpus_wrk=$cpus_a
    [[ -n "${A_CPUS:-}${B_CPUS:-}" ]] ||
        echo "scale_out.sh: only $ncpu cores; the figures will mostly show contention" >&2
fi
cpus_a=${A_CPUS:-$cpus_a} cpus_b=${B_CPUS:-$cpus_b} cpus_nginx=${NGINX_CPUS:-$cpus_nginx}
cpus_wrk=${LOAD_CPUS:-$cpus_wrk} cpus_db=${DB_CPUS:-$cpus_db}

for bin in opsconsole test_fixtures; do
    [[ -x "$build/$bin" ]] || fail "$build/$bin missing; run scripts/build"
done
for tool in wrk nginx taskset; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null || fail "$tool missing (scripts/install-deps bench)"
done
make_work_dir opsconsole-scale-bench
chmod 755 "$work"

start_mariadb "$work" --max-connections=1000 --skip-name-resolve --innodb-buffer-pool-size=256M
taskset -a -pc "$cpus_db" "$db_pid" >/dev/null
create_app_database
{
    echo "INSERT INTO t_account (create_time, creator_id, creator, username, password, status) VALUES"
    echo "(NOW(), 1, 'bench', 'bench', 'bench-Plain-1', 1)"
    for i in $(seq 2 "$naccounts"); do echo ",(NOW(), 1, 'bench', 'user$i', 'pw$i', 1)"; done
    echo ";"
    echo "INSERT INTO t_role (name, account_id) SELECT 'dev', id FROM t_account WHERE id % 3 = 0;"
    echo "INSERT INTO t_role (name, account_id) SELECT 'ops', id FROM t_account WHERE id % 3 = 0;"
} | "${db_client[@]}" opsconsole_bench

# Two instances with one token key: a token issued by one passes on the other.
key=$(openssl rand -hex 32)
port_a=$(free_port)
port_b=$(free_port)
for name in a b; do
    port_var=port_$name cpus_var=cpus_$name
    mkdir -p "$work/$name"
    { server_yaml "${!port_var}" "$key"; mysql_yaml "$conns" "$conns"; } >"$work/$name/config.yml"
    (cd "$work/$name" && exec taskset -c "${!cpus_var}" "$build/opsconsole" -e "$work/$name/config.yml" \
        >"$work/$name/server.out" 2>"$work/$name/server.err") &
    track_pid $!
    declare "pid_$name=$!"
    wait_for_http "http://127.0.0.1:${!port_var}/"
done
token=$(login_token "$port_a" bench bench-Plain-1)

# nginx with the shipped site; only the upstream list and the listening port are replaced.
# start_nginx NAME SERVER_PORT...: sets nginx_port; the site's own text otherwise unchanged.
start_nginx() {
    local name=$1 dir=$work/nginx-$1 p
    shift
    mkdir -p "$dir/logs"
    nginx_port=$(free_port)
    local upstream=""
    for p in "$@"; do upstream+="    server 127.0.0.1:$p max_fails=3 fail_timeout=10s;\n"; done
    sed -e '/^    server 127\.0\.0\.1:808[0-9]/d' \
        -e "s|^    least_conn;|    least_conn;\n$upstream|" \
        -e "s|^    listen 80;|    listen 127.0.0.1:$nginx_port;|" \
        -e "s|/var/log/nginx/opsconsole.access.log|$dir/logs/access.log|" \
        "$root/deploy/nginx-opsconsole.conf" >"$dir/site.conf"
    cat >"$dir/nginx.conf" <<NGINX
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 4096; }
http {
    client_body_temp_path $dir; proxy_temp_path $dir; fastcgi_temp_path $dir;
    uwsgi_temp_path $dir; scgi_temp_path $dir;
    include $dir/site.conf;
}
NGINX
    taskset -c "$cpus_nginx" nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    track_pid "$nginx_pid"
    wait_for_http "http://127.0.0.1:$nginx_port/"
}

# ticks PID...: the CPU time the processes have used so far (user and system, all threads).
ticks() { for p in "$@"; do awk '{ print $14 + $15 }' "/proc/$p/stat"; done | paste -sd' '; }
# measure NAME URL: wrk's requests per second for the list with the token, then the cores
# MariaDB, instance A and instance B kept busy on average meanwhile (which one is the limit).
measure() {
    local before after rate
    before=$(ticks "$db_pid" "$pid_a" "$pid_b")
    rate=$(taskset -c "$cpus_wrk" wrk -t"$threads" -c"$conns" -d"${duration}s" --latency \
        -H "Authorization: $token" "$2" | tee "$work/wrk-$1.txt" |
        awk '/^Requests\/sec:/ { print $2 }')
    after=$(ticks "$db_pid" "$pid_a" "$pid_b")
    awk -v r="$rate" -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" -v s="$duration" '
        BEGIN { split(b, x, " "); split(a, y, " ")
                printf "%s %.1f %.1f %.1f\n", r, (y[1] - x[1]) / hz / s, (y[2] - x[2]) / hz / s,
                    (y[3] - x[3]) / hz / s }'
}
# busy FIGURES: "MariaDB X, A Y, B Z cores" from measure's output.
busy() { awk '{ printf "MariaDB %s, A %s, B %s cores busy", $2, $3, $4 }' <<<"$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

direct=() one=() two=()
for round in $(seq 1 "$rounds"); do
    m=$(measure "direct-$round" "http://127.0.0.1:$port_a/api/accounts")
    direct+=("${m%% *}")
    echo "round $round: direct ${m%% *} req/s ($(busy "$m"))" >&2
    start_nginx "one-$round" "$port_a"
    m=$(measure "one-$round" "http://127.0.0.1:$nginx_port/api/accounts")
    one+=("${m%% *}")
    echo "round $round: one ${m%% *} req/s ($(busy "$m"))" >&2
    stop_pid "$nginx_pid"
    start_nginx "two-$round" "$port_a" "$port_b"
    curl -s -H "Authorization: $token" "http://127.0.0.1:$nginx_port/api/accounts" | grep -q '"code":200' ||
        fail "the list through nginx was refused"
    m=$(measure "two-$round" "http://127.0.0.1:$nginx_port/api/accounts")
    two+=("${m%% *}")
    echo "round $round: two ${m%% *} req/s ($(busy "$m"))" >&2
    stop_pid "$nginx_pid"
done

echo
echo "scale-out benchmark: $conns connections, ${duration}s per run, $rounds rounds, $ncpu cores"
echo "cores: instance A $cpus_a, instance B $cpus_b, nginx $cpus_nginx, wrk $cpus_wrk, MariaDB $cpus_db"
printf '%-34s %10.0f req/s\n' "one instance, direct" "$(median "${direct[@]}")" \
    "one instance behind nginx" "$(median "${one[@]}")" \
    "two instances behind nginx" "$(median "${two[@]}")"
awk -v one="$(median "${one[@]}")" -v two="$(median "${two[@]}")" -v d="$(median "${direct[@]}")" 'BEGIN {
    printf "two / one behind nginx: %.2f (goal >= 1.8); two / one direct: %.2f\n", two / one, two / d }'

# A terminal through the site: the fixtures' server behind nginx.
coproc fixtures { "$build/test_fixtures"; }
track_pid "$fixtures_PID"
read -r fixture_info <&"${fixtures[0]}"
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); [v:=v[k] for k in sys.argv[2:]]; print(v)' "$fixture_info" "$@"; }
fixture_port=$(field url | sed 's|.*:||')
start_nginx terminal "$fixture_port"
node --experimental-websocket --no-warnings "$root/bench/terminal_through_proxy.mjs" \
    "http://127.0.0.1:$nginx_port" "$(field username)" "$(field password)" "$(field machine id)"
