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
build=${OPSCONSOLE_BUILD:-$root/build}
[[ "$build" = /* ]] || build=$root/$build
duration=${DURATION:-10}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
server_cpus=${SERVER_CPUS:-1,2}
ncpu=$(nproc)
if [[ -z "${WRK_CPUS:-}" ]]; then
    if ((ncpu >= 5)); then WRK_CPUS="3-$((ncpu - 1))"; else WRK_CPUS="0-$((ncpu - 1))"; fi
fi

server_bin=$build/bench/trivial_server
[[ -x "$server_bin" ]] || { echo "http_trivial.sh: $server_bin missing; build the trivial_server target" >&2; exit 1; }
for tool in wrk nginx taskset; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null || { echo "http_trivial.sh: $tool missing (scripts/install-deps bench)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/opsconsole-http-bench-XXXXXX)
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    if [[ "${KEEP:-0}" == 1 ]]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() {
    for _ in $(seq 1 300); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.05
    done
    echo "http_trivial.sh: $1 does not answer" >&2
    exit 1
}
# Requests per second from wrk's summary.
measure() {
    taskset -c "$WRK_CPUS" wrk -t"$threads" -c"$conns" -d"${duration}s" "$1" | tee "$work/wrk-$2.txt" |
        awk '/^Requests\/sec:/ { print $2 }'
}

# Our server, release mode, without CORS: the chain and the log line.
port=$(free_port)
cat >"$work/config.yml" <<YAML
server:
  port: $port
  model: release
  token-key: $(openssl rand -hex 32)
YAML
taskset -c "$server_cpus" "$server_bin" -e "$work/config.yml" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
url=http://127.0.0.1:$port/bench/trivial
wait_for "$url"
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
    wait_for "$nginx_url"
    [[ "$(curl -s "$nginx_url")" == "$body" ]] || { echo "http_trivial.sh: nginx answers other bytes" >&2; exit 1; }
}
stop_nginx() {
    kill "$nginx_pid"
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
}

echo "answer: $body"
echo "servers on cores $server_cpus, wrk on $WRK_CPUS: -t$threads -c$conns -d${duration}s"
ours=$(measure "$url" opsconsole)
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
start_nginx "" default
plain=$(measure "$nginx_url" nginx-default)
stop_nginx
start_nginx "open_file_cache max=16 inactive=60s;" cached
cached=$(measure "$nginx_url" nginx-cached)
stop_nginx

lines=$(wc -l <"$work/server.log")
echo "opsconsole trivial route:         $ours req/s ($lines log lines)"
echo "nginx static file:                $plain req/s"
echo "nginx static file, cached open:   $cached req/s"
awk -v a="$ours" -v b="$plain" -v c="$cached" 'BEGIN {
    printf "ratio opsconsole/nginx:          %.2f\n", a / b
    printf "ratio opsconsole/nginx cached:   %.2f\n", a / c
}'
