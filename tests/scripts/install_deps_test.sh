#!/usr/bin/env bash
# Control flow of scripts/install-deps with stand-in apt-get, dpkg-query, id and sudo on PATH
# and a policy-rc.d file in a temporary directory: exit status and what each run leaves behind.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stubs=$work/bin
mkdir -p "$stubs"
# dpkg-query: every package is installed but those named in STUB_MISSING.
cat > "$stubs/dpkg-query" <<'SH'
#!/bin/sh
for p; do :; done
case " $STUB_MISSING " in *" $p "*) printf 'not-installed' ;; *) printf 'installed' ;; esac
SH
# apt-get: records each call and whether the policy file was in place; "install" fails with
# status 100 when STUB_APT_FAILS is 1.
cat > "$stubs/apt-get" <<'SH'
#!/bin/sh
[ -e "$OPSCONSOLE_POLICY_RC_D" ] && p=policy || p=no-policy
echo "$1 $p" >> "$STUB_LOG"
[ "$1" = install ] && [ "$STUB_APT_FAILS" = 1 ] && exit 100
exit 0
SH
cat > "$stubs/id" <<'SH'
#!/bin/sh
echo "$STUB_UID"
SH
# sudo: runs the command when STUB_SUDO is 1, refuses otherwise.
cat > "$stubs/sudo" <<'SH'
#!/bin/sh
[ "$STUB_SUDO" = 1 ] || exit 1
[ "$1" = -n ] && shift
echo "sudo $1" >> "$STUB_LOG"
exec "$@"
SH
chmod +x "$stubs"/*

# name | missing packages | policy file before (yes/no) | uid | sudo works | install fails |
# want: exit status | policy file after (kept/none/removed) | apt-get calls (";"-joined)
cases=(
    "nothing missing|||0|0|0|0|none|"
    "missing, policy file exists|git|yes|0|0|0|0|kept|update policy;install policy"
    "missing, no policy file|git cmake|no|0|0|0|0|removed|update policy;install policy"
    "installation fails|git|no|0|0|1|100|removed|update policy;install policy"
    "installation fails, policy file exists|git|yes|0|0|1|100|kept|update policy;install policy"
    "not root, sudo|git|no|1000|1|0|0|removed|update policy;install policy"
    "not root, no sudo|git|no|1000|0|0|1|none|"
)

failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r name missing before uid sudo fails want_status want_policy want_calls <<<"$row"
    dir=$work/case
    rm -rf "$dir"
    mkdir -p "$dir"
    policy=$dir/policy-rc.d
    [[ $before == yes ]] && printf 'ours\n' > "$policy"
    : > "$dir/log"

    PATH="$stubs:/usr/bin:/bin" STUB_MISSING="$missing" STUB_UID="$uid" STUB_SUDO="$sudo" \
        STUB_APT_FAILS="$fails" STUB_LOG="$dir/log" OPSCONSOLE_POLICY_RC_D="$policy" \
        bash "$script" >"$dir/out" 2>&1
    status=$?

    if [[ -e $policy ]]; then
        [[ $(cat "$policy") == ours ]] && got_policy=kept || got_policy=left-behind
    elif [[ $before == yes ]]; then
        got_policy=deleted-ours
    elif grep -q policy "$dir/log" && ! grep -q no-policy "$dir/log"; then
        got_policy=removed
    else
        got_policy=none
    fi
    got_calls=$(grep -v '^sudo' "$dir/log" | paste -sd';')

    if [[ $status != "$want_status" || $got_policy != "$want_policy" ||
          $got_calls != "$want_calls" ]]; then
        echo "FAIL $name: exit $status (want $want_status), policy file $got_policy" \
             "(want $want_policy), apt-get '$got_calls' (want '$want_calls')"
        sed 's/^/    /' "$dir/out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
exit $((failures > 0))
