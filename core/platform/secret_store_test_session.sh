#!/usr/bin/env bash
# Runs a command against a real Secret Service without touching the user's own keyring:
# gnome-keyring inside a private D-Bus session (dbus-run-session), with a throwaway keyring under a
# temporary HOME and XDG folders that are removed afterwards.
#   secret_store_test_session.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z ${TANDOR_PRIVATE_KEYRING:-} ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch"/{home,data,config,cache,run}
  chmod 700 "$scratch/run"
  status=0
  env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
    HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" TANDOR_PRIVATE_KEYRING=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus: create and unlock the throwaway "login" keyring, which becomes the default.
printf 'throwaway-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon_pid=$!
trap 'kill "$daemon_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
"$@"
