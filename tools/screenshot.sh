#!/usr/bin/env bash
# Makes docs/fenster.png (or the file named): the main window with its frame,
# as it looks after a short outage. The program runs under Xvfb and openbox,
# with a home, settings and log of its own in a temporary folder, watching
# /mnt/server/LEITPRUF.TXT on a tmpfs in a mount namespace of its own (where
# the machine allows one; elsewhere a folder of the temporary one). Every
# 2000 ms a write test; after 5 tests the folder is taken away for 3 tests,
# then put back, and the picture is taken once the flash has gone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${run_packages[@]}" xvfb xauth openbox xdotool

out=$(realpath -m "${1:-$root_dir/docs/fenster.png}")
build=$root_dir/build
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAHTWACHT_WERROR=ON \
    -DBUILD_TESTING=OFF -DDRAHTWACHT_BENCH=OFF >/dev/null
cmake --build "$build" --target drahtwacht grab_window

tmp=$(mktemp -d)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap finish EXIT

# A display number that is free, as the X server itself finds it.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log" >&2; echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$tmp/display")
HOME=$tmp/home openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)

mkdir -p "$tmp/home" "$tmp/config/Drahtwacht" "$tmp/state" "$tmp/cache" "$tmp/xdg" "$tmp/mnt"
mkdir -m 700 "$tmp/runtime"

# The scene, run where /mnt/server is the share: the program, the outage, the picture.
scene() {
  local mnt=$1 program=$2 grab=$3 out=$4 tmp=$5
  printf '[konfig]\nPfad=%s/server/LEITPRUF.TXT\n' "$mnt" >"$tmp/config/Drahtwacht/Drahtwacht.conf"
  mkdir -p "$mnt/server"
  local lang=C.UTF-8
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && lang=de_DE.UTF-8
  env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$tmp/home" LANG=$lang \
    XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/xdg" XDG_STATE_HOME="$tmp/state" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" PULSE_SERVER="unix:$tmp/no-sound" \
    QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion \
    "$program" --start --ohne-benachrichtigung --ohne-systemprotokoll >"$tmp/program.log" 2>&1 &
  local program_pid=$!
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Drahtwacht$' | head -n 1) || true
  if [ -z "$window" ]; then
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" || true
    cat "$tmp/program.log" >&2
    echo "screenshot: the window did not show" >&2
    return 1
  fi
  sleep 9
  mv "$mnt/server" "$mnt/weg"
  sleep 6
  mv "$mnt/weg" "$mnt/server"
  sleep 5
  local status=0
  XDG_RUNTIME_DIR="$tmp/runtime" "$grab" "$window" "$out" || status=$?
  kill -TERM "$program_pid"
  wait "$program_pid" || true
  return $status
}

args=("$build/drahtwacht" "$build/tools/grab_window" "$out" "$tmp")
mkdir -p "$(dirname "$out")"
# A tmpfs on /mnt seen by the program alone: as root a mount namespace, else
# one inside a user namespace of its own.
namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
if "${namespace[@]}" true 2>/dev/null; then
  "${namespace[@]}" bash -c "set -euo pipefail; $(declare -f scene); mount -t tmpfs -o size=1m server /mnt && scene /mnt \"\$@\"" \
    scene "${args[@]}"
else
  echo "screenshot: no mount namespace here; the share is a folder in $tmp" >&2
  scene "$tmp/mnt" "${args[@]}"
fi
echo "screenshot: wrote $out"
