#!/usr/bin/env bash
# The Debian package on this machine (as root): built from build/'s programs, installed with
# apt, the unit's command line run as the package's user against a private MariaDB, a login
# over HTTP, Prometheus scraping it with the packaged example job and rules, the orderly stop,
# then purge (keeping the data directory when asked). Skipped when opsconsole is installed
# already or not root (nothing of an operator's is touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [[ $(id -u) -ne 0 ]]; then echo "package test: skipped (not root)"; exit 0; fi
if dpkg-query -W -f='${db:Status-Status}' opsconsole 2>/dev/null | grep -q installed; then
    echo "package test: skipped (opsconsole is installed on this machine)"; exit 0
fi
source "$root/bench/lib.sh"
source "$root/tests/scripts/package_lib.sh"
make_work_dir opsconsole-package-test
purge() { apt-get purge -y -qq opsconsole >/dev/null 2>&1 || true; }
at_exit purge

OPSCONSOLE_PACKAGE_BUILD=${OPSCONSOLE_PACKAGE_BUILD:-build} scripts/package >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; fail "scripts/package failed"; }
version=$(tr -d ' \n' < VERSION)
deb=$root/build-package/opsconsole_${version}_amd64.deb
[[ -f "$deb" ]] || fail "no $deb"
install_deb "$deb"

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
# Where the server writes as its user: the recordings and the operation log's spool.
for key in recordings oplog-spool; do
    path=$(sed -n "s/^  $key: //p" /etc/opsconsole/config.yml)
    [[ $key == recordings ]] || path=$(dirname "$path")
    if [[ -z "$path" ]] || ! setpriv --reuid=opsconsole --regid=opsconsole --init-groups -- test -w "$path"; then
        fail "server.$key ($path) is not writable for the package's user"
    fi
done
# The units as systemd reads them (an unknown key is only a warning there, so any word fails).
if command -v systemd-analyze >/dev/null; then
    verified=$(systemd-analyze verify /lib/systemd/system/opsconsole.service \
        /lib/systemd/system/opsconsole@.service 2>&1) || fail "systemd-analyze verify: $verified"
    [[ -z "$verified" ]] || fail "systemd-analyze verify: $verified"
fi

# A private MariaDB, an empty database and the package's configuration pointed at it.
package_database
/usr/bin/opsconsole-migrate -e /etc/opsconsole/config.yml up >"$work/migrate.log" ||
    { cat "$work/migrate.log"; fail "opsconsole-migrate up failed"; }
add_account pkg package-Test-pw1

start_unit
answer=$(login_answer "$port" pkg package-Test-pw1)
[[ "$answer" == *'"code":200'* && "$answer" == *'"token"'* ]] || { cat "$work/server.err"; fail "login: $answer"; }
curl -s "http://127.0.0.1:$port/" | grep -qi '<html' || fail "the page is not served"
grep -q "\[opsconsole:$version\]- Listening and serving HTTP on :$port" "$work/server.err" ||
    fail "start-up line without the version: $(head -5 "$work/server.err")"

# Prometheus with the packaged example scrape job, pointed at this instance, scrapes /metrics
# and evaluates the packaged alert rules.
examples=/usr/share/doc/opsconsole/examples
mkdir -p "$work/prometheus"
cp "$examples/opsconsole-rules.yml" "$work/prometheus/"
sed -e "s/'127.0.0.1:8080'/'127.0.0.1:$port'/" -e 's/^  scrape_interval: 15s$/  scrape_interval: 1s\n  evaluation_interval: 1s/' \
    "$examples/opsconsole-scrape.yml" >"$work/prometheus/prometheus.yml"
grep -q "127.0.0.1:$port" "$work/prometheus/prometheus.yml" || fail "the example scrape job names no target to point at"
prometheus_port=$(free_port)
prometheus --config.file="$work/prometheus/prometheus.yml" --storage.tsdb.path="$work/prometheus/data" \
    --web.listen-address="127.0.0.1:$prometheus_port" --log.level=warn >"$work/prometheus/log" 2>&1 &
track_pid $!
# query EXPR: the number of series Prometheus gives for EXPR now.
query() {
    curl -s "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1" |
        python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]["result"]))' 2>/dev/null
}
# rule_health: "NAME HEALTH" of every rule Prometheus loaded.
rule_health() {
    curl -s "http://127.0.0.1:$prometheus_port/api/v1/rules" | python3 -c '
import json, sys
for group in json.load(sys.stdin)["data"]["groups"]:
    for rule in group["rules"]:
        print(rule["name"], rule["health"])' 2>/dev/null
}
scraped() { [[ "$(query 'up{job="opsconsole"} == 1')" == 1 && "$(query 'opsconsole_http_requests_total{route="/api/accounts/login"}')" -ge 1 ]]; }
rules_evaluated() { [[ -n "$(rule_health)" ]] && ! rule_health | grep -qv ' ok$'; }
for _ in $(seq 1 300); do scraped && rules_evaluated && break; sleep 0.1; done
scraped || { cat "$work/prometheus/log"; fail "Prometheus did not scrape /metrics (up == 1, the login counted)"; }
rules_evaluated || { rule_health; cat "$work/prometheus/log"; fail "the alert rules are not all evaluated"; }
[[ "$(rule_health | wc -l)" == "$(grep -c '^      - alert:' "$examples/opsconsole-rules.yml")" ]] ||
    fail "Prometheus loaded $(rule_health | wc -l) rules"
stop_unit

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
