#!/bin/sh
# Runs the command under a private session bus with an unlocked keyring, in a
# home of its own, so that the user's own keyring and files are never touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
  printf %s keyring-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
