#!/usr/bin/env bash
# Installs a Drahtwacht package with apt, checks that the program answers,
# removes the package again and checks that every file it installed is gone.
#   tools/check-package.sh drahtwacht_1.0-1_amd64.deb
# Meant for a fresh machine, for instance a root made by fresh-machine.sh.
set -euo pipefail
deb=$(realpath "${1:?usage: check-package.sh PACKAGE.deb}")
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" </dev/null >/dev/null
echo "check-package: installed: $(dpkg-query -W -f='${Package} ${Version}' drahtwacht)"
echo "check-package: drahtwacht --version: $(drahtwacht --version)"
mapfile -t files < <(dpkg-query -L drahtwacht | while read -r f; do [ -f "$f" ] && echo "$f"; done)
echo "check-package: ${#files[@]} files: ${files[*]}"

as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq drahtwacht </dev/null >/dev/null
left=()
for f in "${files[@]}"; do
  [ ! -e "$f" ] || left+=("$f")
done
if [ ${#left[@]} -gt 0 ]; then
  echo "check-package: left behind after removal: ${left[*]}" >&2
  exit 1
fi
echo "check-package: removed, no file left behind"
