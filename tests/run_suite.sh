#!/usr/bin/env bash
# Runs one QtTest suite for CTest:
#   run_suite.sh [--skipped-list DIR/NAME.txt] [--except FUNCTION:ROW]... SUITE [ARGUMENTS...]
# A suite in which anything failed fails. One whose rows that ran all passed
# passes, whether or not other rows skipped; only a suite in which no row ran
# reports 77, which CTest shows as skipped. Every skipped row, with its
# reason, is repeated at the end of the output and written to the list file,
# from which tools/test.sh reports them for all suites: a passed suite does
# not hide a row that did not run.
# --except leaves a row out; it runs in a suite of its own, where a release
# lacks what it needs.
set -uo pipefail

list=
except=()
while [ $# -gt 0 ]; do
  case $1 in
    --skipped-list) list=$2; shift 2 ;;
    --except) except+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "run_suite.sh: no suite given" >&2; exit 2; }
suite=("$@")

if [ -n "$list" ]; then
  mkdir -p "$(dirname "$list")"
  rm -f "$list"
fi

if [ ${#except[@]} -gt 0 ]; then
  # Every row the suite has ("Class function row"), or of the functions and
  # rows asked for, less those left out.
  asked=("${suite[@]:1}")
  tags=$("${suite[0]}" -datatags) || { echo "run_suite.sh: the suite did not list its rows" >&2; exit 1; }
  rows=()
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    rest=${line#* }
    function=${rest%% *}
    row=
    [ "$rest" = "$function" ] || row=${rest#* }
    name=$function${row:+:$row}
    for left in "${except[@]}"; do
      [ "$name" = "$left" ] && continue 2
    done
    if [ ${#asked[@]} -gt 0 ]; then
      wanted=
      for a in "${asked[@]}"; do
        [ "$a" = "$function" ] || [ "$a" = "$name" ] && wanted=yes
      done
      [ -n "$wanted" ] || continue
    fi
    rows+=("$name")
  done <<<"$tags"
  if [ ${#rows[@]} -eq 0 ]; then
    echo "run_suite.sh: every row is left out" >&2
    exit 1
  fi
  suite=("${suite[0]}" "${rows[@]}")
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"${suite[@]}" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}

# The rows that ran: initTestCase and cleanupTestCase pass in every suite
# that starts at all.
ran=$(grep -E '^(PASS|XFAIL|BPASS|BFAIL) +: ' "$out" | grep -cvE '::(initTestCase|cleanupTestCase)\(\)' || true)
skipped=$(grep -E '^SKIP +: ' "$out" | sed -E 's/^SKIP +: //' || true)
if [ -n "$list" ]; then
  suiteName=$(basename "$list" .txt)
else
  suiteName=$(basename "${suite[0]}")
fi

if [ -n "$skipped" ]; then
  echo
  echo "Skipped rows of $suiteName:"
  sed 's/^/  /' <<<"$skipped"
  [ -z "$list" ] || sed "s/^/$suiteName: /" <<<"$skipped" >"$list"
fi

if [ "$rc" -ne 0 ]; then
  exit 1
fi
if [ "$ran" -gt 0 ]; then
  exit 0
fi
if [ -n "$skipped" ]; then
  exit 77
fi
echo "run_suite.sh: $suiteName ran no row and skipped none" >&2
exit 1
