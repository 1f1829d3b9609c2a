#!/usr/bin/env bash
# Install what building and testing need, build, and run every test: once as a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${run_packages[@]}" "${test_packages[@]}"
generate_test_locale

# ctest in a build tree, then every row that a suite skipped, with its reason:
# a suite passes when the rows that ran passed, so its skipped rows are said
# here, passed or failed, for each build. Then the processes the suites
# left running, which fail the build's run (see leftovers.sh).
run_ctest() {
  local tree=$1 status=0
  shift
  rm -rf "$tree/tests/skipped-rows"
  local before mark
  before=$(mktemp)
  mark="$(basename "$tree")-$$-$(date +%s%N)"
  "$root_dir/tools/leftovers.sh" before "$before"
  (cd "$tree" && DRAHTWACHT_SUITE_RUN=$mark "$@") || status=$?
  local lists=("$tree"/tests/skipped-rows/*.txt)
  echo
  if [ -e "${lists[0]}" ]; then
    echo "Skipped rows in $(basename "$tree")/ ($(cat "${lists[@]}" | wc -l)):"
    cat "${lists[@]}" | sed 's/^/  /'
  else
    echo "Skipped rows in $(basename "$tree")/: none"
  fi
  "$root_dir/tools/leftovers.sh" after "$before" "$mark" "$tree" || status=1
  rm -f "$before"
  return $status
}

# Both builds run whatever the first one found: a failure in one is no
# reason to leave the other untested.
failed=()
build_tree "$root_dir/build" -DBUILD_TESTING=ON -DDRAHTWACHT_BENCH=ON
run_ctest "$root_dir/build" ctest --output-on-failure --timeout 600 || failed+=(build)

build_tree "$root_dir/build-asan" -DDRAHTWACHT_SANITIZE=ON
run_ctest "$root_dir/build-asan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions="$root_dir/tests/lsan.supp" \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure --timeout 900 || failed+=(build-asan)

if [ ${#failed[@]} -gt 0 ]; then
  echo "Tests failed in: ${failed[*]}"
  exit 1
fi
