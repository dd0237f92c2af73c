#!/bin/bash
# Runs a command inside a private session bus with a throw-away gnome-keyring unlocked by a test
# password, so Secret Service calls never reach the user's own keyring.
#
# When that session cannot be set up the command still runs, without any session bus and with
# VANTOR_KEYRING_UNAVAILABLE set to the reason, so tests skip and print why instead of passing.
# Inside the session VANTOR_PRIVATE_KEYRING=1 is set.
#   run-with-keyring.sh build/debug/tests/platform/keyring/vantor_tests_keyring
set -u
if (($# == 0)); then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/vantor-keyring.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No road back to the user's own session: no bus address, no display to autolaunch one from.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY VANTOR_PRIVATE_KEYRING VANTOR_KEYRING_UNAVAILABLE

without_keyring() {
  echo "run-with-keyring: $1; running without a keyring" >&2
  VANTOR_KEYRING_UNAVAILABLE="$1" "${@:2}"
}

for tool in dbus-run-session dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    without_keyring "$tool is not installed (apt: dbus, dbus-x11, gnome-keyring)" "$@"
    exit $?
  fi
done

dbus-run-session -- bash -c '
  if ! out=$(printf %s vantor-test-password | gnome-keyring-daemon --unlock --components=secrets 2>&1); then
    echo "run-with-keyring: gnome-keyring-daemon did not start: $out" >&2
    VANTOR_KEYRING_UNAVAILABLE="gnome-keyring-daemon did not start: $out" exec "$@"
  fi
  if command -v dbus-send >/dev/null 2>&1; then
    owned=""
    for _ in $(seq 50); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
        owned=1
        break
      fi
      sleep 0.1
    done
    if [ -z "$owned" ]; then
      echo "run-with-keyring: the keyring never took org.freedesktop.secrets" >&2
      VANTOR_KEYRING_UNAVAILABLE="the keyring never took org.freedesktop.secrets" exec "$@"
    fi
  fi
  VANTOR_PRIVATE_KEYRING=1 exec "$@"' run-with-keyring "$@"
