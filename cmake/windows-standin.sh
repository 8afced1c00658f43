#!/usr/bin/env bash
# Starts (start) or stops (stop) the Linux stand-in gateway for the Windows tests under Wine:
#   windows-standin.sh start|stop DIR [PROGRAM]
# It listens on a free loopback port; DIR/origin holds its origin and DIR/pid its process.
set -euo pipefail
dir=$2
mkdir -p "$dir"
case $1 in
  start)
    program=$3
    if [[ ! -x $program ]]; then
      echo "the Linux stand-in $program is missing: build the Linux preset first" >&2
      exit 1
    fi
    if [[ -f $dir/pid ]]; then kill "$(<"$dir/pid")" 2>/dev/null || true; fi
    rm -f "$dir/origin" "$dir/out"
    setsid "$program" --port 0 >"$dir/out" 2>"$dir/log" </dev/null &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      line=$(head -1 "$dir/out" 2>/dev/null || true)
      if [[ $line == "listening on "* ]]; then
        echo "${line#listening on }" >"$dir/origin"
        exit 0
      fi
      sleep 0.1
    done
    echo "the stand-in did not start (log: $dir/log)" >&2
    exit 1
    ;;
  stop)
    if [[ -f $dir/pid ]]; then kill "$(<"$dir/pid")" 2>/dev/null || true; fi
    rm -f "$dir/pid" "$dir/origin"
    ;;
esac
