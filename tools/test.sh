#!/usr/bin/env bash
# Set up, build and run every test: once as a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build_tree "$root_dir/build"
(cd "$root_dir/build" && ctest --output-on-failure --timeout 600)

build_tree "$root_dir/build-asan" -DDRAHTWACHT_SANITIZE=ON
(cd "$root_dir/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure --timeout 900)
