# shellcheck shell=bash
# Shared pieces of the package tests (as root, after bench/lib.sh and its make_work_dir);
# sourced, not run.
# shellcheck disable=SC2154 # work, db_client and db_port come from bench/lib.sh

# install_deb DEB [APT_OPTION...]: installs DEB (or upgrades to it) with apt-get, quietly.
install_deb() {
    local deb=$1
    shift
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" "$deb" \
        >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $deb failed"; }
}

# package_database: a private MariaDB (start_mariadb in $work/db) with an empty database
# opsconsole and its user; the package's configuration pointed at it and at a free port.
# Sets port.
package_database() {
    start_mariadb "$work/db"
    local app_password
    app_password=$(openssl rand -hex 16)
    "${db_client[@]}" -e "CREATE DATABASE opsconsole CHARACTER SET utf8mb4;
        CREATE USER 'opsconsole'@'127.0.0.1' IDENTIFIED BY '$app_password';
        GRANT ALL ON opsconsole.* TO 'opsconsole'@'127.0.0.1';"
    port=$(free_port)
    sed -i -e "s/^  port: 8080$/  port: $port/" -e "s/^  host: 127.0.0.1:3306$/  host: 127.0.0.1:$db_port/" \
        -e "s/^  password: change-me$/  password: $app_password/" /etc/opsconsole/config.yml
}

# add_account USERNAME PASSWORD [ROLE]: a row of t_account (with the role, when given).
add_account() {
    local hash
    hash=$(printf '%s' "$2" | /usr/bin/opsconsole-passwd)
    "${db_client[@]}" opsconsole -e "INSERT INTO t_account (create_time, username, password, status)
        VALUES (NOW(), '$1', '$hash', 1)"
    [[ -z "${3:-}" ]] || "${db_client[@]}" opsconsole -e "INSERT INTO t_role (name, account_id)
        SELECT '$3', id FROM t_account WHERE username = '$1'"
}

# start_unit: runs the command line of opsconsole.service as its user in its working directory,
# output to $work/server.out and $work/server.err, and waits until it answers HTTP on $port.
# Sets server_pid. Fails when the server ends first, unless because another process took the
# port since free_port chose it: then again on a new port.
start_unit() {
    local exec_start workdir attempt
    exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/opsconsole.service)
    workdir=$(sed -n 's/^WorkingDirectory=//p' /lib/systemd/system/opsconsole.service)
    for attempt in 1 2 3; do
        # shellcheck disable=SC2086 # ExecStart is a command line, split as systemd splits it
        (cd "$workdir" && exec setpriv --reuid=opsconsole --regid=opsconsole --init-groups -- \
            $exec_start >"$work/server.out" 2>"$work/server.err") &
        server_pid=$!
        track_pid "$server_pid"
        for _ in $(seq 1 200); do
            curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        if ! kill -0 "$server_pid" 2>/dev/null && grep -q 'bind: Address already in use' "$work/server.err" &&
            ((attempt < 3)); then
            local taken=$port
            port=$(free_port)
            sed -i "s/^  port: $taken$/  port: $port/" /etc/opsconsole/config.yml
            continue
        fi
        cat "$work/server.err"
        kill -0 "$server_pid" 2>/dev/null || fail "the server stopped at start"
        fail "the server did not answer"
    done
}

# stop_unit: the orderly stop systemd makes (SIGTERM), which must end with status 0.
stop_unit() {
    kill -TERM "$server_pid"
    local status=0
    wait "$server_pid" || status=$?
    ((status == 0)) || { cat "$work/server.err"; fail "the server's stop ended with status $status"; }
}
