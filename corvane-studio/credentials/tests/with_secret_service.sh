#!/bin/sh
# Runs the keychain tests (argument 1: the test program) against a Secret
# Service of their own: a private D-Bus session with gnome-keyring-daemon and
# an unlocked keyring, under a fresh HOME and XDG_DATA_HOME that go afterwards.
set -eu
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime \
  dbus-run-session -- sh -c 'eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)"; exec "$0" --gtest_filter="Keychain*"' "$program"
