# shellcheck shell=bash
# Shared pieces of the load benchmark scripts; sourced, not run:
#   source "$root/bench/lib.sh"
# Processes started by these functions (or given to track_pid) are stopped when the script
# exits, and the work directory of make_work_dir is removed then (kept with KEEP=1). Functions
# that start something set global variables named in their contract, so they must not run in a
# subshell such as $(...).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=$(basename "$0")
bench_pids=()
bench_exit_actions=()

# fail MESSAGE...: prints "<script>: MESSAGE" on stderr and exits with status 1.
fail() {
    echo "$bench_name: $*" >&2
    exit 1
}

# build_dir: prints the build directory, OPSCONSOLE_BUILD (relative to the repository) or build/.
build_dir() {
    local build=${OPSCONSOLE_BUILD:-$bench_root/build}
    [[ "$build" = /* ]] || build=$bench_root/$build
    echo "$build"
}

# need_tool TOOL [PACKAGE]: installs PACKAGE (default TOOL) with apt-get when TOOL is missing.
need_tool() {
    command -v "$1" >/dev/null && return 0
    echo "$bench_name: installing $1" >&2
    apt-get install -y "${2:-$1}" >/dev/null
}

# make_work_dir PREFIX: a fresh directory /tmp/PREFIX-XXXXXX in $work, cleaned up at exit.
make_work_dir() {
    work=$(mktemp -d "/tmp/$1-XXXXXX")
    trap bench_cleanup EXIT
}

# at_exit COMMAND: runs COMMAND (one string, evaluated) at exit, before the tracked processes
# are stopped; the last registered runs first.
at_exit() {
    bench_exit_actions+=("$1")
}

# track_pid PID: the process PID is killed at exit unless stop_pid stopped it before.
track_pid() {
    bench_pids+=("$1")
}

# stop_pid PID: kills PID now, waits for it and stops tracking it.
stop_pid() {
    local pid=$1 kept=() p
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for p in "${bench_pids[@]}"; do [[ $p == "$pid" ]] || kept+=("$p"); done
    bench_pids=("${kept[@]}")
}

# The EXIT trap: the exit actions, then the tracked processes, last started first.
bench_cleanup() {
    local i
    for ((i = ${#bench_exit_actions[@]} - 1; i >= 0; i--)); do
        eval "${bench_exit_actions[i]}" || true
    done
    for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
        kill "${bench_pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [[ "${KEEP:-0}" == 1 ]]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}

# free_port: prints a TCP port on 127.0.0.1 that was free a moment ago.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_until WHAT COMMAND...: runs COMMAND (output discarded) every 50 ms until it succeeds;
# fails with "WHAT does not answer" after 30 s.
wait_until() {
    local what=$1
    shift
    for _ in $(seq 1 600); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    fail "$what does not answer"
}

# wait_for_http URL: waits until URL gives any HTTP answer.
wait_for_http() {
    wait_until "$1" curl -s -o /dev/null "$1"
}

# start_mariadb DIR [MARIADBD_OPTION...]: a private MariaDB with its files in DIR, listening on
# 127.0.0.1 and a socket, root logging in over the socket as the current user; waits until it
# answers. Sets db_port, db_sock, db_user, db_pid and db_client (the client command as root).
start_mariadb() {
    local dir=$1
    shift
    db_user=$(id -un)
    db_sock=$dir/mysqld.sock
    db_port=$(free_port)
    # Its own tmpdir: a starting mariadbd deletes the "#sql*" files of any other in its tmpdir.
    mkdir -p "$dir/tmp"
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$db_user" \
        --auth-root-authentication-method=socket --skip-test-db --tmpdir="$dir/tmp" \
        >"$dir/install.log" 2>&1
    mariadbd --no-defaults --datadir="$dir/data" --socket="$db_sock" --port="$db_port" \
        --bind-address=127.0.0.1 --user="$db_user" --log-error="$dir/mysqld.log" \
        --tmpdir="$dir/tmp" "$@" &
    db_pid=$!
    track_pid "$db_pid"
    wait_until "MariaDB (see $dir/mysqld.log)" \
        mariadb-admin --no-defaults --socket="$db_sock" -u"$db_user" ping
    db_client=(mariadb --no-defaults --socket="$db_sock" -u"$db_user")
}

# create_app_database: the application database opsconsole_bench with deploy/schema.sql, and
# its user opsconsole@127.0.0.1 with a fresh password in app_password (after start_mariadb).
create_app_database() {
    app_password=$(openssl rand -hex 16)
    "${db_client[@]}" -e "CREATE DATABASE opsconsole_bench CHARACTER SET utf8mb4;
        CREATE USER 'opsconsole'@'127.0.0.1' IDENTIFIED BY '$app_password';
        GRANT ALL ON opsconsole_bench.* TO 'opsconsole'@'127.0.0.1';"
    "${db_client[@]}" opsconsole_bench <"$bench_root/deploy/schema.sql"
}

# server_yaml PORT TOKEN_KEY [LINE...]: prints the server section of a config in release
# mode, with each LINE ("key: value") added to it.
server_yaml() {
    local line
    echo "server:"
    echo "  port: $1"
    echo "  model: release"
    echo "  token-key: $2"
    for line in "${@:3}"; do echo "  $line"; done
}

# mysql_yaml MAX_IDLE MAX_OPEN: prints the mysql section of a config for opsconsole_bench on
# the MariaDB of start_mariadb, as the user of create_app_database.
mysql_yaml() {
    cat <<YAML
mysql:
  host: 127.0.0.1:$db_port
  config: charset=utf8mb4&parseTime=true&loc=Local
  db-name: opsconsole_bench
  username: opsconsole
  password: $app_password
  max-idle-conns: $1
  max-open-conns: $2
YAML
}

# start_server DIR CONFIG [COMMAND...]: runs COMMAND (default: the build's opsconsole) with
# "-e CONFIG" in the working directory DIR, output to $work/server.out and $work/server.err,
# and waits until the port of the config's server section answers HTTP. Sets server_pid.
start_server() {
    local dir=$1 config=$2 port
    shift 2
    local command=("$@")
    ((${#command[@]})) || command=("$(build_dir)/opsconsole")
    port=$(awk '$1 == "port:" { print $2; exit }' "$config")
    (cd "$dir" && exec "${command[@]}" -e "$config" >"$work/server.out" 2>"$work/server.err") &
    server_pid=$!
    track_pid "$server_pid"
    wait_for_http "http://127.0.0.1:$port/"
}

# signed_token KEY ID USERNAME: prints an access token for account ID signed with the token key
# KEY (HS256), valid for an hour.
signed_token() {
    python3 - "$@" <<'PY'
import base64, hashlib, hmac, json, sys, time
enc = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
compact = lambda o: json.dumps(o, separators=(",", ":")).encode()
head = enc(compact({"alg": "HS256", "typ": "JWT"})) + "." + \
    enc(compact({"exp": int(time.time()) + 3600, "id": int(sys.argv[2]), "username": sys.argv[3]}))
sig = hmac.new(sys.argv[1].encode(), head.encode(), hashlib.sha256).digest()
print(head + "." + enc(sig))
PY
}

# start_db_console_server: starts the build's server in $work on a free port ($port) with a
# fresh token key ($token_key), a pool of 2 idle and 10 open connections to the application
# database, and puts a token for account 1 in $token. Sets server_pid as start_server does.
start_db_console_server() {
    port=$(free_port)
    token_key=$(openssl rand -hex 32)
    {
        server_yaml "$port" "$token_key"
        mysql_yaml 2 10
    } >"$work/config.yml"
    start_server "$work" "$work/config.yml"
    # shellcheck disable=SC2034  # read by the script that sourced this file
    token=$(signed_token "$token_key" 1 bench)
}

# login_answer PORT USERNAME PASSWORD: prints the server's answer to POST /api/accounts/login.
login_answer() {
    curl -s -X POST -H 'Content-Type: application/json' \
        -d "{\"username\":\"$2\",\"password\":\"$3\"}" "http://127.0.0.1:$1/api/accounts/login"
}

# login_token PORT USERNAME PASSWORD: prints the access token of a login; fails when refused.
login_token() {
    local answer
    answer=$(login_answer "$@")
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["token"])' "$answer" 2>/dev/null ||
        fail "login of $2 refused: $answer"
}
