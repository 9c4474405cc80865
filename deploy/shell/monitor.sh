#!/bin/sh
# Prints exactly one line "cpuRate:<n>%,memRate:<n>%,sysLoad:<text>": CPU use over one second
# and memory use in percent, and the 1, 5 and 15 minute load averages.
# Run whole by the login shell of the SSH user; POSIX sh, reads /proc only.

cpu_sample() {
    # total and idle (idle + iowait) jiffies of all CPUs
    awk '/^cpu / { print $2+$3+$4+$5+$6+$7+$8+$9, $5+$6; exit }' /proc/stat
}

first=$(cpu_sample)
sleep 1
second=$(cpu_sample)

cpu=$(echo "$first $second" | awk '{
    total = $3 - $1; idle = $4 - $2
    if (total > 0) printf "%.1f", (total - idle) * 100 / total; else printf "0.0"
}')

mem=$(awk '
    /^MemTotal:/ { total = $2 } /^MemAvailable:/ { avail = $2; have = 1 }
    /^MemFree:/ { free = $2 } /^Buffers:/ { buffers = $2 } /^Cached:/ { cached = $2 }
    END {
        if (!have) avail = free + buffers + cached
        if (total > 0) printf "%.1f", (total - avail) * 100 / total; else printf "0.0"
    }' /proc/meminfo)

load=$(awk '{ printf "%s,%s,%s", $1, $2, $3 }' /proc/loadavg)

printf 'cpuRate:%s%%,memRate:%s%%,sysLoad:%s\n' "$cpu" "$mem" "$load"
