#!/usr/bin/env bash
# Build the Debian package build-package/drahtwacht_1.0-1_<arch>.deb for the
# Debian release this runs on. Installs what building needs, and dpkg-dev.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${run_packages[@]}" dpkg-dev file
build_tree "$root_dir/build-package" -DBUILD_TESTING=OFF -DDRAHTWACHT_BENCH=OFF
(cd "$root_dir/build-package" && cpack -G DEB)
ls "$root_dir"/build-package/drahtwacht_*.deb
