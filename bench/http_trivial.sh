#!/usr/bin/env bash
# Load benchmark of the HTTP layer against nginx serving the same bytes, in the same run:
#   - a trivial logged route through the whole request chain of the server
#     (bench/trivial_server.cpp: router, before and after handlers, envelope, one
#     operation-log line per request) against nginx serving its answer as a static file;
#   - a login with an empty body (answered 400 with the error envelope and its ERROR log
#     entry) against nginx answering 400 with the same body.
#
#   bench/http_trivial.sh                 uses build/bench/trivial_server (scripts/build)
#   OPSCONSOLE_BUILD=build-x bench/http_trivial.sh
# Environment: DURATION (seconds per run, default 10), ROUNDS (default 3), CONNECTIONS
#              (default 64), THREADS (wrk threads, default 4), SERVER_CPUS (the two cores both
#              servers are pinned to, default "1,2"), WRK_CPUS (default: the cores after them),
#              KEEP=1 (keep the work directory).
#
# Both servers listen on 127.0.0.1 on a free port, write one log line per request to a file
# and run pinned with taskset to the same two cores (nginx with two workers); wrk runs on
# other cores. Each round measures every figure once, the servers alternating; nginx's static
# file is measured with its default settings and with open_file_cache (no open(2) per
# request). Prints the median requests per second of each and the ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
server_cpus=${SERVER_CPUS:-1,2}
ncpu=$(nproc)
if [[ -z "${WRK_CPUS:-}" ]]; then
    if ((ncpu >= 5)); then WRK_CPUS="3-$((ncpu - 1))"; else WRK_CPUS="0-$((ncpu - 1))"; fi
fi

server_bin=$build/bench/trivial_server
[[ -x "$server_bin" ]] || fail "$server_bin missing; build the trivial_server target"
for tool in wrk nginx taskset; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null || fail "$tool missing (scripts/install-deps bench)"
done

make_work_dir opsconsole-http-bench
chmod 755 "$work"

# Requests per second from wrk's summary: measure URL NAME [WRK_OPTION...].
measure() {
    local url=$1 name=$2
    shift 2
    taskset -c "$WRK_CPUS" wrk -t"$threads" -c"$conns" -d"${duration}s" "$@" "$url" |
        tee -a "$work/wrk-$name.txt" | awk '/^Requests\/sec:/ { print $2 }'
}

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# wrk's request for the empty-body login.
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
LUA

# Our server, release mode, without CORS: the chain and the log line.
port=$(free_port)
server_yaml "$port" "$(openssl rand -hex 32)" >"$work/config.yml"
start_server "$work" "$work/config.yml" taskset -c "$server_cpus" "$server_bin"
url=http://127.0.0.1:$port/bench/trivial
body=$(curl -s "$url")
login_url=http://127.0.0.1:$port/api/accounts/login
login_body=$(curl -s -X POST -H 'Content-Type: application/json' "$login_url")
[[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$login_url")" == 400 ]] ||
    fail "the empty-body login is not answered 400"

# nginx with the same answers: the trivial one as a file (once with open_file_cache on a
# port of its own), the login's with return.
nginx_port=$(free_port)
nginx_cached_port=$(free_port)
nginx_url=http://127.0.0.1:$nginx_port/trivial
nginx_cached_url=http://127.0.0.1:$nginx_cached_port/trivial
nginx_login_url=http://127.0.0.1:$nginx_port/login
mkdir -p "$work/www" "$work/nginx"
printf '%s' "$body" >"$work/www/trivial"
dir=$work/nginx
cat >"$dir/nginx.conf" <<NGINX
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /trivial { root $work/www; default_type "application/json; charset=utf-8"; }
        location = /login {
            default_type "text/plain; charset=utf-8";
            return 400 '$login_body';
        }
    }
    server {
        listen 127.0.0.1:$nginx_cached_port;
        open_file_cache max=16 inactive=60s;
        location = /trivial { root $work/www; default_type "application/json; charset=utf-8"; }
    }
}
NGINX
taskset -c "$server_cpus" nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
track_pid "$nginx_pid"
wait_for_http "$nginx_url"
[[ "$(curl -s "$nginx_url")" == "$body" ]] || fail "nginx answers other bytes"
[[ "$(curl -s -X POST "$nginx_login_url")" == "$login_body" ]] ||
    fail "nginx answers the login with other bytes"

echo "answer: $body"
echo "login answer: $login_body"
echo "servers on cores $server_cpus, wrk on $WRK_CPUS: -t$threads -c$conns -d${duration}s, $rounds rounds"
ours=() plain=() cached=() ours_login=() nginx_login=()
for ((round = 1; round <= rounds; round++)); do
    ours+=("$(measure "$url" opsconsole)")
    plain+=("$(measure "$nginx_url" nginx-default)")
    cached+=("$(measure "$nginx_cached_url" nginx-cached)")
    ours_login+=("$(measure "$login_url" opsconsole-login -s "$work/post.lua")")
    nginx_login+=("$(measure "$nginx_login_url" nginx-login -s "$work/post.lua")")
    echo "round $round: trivial ${ours[-1]} / nginx ${plain[-1]} (cached ${cached[-1]});" \
        "login ${ours_login[-1]} / nginx ${nginx_login[-1]}"
done
a=$(median "${ours[@]}") b=$(median "${plain[@]}") c=$(median "${cached[@]}")
d=$(median "${ours_login[@]}") e=$(median "${nginx_login[@]}")

lines=$(wc -l <"$work/server.err")
echo "medians of $rounds rounds ($lines log lines written by opsconsole):"
echo "opsconsole trivial route:         $a req/s"
echo "nginx static file:                $b req/s"
echo "nginx static file, cached open:   $c req/s"
echo "opsconsole empty-body login:      $d req/s"
echo "nginx 400 with the same body:     $e req/s"
awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" 'BEGIN {
    printf "ratio opsconsole/nginx:          %.2f (goal 0.95)\n", a / b
    printf "ratio opsconsole/nginx cached:   %.2f\n", a / c
    printf "ratio login/nginx 400:           %.2f (goal 0.95)\n", d / e
}'
