#!/bin/sh
# System information of this machine as plain text: host, kernel, OS release, uptime, CPU,
# memory and disks. Run whole by the login shell of the SSH user; POSIX sh.

os_release() {
    if [ -r /etc/os-release ]; then
        sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"'
    elif [ -r /etc/redhat-release ]; then
        cat /etc/redhat-release
    else
        uname -o 2>/dev/null || uname -s
    fi
}

echo "Hostname : $(uname -n)"
echo "Kernel   : $(uname -srm)"
echo "OS       : $(os_release)"
echo "Uptime   : $(uptime 2>/dev/null || cat /proc/uptime)"
echo "CPU      : $(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)"
echo "CPU cores: $(grep -c '^processor' /proc/cpuinfo 2>/dev/null)"
echo
echo "Memory:"
free -h 2>/dev/null || grep -E '^(MemTotal|MemFree|MemAvailable|SwapTotal|SwapFree):' /proc/meminfo
echo
echo "Disks:"
df -h -x tmpfs -x devtmpfs -x overlay 2>/dev/null || df -h 2>/dev/null
exit 0
