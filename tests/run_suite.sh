#!/usr/bin/env bash
# Runs one test suite for CTest. A suite in which anything failed fails, even
# if other cases skipped; one that passed but skipped a case reports 77, which
# CTest shows as skipped.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ]; then
  exit 1
fi
if grep -q '^SKIP   :' "$out"; then
  exit 77
fi
exit 0
