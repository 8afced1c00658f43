# shellcheck shell=bash
# A private desktop session for a machine without a display, sourced by scripts/run and
# tests/e2e/run: an X server, a tray host, a D-Bus session and a throwaway keyring that is unlocked
# from the start, so the program's first sign-in stores its tokens without a keyring prompt nobody
# could see. Each start function adds the processes it starts to `session_pids`; `session_stop`
# ends them, the last started first. They run in sessions of their own, so Ctrl+C in the terminal
# ends the program first and the session after it (not the X server under the running program).

session_pids=()

session_stop() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do kill "${session_pids[i]}" 2>/dev/null || true; done
  session_pids=()
}

# session_display WORK LOGS: Xvfb (1400x900) on a free display number, exported as DISPLAY.
session_display() {
  local work=$1 logs=$2
  setsid Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>>"$logs/xvfb.log" &
  session_pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { echo "session: Xvfb did not start (see $logs/xvfb.log)" >&2; return 1; }
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
}

# session_tray LOGS: a tray host in the display, so the program's tray icon has a place.
session_tray() {
  local logs=$1
  setsid trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >>"$logs/trayer.log" 2>&1 &
  session_pids+=($!)
}

# session_keyring WORK LOGS: a D-Bus session (exported as DBUS_SESSION_BUS_ADDRESS) with a keyring
# whose files and control socket live in WORK, unlocked with a throwaway password.
session_keyring() {
  local work=$1 logs=$2
  setsid dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/dbus" 2>>"$logs/dbus.log" &
  session_pids+=($!)
  for _ in $(seq 100); do [[ -s $work/dbus ]] && break; sleep 0.1; done
  [[ -s $work/dbus ]] || { echo "session: dbus-daemon did not start (see $logs/dbus.log)" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/dbus")
  export DBUS_SESSION_BUS_ADDRESS
  mkdir "$work/keyring-data" && mkdir -m 0700 "$work/keyring-runtime"
  # Its own data and runtime folders: the user's keyrings are neither read nor changed, and a keyring
  # daemon already running for the user is not asked instead.
  printf 'throwaway-session-password' |
    XDG_DATA_HOME=$work/keyring-data XDG_RUNTIME_DIR=$work/keyring-runtime \
      gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.env" 2>>"$logs/keyring.log"
  local pid
  pid=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$work/keyring.env")
  [[ -n $pid ]] && session_pids+=("$pid")
  return 0
}
