#!/usr/bin/env bash
# scripts/follow-ports on a configuration as scripts/run writes it: only the two port lines
# change, whatever else the file holds.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/follow-ports
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A generated file with a hand edit (redis) holding port lines of its own.
config() {
    cat <<YAML
app:
  name: opsconsole
server:
  port: $1
  token-key: 0123abcd
  static-file:
    - relative-path: /
      filepath: /x/index.html
redis:
  host: 127.0.0.1:6379
  port: 6379
mysql:
  host: $2
  password: secret
YAML
}

# name | DB_PORT | HTTP_PORT | server.port before | mysql.host before | want status | want
# server.port | want mysql.host
cases=(
    "both ports follow|4001|9001|8080|127.0.0.1:3999|0|9001|127.0.0.1:4001"
    "without HTTP_PORT the server port stays|4002||8081|127.0.0.1:3999|0|8081|127.0.0.1:4002"
    "a host edited by hand stays|4003|9003|8080|db.example:3306|0|9003|db.example:3306"
    "a bad port changes nothing|40x|9004|8080|127.0.0.1:3999|2|8080|127.0.0.1:3999"
)
failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r name db http port_before host_before want_status want_port want_host <<<"$row"
    config "$port_before" "$host_before" > "$work/config.yml"
    bash "$script" "$work/config.yml" "$db" "$http" 2>"$work/err"
    status=$?
    config "$want_port" "$want_host" > "$work/want.yml"
    if [[ $status != "$want_status" ]] || ! diff -u "$work/want.yml" "$work/config.yml" >"$work/diff"; then
        echo "FAIL $name: exit $status (want $want_status)"
        sed 's/^/    /' "$work/diff" "$work/err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
exit $((failures > 0))
