#!/usr/bin/env bash
# Installs what a fresh Debian 12 or 13 machine lacks for Drahtwacht and builds
# it. Sourced by run.sh (building and running) and test.sh (also the tests).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running the program need.
run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-wayland libgl-dev
  libgif-dev fonts-liberation
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop libxcb1-dev libsystemd-dev
)

# What the tests need besides: the parts of a desktop and a file server that
# they start themselves (the compositors of GNOME and KDE, a notification
# server, stand-ins for logind and NetworkManager on a system bus of their
# own), the German locale whose formats they check, and the
# tools that build and validate the Debian package.
test_packages=(
  locales libx11-dev dpkg-dev file appstream desktop-file-utils lintian man-db
  xvfb xauth x11-utils xdotool openbox weston
  mutter kwin-wayland kwin-style-breeze xwayland gnome-shell gjs
  plasma-workspace plasma-desktop qtwayland5
  dbus-daemon dbus-bin dunst libnotify-bin
  rsyslog systemd systemd-journal-remote bsdutils
  pulseaudio pulseaudio-utils
  openssh-server openssh-client sshfs fuse3 iproute2 e2fsprogs
  python3-dbusmock
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Links that enable services, system-wide and for every user.
service_links() {
  find /etc/systemd/system /etc/systemd/user -type l -path '*.wants/*' 2>/dev/null | sort || true
}

# install_packages PACKAGE... : installs those that are missing. No service is
# started while they install, and a service that the install enabled is
# disabled again: a test package must not leave, say, an SSH server listening.
install_packages() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # PipeWire's PulseAudio layer conflicts with pulseaudio: a desktop keeps its
  # sound server, and the sound tests say that they cannot run.
  if installed pipewire-pulse; then
    local kept=()
    for p in "${missing[@]}"; do
      [ "$p" = pulseaudio ] || kept+=("$p")
    done
    missing=("${kept[@]}")
    [ ${#missing[@]} -gt 0 ] || return 0
  fi
  echo "setup: installing ${missing[*]}"

  local before policy=/usr/sbin/policy-rc.d own_policy=
  before=$(service_links)
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Drahtwacht setup: no service starts while packages install.\nexit 101\n' | as_root tee "$policy" >/dev/null
    as_root chmod 755 "$policy"
    own_policy=yes
  fi
  local status=0
  # Another apt (an automatic update, a second install) is waited for, not failed on.
  local wait=(-o DPkg::Lock::Timeout=600)
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -qq || status=$?
  if [ $status -eq 0 ]; then
    # A configuration file already in place is kept without a question.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq --no-install-recommends \
      -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}" </dev/null || status=$?
  fi
  [ -z "$own_policy" ] || as_root rm -f "$policy"

  # Each unit once: one unit may be wanted from several places.
  local link unit scope
  local -A seen=()
  while read -r link; do
    [ -n "$link" ] || continue
    unit=$(basename "$link")
    case "$link" in
      /etc/systemd/user/*) scope=--global ;;
      *) scope= ;;
    esac
    if [ -z "${seen[$scope$unit]:-}" ]; then
      seen[$scope$unit]=1
      echo "setup: disabling $unit, which the install enabled"
      as_root systemctl $scope disable "$unit" >/dev/null 2>&1 || true
    fi
    [ ! -L "$link" ] || as_root rm -f "$link"
  done < <(comm -13 <(printf '%s\n' "$before") <(service_links))
  return $status
}

# The tests check German date, time and number formats.
generate_test_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "setup: generating de_DE.UTF-8"
    as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
  fi
}

# build_tree DIR [cmake options...]
build_tree() {
  local dir=$1; shift
  cmake -S "$root_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAHTWACHT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
