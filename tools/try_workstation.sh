#!/usr/bin/env bash
# Tries the workstation without a camera: starts the camera emulator on loopback and the workstation
# in a folder of its own whose settings point at it. Press Login (or Enter) in the window.
# With --correction the sensor correction window opens instead, on an emulated three-channel camera.
# With --chinese the window opens in the Chinese interface and the emulated camera announces itself
# to discovery (UDP port 37020 of 127.0.0.1).
# Usage: tools/try_workstation.sh BUILD_FOLDER [--correction] [--chinese]
set -euo pipefail
build=${1:?usage: try_workstation.sh BUILD_FOLDER [--correction] [--chinese]}
correction=0
chinese=0
for a in "${@:2}"; do
  case "$a" in
    --correction) correction=1 ;;
    --chinese) chinese=1 ;;
    *) echo "try: unknown option $a (usage: try_workstation.sh BUILD_FOLDER [--correction] [--chinese])" >&2; exit 2 ;;
  esac
done
trevasc_options=()
emulator_options=()
[ "$correction" = 1 ] && trevasc_options+=(--correction)
[ "$chinese" = 1 ] && trevasc_options+=(--chinese) && emulator_options+=(--discovery-port 37020)
bin="$build/bin"
for f in trevasc camera_emulator PointConfig.ini; do
  [ -e "$bin/$f" ] || { echo "try: $bin/$f is missing; build first (./run build)" >&2; exit 1; }
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/trevasc_try_XXXXXX")
emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$folder"
}
trap cleanup EXIT

# The workstation keeps its settings, guide points, pictures and logs beside itself: a copy of it
# in the folder keeps all of that out of the build.
cp "$bin/trevasc" "$bin/PointConfig.ini" "$folder/"
# Auto Correct of the correction window runs the stitching-test program beside the workstation.
[ "$correction" = 1 ] && [ -e "$bin/tessvane_full" ] && cp "$bin/tessvane_full" "$folder/"

if [ "$correction" = 1 ]; then
  # The correction window works on a three-channel camera of eight sensors.
  "$bin/camera_emulator" --port 0 --kind 3 ${emulator_options[@]+"${emulator_options[@]}"} >"$folder/emulator.txt" 2>&1 &
else
  # The emulated camera serves the synthetic rig with known mounting errors, so the fine tuning of
  # the "R&D Debug" page has a real job; rendering its four sensor pictures takes a few seconds.
  echo "starting the camera emulator (rendering the rig's sensor pictures)"
  "$bin/camera_emulator" --port 0 --rig-scene "$folder/rig" ${emulator_options[@]+"${emulator_options[@]}"} \
    >"$folder/emulator.txt" 2>&1 &
fi
emulator_pid=$!
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/^camera emulator listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$folder/emulator.txt")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "try: the camera emulator did not start:" >&2; cat "$folder/emulator.txt" >&2; exit 1; }

# Address, port, user, password, start channel, channel count, capture group.
printf '127.0.0.1\r\n%s\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n' "$port" >"$folder/Config.ini"
echo "camera emulator on 127.0.0.1:$port; the workstation runs in $folder (removed when it closes)"
cd "$folder"
XDG_CONFIG_HOME="$folder/config" ./trevasc ${trevasc_options[@]+"${trevasc_options[@]}"}
