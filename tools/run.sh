#!/usr/bin/env bash
# Set up, build and start Drahtwacht.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
build_tree "$root_dir/build"
exec "$root_dir/build/drahtwacht" "$@"
