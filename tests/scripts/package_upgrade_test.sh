#!/usr/bin/env bash
# An upgrade of the Debian package on this machine (as root): an older release (build/'s
# libraries linked with an older version and without the newest migrations, the target
# older_release) installed, migrated, started and given an account and a machine, then the
# package of build/ installed over it while it runs. The configuration file stays as it was and
# the data stays. The restart that postinst leaves to systemd (try-restart: only what ran) is
# made here, since this machine runs no systemd: the old process is stopped and the unit's
# command line started again; what the maintainer scripts ask of systemd is checked with
# stand-ins for systemctl and deb-systemd-invoke. With server.migrate-on-start: false the new server refuses with
# "run opsconsole-migrate up" until opsconsole-migrate up mends it; then, after a way back
# (opsconsole-migrate down, the older package again), with migrate-on-start: true it migrates
# by itself. Skipped when opsconsole is installed already or not root.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [[ $(id -u) -ne 0 ]]; then echo "package upgrade test: skipped (not root)"; exit 0; fi
if dpkg-query -W -f='${db:Status-Status}' opsconsole 2>/dev/null | grep -q installed; then
    echo "package upgrade test: skipped (opsconsole is installed on this machine)"; exit 0
fi
source "$root/bench/lib.sh"
source "$root/tests/scripts/package_lib.sh"
make_work_dir opsconsole-upgrade-test
purge() { apt-get purge -y -qq opsconsole >/dev/null 2>&1 || true; }
at_exit purge

build=${OPSCONSOLE_PACKAGE_BUILD:-build}
cmake --build "$build" --target older_release >"$work/older_release.log" 2>&1 ||
    { tail -40 "$work/older_release.log"; fail "building the older release failed"; }
OPSCONSOLE_PACKAGE_BUILD=$build scripts/package >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; fail "scripts/package failed"; }
OPSCONSOLE_PACKAGE_BUILD=$build/older_release OPSCONSOLE_PACKAGE_SKIP_WEB=1 scripts/package \
    >"$work/package-older.log" 2>&1 || { cat "$work/package-older.log"; fail "scripts/package of the older release failed"; }
new_version=$(tr -d ' \n' < VERSION)
old_version=$("$build/older_release/opsconsole" --version | sed -n 's/^opsconsole //p')
new_deb=$root/build-package/opsconsole_${new_version}_amd64.deb
old_deb=$root/build-package/opsconsole_${old_version}_amd64.deb
[[ -f "$new_deb" && -f "$old_deb" ]] || fail "no $new_deb or $old_deb"
dpkg --compare-versions "$old_version" lt "$new_version" || fail "$old_version is not older than $new_version"

config=/etc/opsconsole/config.yml
migrate=(/usr/bin/opsconsole-migrate -e "$config")
# set_migrate_on_start true|false: the setting in the package's configuration.
set_migrate_on_start() {
    sed -i "s/^  migrate-on-start: .*$/  migrate-on-start: $1/" "$config"
    grep -q "^  migrate-on-start: $1$" "$config" || fail "no server.migrate-on-start in $config"
}
pending() { "${migrate[@]}" status | grep -c '  pending$' || true; }
# upgrade: the new package over the running older server, which keeps running meanwhile (the
# package stops nothing on an upgrade); the configuration file untouched, then the old
# process stopped as try-restart would.
upgrade() {
    local before
    before=$(sha256sum "$config")
    install_deb "$new_deb"
    [[ "$(sha256sum "$config")" == "$before" ]] || fail "the upgrade changed $config"
    [[ "$(/usr/bin/opsconsole --version)" == "opsconsole $new_version" ]] || fail "--version after the upgrade: $(/usr/bin/opsconsole --version)"
    kill -0 "$server_pid" 2>/dev/null || fail "the running server ended during the upgrade"
    stop_unit
}
# data_kept: the account logs in to the new server, which serves the machine made before.
data_kept() {
    grep -q "\[opsconsole:$new_version\]- Listening" "$work/server.err" || fail "not the new release: $(head -3 "$work/server.err")"
    local token
    token=$(login_token "$port" keeper upgrade-Test-pw1)
    curl -s -H "Authorization: $token" "http://127.0.0.1:$port/api/admin/machines/$machine_id" |
        grep -q '"name":"kept-machine"' || fail "the machine made before the upgrade is gone"
}

# under_systemd SCRIPT ARG...: runs a maintainer script of the installed package as on a machine
# that runs systemd (which this one does not): in a mount namespace of its own where
# /run/systemd/system exists, with systemctl and deb-systemd-invoke standing in on PATH; prints
# the calls it made to them, one a line.
under_systemd() {
    local stubs=$work/systemd-stand-ins tool
    mkdir -p "$stubs"
    : >"$work/systemd-calls"
    for tool in systemctl deb-systemd-invoke; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/systemd-calls" >"$stubs/$tool"
        chmod +x "$stubs/$tool"
    done
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private sh -c '
        if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; else mount -t tmpfs tmpfs /run; fi
        mkdir -p /run/systemd/system && stubs=$1 && shift && PATH="$stubs:$PATH" exec "$@"' \
        sh "$stubs" "$@" >/dev/null || fail "$* failed as under systemd"
    cat "$work/systemd-calls"
}
# The maintainer scripts' part where systemd runs: an upgrade restarts the instances that ran
# (try-restart leaves stopped ones stopped), a first install restarts none, a removal stops
# them all; opsconsole@NAME stands for each /etc/opsconsole/NAME.yml.
check_systemd_handling() {
    local info=/var/lib/dpkg/info want calls
    touch /etc/opsconsole/second.yml
    local cases=(
        "postinst configure $old_version|systemctl --system daemon-reload;deb-systemd-invoke try-restart opsconsole.service opsconsole@second.service"
        "postinst configure|systemctl --system daemon-reload"
        "prerm upgrade $new_version|"
        "prerm remove|deb-systemd-invoke stop opsconsole.service opsconsole@second.service"
    )
    for case in "${cases[@]}"; do
        read -r -a script <<<"${case%%|*}"
        want=${case#*|}
        calls=$(under_systemd "$info/opsconsole.${script[0]}" "${script[@]:1}" | paste -sd ';')
        [[ "$calls" == "$want" ]] || fail "${case%%|*} under systemd called '$calls', not '$want'"
    done
    rm /etc/opsconsole/second.yml
}

# The older release, installed and migrated, serving; its data made through it.
install_deb "$old_deb"
[[ "$(/usr/bin/opsconsole --version)" == "opsconsole $old_version" ]] || fail "--version: $(/usr/bin/opsconsole --version)"
package_database
set_migrate_on_start false
"${migrate[@]}" up >"$work/migrate.log" || { cat "$work/migrate.log"; fail "opsconsole-migrate up of the older release failed"; }
add_account keeper upgrade-Test-pw1 admin
start_unit
token=$(login_token "$port" keeper upgrade-Test-pw1)
answer=$(curl -s -X POST -H "Authorization: $token" -H 'Content-Type: application/json' \
    -d '{"name":"kept-machine","ip":"127.0.0.1","port":22,"username":"ops","password":"machine-pw"}' \
    "http://127.0.0.1:$port/api/admin/machines")
machine_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["id"])' "$answer" 2>/dev/null) ||
    fail "the older release made no machine: $answer"

# Without migrate-on-start: refused until opsconsole-migrate up.
upgrade
check_systemd_handling
new_migrations=$(pending)
((new_migrations > 0)) || fail "the new release brings no migrations to apply"
status=0
(cd /var/lib/opsconsole && setpriv --reuid=opsconsole --regid=opsconsole --init-groups -- \
    /usr/bin/opsconsole -e "$config" >"$work/server.out" 2>"$work/refused.err") || status=$?
((status != 0)) || fail "the new server started on the older schema"
grep -q 'run opsconsole-migrate up' "$work/refused.err" || fail "refused without the remedy: $(cat "$work/refused.err")"
"${migrate[@]}" up >"$work/migrate.log" || { cat "$work/migrate.log"; fail "opsconsole-migrate up failed"; }
[[ "$(pending)" == 0 ]] || fail "migrations left pending after up"
start_unit
data_kept
stop_unit

# Back to the older release (its schema again), then with migrate-on-start the upgrade's
# restart migrates by itself.
"${migrate[@]}" down "$new_migrations" >"$work/migrate.log" || { cat "$work/migrate.log"; fail "opsconsole-migrate down failed"; }
install_deb "$old_deb" --allow-downgrades
set_migrate_on_start true
start_unit
upgrade
start_unit
grep -q 'schema migration: ' "$work/server.err" || fail "the server did not say it migrated: $(head -5 "$work/server.err")"
[[ "$(pending)" == 0 ]] || fail "migrations left pending after the start"
data_kept
stop_unit
echo "package upgrade test: $old_version to $new_version keeps the configuration and data, refuses until migrated or migrates by itself"
