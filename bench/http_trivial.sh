#!/usr/bin/env bash
# Load benchmark of the HTTP layer: a trivial logged route through the whole request chain of
# the server (bench/trivial_server.cpp: router, before and after handlers, envelope, one
# operation-log line per request) against nginx serving the same bytes as a static file.
#
#   bench/http_trivial.sh                 uses build/bench/trivial_server (scripts/build)
#   OPSCONSOLE_BUILD=build-x bench/http_trivial.sh
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 64),
#              THREADS (wrk threads, default 4), SERVER_CPUS (the two cores both servers are
#              pinned to, default "1,2"), WRK_CPUS (default: the cores after them),
#              KEEP=1 (keep the work directory).
#
# Both servers listen on 127.0.0.1 on a free port, write one log line per request to a file
# and run pinned with taskset to the same two cores (nginx with two workers); wrk runs on
# other cores. nginx runs twice: with its default static-file settings, and with
# open_file_cache (no open(2) per request). Prints the requests per second and the ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build=$(build_dir)
duration=${DURATION:-10}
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

# Requests per second from wrk's summary.
measure() {
    taskset -c "$WRK_CPUS" wrk -t"$threads" -c"$conns" -d"${duration}s" "$1" | tee "$work/wrk-$2.txt" |
        awk '/^Requests\/sec:/ { print $2 }'
}

# Our server, release mode, without CORS: the chain and the log line.
port=$(free_port)
server_yaml "$port" "$(openssl rand -hex 32)" >"$work/config.yml"
start_server "$work" "$work/config.yml" taskset -c "$server_cpus" "$server_bin"
url=http://127.0.0.1:$port/bench/trivial
body=$(curl -s "$url")

# nginx with the same answer as a file; $1 holds extra http-level directives.
nginx_port=$(free_port)
nginx_url=http://127.0.0.1:$nginx_port/trivial
mkdir -p "$work/www"
printf '%s' "$body" >"$work/www/trivial"
start_nginx() {
    local dir=$work/nginx-$2
    mkdir -p "$dir"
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
    $1
    server {
        listen 127.0.0.1:$nginx_port;
        location = /trivial { root $work/www; default_type "application/json; charset=utf-8"; }
    }
}
NGINX
    taskset -c "$server_cpus" nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    track_pid "$nginx_pid"
    wait_for_http "$nginx_url"
    [[ "$(curl -s "$nginx_url")" == "$body" ]] || fail "nginx answers other bytes"
}

echo "answer: $body"
echo "servers on cores $server_cpus, wrk on $WRK_CPUS: -t$threads -c$conns -d${duration}s"
ours=$(measure "$url" opsconsole)
stop_pid "$server_pid"
start_nginx "" default
plain=$(measure "$nginx_url" nginx-default)
stop_pid "$nginx_pid"
start_nginx "open_file_cache max=16 inactive=60s;" cached
cached=$(measure "$nginx_url" nginx-cached)
stop_pid "$nginx_pid"

lines=$(wc -l <"$work/server.err")
echo "opsconsole trivial route:         $ours req/s ($lines log lines)"
echo "nginx static file:                $plain req/s"
echo "nginx static file, cached open:   $cached req/s"
awk -v a="$ours" -v b="$plain" -v c="$cached" 'BEGIN {
    printf "ratio opsconsole/nginx:          %.2f\n", a / b
    printf "ratio opsconsole/nginx cached:   %.2f\n", a / c
}'
