#!/usr/bin/env bash
# The Debian package on this machine (as root): built from build/'s programs, installed with
# apt, the unit's command line run as the package's user against a private MariaDB, a login
# over HTTP, the orderly stop, then purge (keeping the data directory when asked). Skipped when
# opsconsole is installed already or not root (nothing of an operator's is touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [[ $(id -u) -ne 0 ]]; then echo "package test: skipped (not root)"; exit 0; fi
if dpkg-query -W -f='${db:Status-Status}' opsconsole 2>/dev/null | grep -q installed; then
    echo "package test: skipped (opsconsole is installed on this machine)"; exit 0
fi
source "$root/bench/lib.sh"
make_work_dir opsconsole-package-test
purge() { apt-get purge -y -qq opsconsole >/dev/null 2>&1 || true; }
at_exit purge

OPSCONSOLE_PACKAGE_BUILD=${OPSCONSOLE_PACKAGE_BUILD:-build} scripts/package >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; fail "scripts/package failed"; }
version=$(tr -d ' \n' < VERSION)
deb=$root/build-package/opsconsole_${version}_amd64.deb
[[ -f "$deb" ]] || fail "no $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install $deb failed"; }

# What the package made.
[[ "$(/usr/bin/opsconsole --version)" == "opsconsole $version" ]] || fail "--version: $(/usr/bin/opsconsole --version)"
for tool in opsconsole-passwd opsconsole-audit opsconsole-rekey opsconsole-migrate; do
    [[ -x /usr/bin/$tool ]] || fail "/usr/bin/$tool missing"
done
getent passwd opsconsole >/dev/null || fail "no system user opsconsole"
[[ "$(stat -c '%a %U:%G' /etc/opsconsole/config.yml)" == "640 root:opsconsole" ]] ||
    fail "config.yml is $(stat -c '%a %U:%G' /etc/opsconsole/config.yml)"
[[ -f /usr/share/opsconsole/web/index.html && -d /usr/share/opsconsole/shell ]] || fail "page or probes missing"
[[ -f /lib/systemd/system/opsconsole.service && -f /lib/systemd/system/opsconsole@.service ]] || fail "units missing"
grep -q '^  token-key: [0-9a-f]\{64\}$' /etc/opsconsole/config.yml || fail "no generated token-key"

# A private MariaDB, an empty database and the package's configuration pointed at it.
start_mariadb "$work/db"
app_password=$(openssl rand -hex 16)
"${db_client[@]}" -e "CREATE DATABASE opsconsole CHARACTER SET utf8mb4;
    CREATE USER 'opsconsole'@'127.0.0.1' IDENTIFIED BY '$app_password';
    GRANT ALL ON opsconsole.* TO 'opsconsole'@'127.0.0.1';"
port=$(free_port)
sed -i -e "s/^  port: 8080$/  port: $port/" -e "s/^  host: 127.0.0.1:3306$/  host: 127.0.0.1:$db_port/" \
    -e "s/^  password: change-me$/  password: $app_password/" /etc/opsconsole/config.yml
/usr/bin/opsconsole-migrate -e /etc/opsconsole/config.yml up >"$work/migrate.log" ||
    { cat "$work/migrate.log"; fail "opsconsole-migrate up failed"; }
hash=$(printf '%s' 'package-Test-pw1' | /usr/bin/opsconsole-passwd)
"${db_client[@]}" opsconsole -e "INSERT INTO t_account (create_time, username, password, status)
    VALUES (NOW(), 'pkg', '$hash', 1)"

# The unit's command line, as its user in its working directory.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/opsconsole.service)
workdir=$(sed -n 's/^WorkingDirectory=//p' /lib/systemd/system/opsconsole.service)
(cd "$workdir" && exec setpriv --reuid=opsconsole --regid=opsconsole --init-groups -- $exec_start >"$work/server.out" 2>"$work/server.err") &
server_pid=$!
track_pid "$server_pid"
for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err"; fail "the server stopped at start"; }
    sleep 0.1
done
curl -s -o /dev/null "http://127.0.0.1:$port/" || { cat "$work/server.err"; fail "the server did not answer"; }
answer=$(login_answer "$port" pkg package-Test-pw1)
[[ "$answer" == *'"code":200'* && "$answer" == *'"token"'* ]] || { cat "$work/server.err"; fail "login: $answer"; }
curl -s "http://127.0.0.1:$port/" | grep -qi '<html' || fail "the page is not served"
grep -q "\[opsconsole:$version\]- Listening and serving HTTP on :$port" "$work/server.err" ||
    fail "start-up line without the version: $(head -5 "$work/server.err")"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server's stop ended with status $?"

# Purge keeping the data directory, as asked: nothing else of the package stays.
touch /var/lib/opsconsole/keep
apt-get purge -y -qq opsconsole >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
[[ -d /var/lib/opsconsole ]] || fail "the data directory went though asked to stay"
for gone in /etc/opsconsole /usr/bin/opsconsole /usr/share/opsconsole /lib/systemd/system/opsconsole.service; do
    [[ ! -e $gone ]] || fail "$gone is left after purge"
done
! getent passwd opsconsole >/dev/null || fail "the system user is left after purge"
rm -rf /var/lib/opsconsole
echo "package test: $deb installs, serves a login as its user, stops and purges"
