#!/bin/sh
# The real-edge tests' supernode: n3n's native Linux supernode, run beside Wine
# on [::ffff:127.0.0.1]:PORT (an edge under Wine sends to 127.0.0.1:PORT; a
# supernode bound to 127.0.0.1 itself could not answer it). CTest starts it before
# those tests and stops it after them, by the pid it recorded.
#   real-supernode.sh start SUPERNODE PORT FOLDER
#   real-supernode.sh stop FOLDER
set -eu

fail() {
  echo "real-supernode.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  start)
    supernode="$2"
    port="$3"
    folder="$4"
    mkdir -p "$folder" || fail "cannot create $folder"
    # No management API: nothing of the supernode's is needed, and its port
    # could collide with another run's.
    "$supernode" start velkarn-test -O "connection.bind=[::ffff:127.0.0.1]:$port" -O management.port=0 \
      </dev/null >"$folder/supernode.log" 2>&1 &
    echo $! >"$folder/supernode.pid"
    hex_port=$(printf '%04X' "$port")
    waited=0
    until grep -q ":$hex_port " /proc/net/udp6 2>/dev/null; do
      kill -0 "$(cat "$folder/supernode.pid")" 2>/dev/null ||
        { cat "$folder/supernode.log" >&2; fail "the supernode ended at its start"; }
      [ "$waited" -lt 100 ] || fail "the supernode did not bind UDP port $port within 10 s"
      sleep 0.1
      waited=$((waited + 1))
    done
    echo "real-supernode.sh: supernode $(cat "$folder/supernode.pid") listens on [::ffff:127.0.0.1]:$port"
    ;;
  stop)
    folder="$2"
    [ -f "$folder/supernode.pid" ] || exit 0
    pid=$(cat "$folder/supernode.pid")
    rm -f "$folder/supernode.pid"
    kill "$pid" 2>/dev/null || exit 0
    waited=0
    while kill -0 "$pid" 2>/dev/null; do
      [ "$waited" -lt 50 ] || { kill -9 "$pid" 2>/dev/null || :; break; }
      sleep 0.1
      waited=$((waited + 1))
    done
    ;;
  *) fail "usage: real-supernode.sh start SUPERNODE PORT FOLDER | stop FOLDER" ;;
esac
