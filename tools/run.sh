#!/usr/bin/env bash
# Install what building and running need, build, and start Drahtwacht.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${run_packages[@]}"
build_tree "$root_dir/build" -DBUILD_TESTING=OFF -DDRAHTWACHT_BENCH=OFF
exec "$root_dir/build/drahtwacht" "$@"
