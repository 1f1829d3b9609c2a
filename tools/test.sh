#!/usr/bin/env bash
# Install what building and testing need, build, and run every test: once as a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${run_packages[@]}" "${test_packages[@]}"
generate_test_locale

build_tree "$root_dir/build" -DBUILD_TESTING=ON -DDRAHTWACHT_BENCH=ON
(cd "$root_dir/build" && ctest --output-on-failure --timeout 600)

build_tree "$root_dir/build-asan" -DDRAHTWACHT_SANITIZE=ON
(cd "$root_dir/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions="$root_dir/tests/lsan.supp" \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure --timeout 900)
