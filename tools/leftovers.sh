#!/usr/bin/env bash
# Finds the processes that a test run left behind:
#   leftovers.sh before FILE          notes the processes there before the run
#   leftovers.sh after FILE MARK TREE fails, naming each left, and ends them
# A process belongs to the run when its environment holds MARK (test.sh gives
# it to ctest, and every process the suites start inherits it, the clients of
# their compositors and the services of their buses too), or when it was
# left to init and its command line names the build TREE (one that made its
# own environment). A suite run by hand from the same tree meanwhile has
# neither. Processes noted before the run are never the run's, nor are this
# script and its callers.
set -uo pipefail

# "PID STARTTIME" of every process: a number alone may have been reused.
processes() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    # The command name in parentheses may hold spaces; the start time is the
    # 22nd field, the 20th after it.
    read -r line 2>/dev/null <"$stat" || continue
    local rest=${line##*) }
    local fields
    read -ra fields <<<"$rest"
    echo "${line%% *} ${fields[19]}"
  done
}

# The process and its ancestors up to init.
ancestors() {
  local pid=$1
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    echo "$pid"
    pid=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  done
}

left() {
  local before=$1 mark=$2 tree=$3
  local -A mine=() noted=()
  local pid start
  for pid in $(ancestors $$); do mine[$pid]=1; done
  while read -r pid start; do noted[$pid $start]=1; done <"$before"
  while read -r pid start; do
    [ -z "${mine[$pid]:-}" ] && [ -z "${noted[$pid $start]:-}" ] || continue
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "DRAHTWACHT_SUITE_RUN=$mark" ||
      { [ "$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" = 1 ] &&
        tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF "$tree/"; }; then
      echo "$pid"
    fi
  done < <(processes)
}

case ${1:-} in
  before)
    processes >"$2"
    ;;
  after)
    before=$2 mark=$3 tree=$(realpath "$4")
    # A process whose parent was just killed may take a moment to go.
    for _ in $(seq 30); do
      found=$(left "$before" "$mark" "$tree")
      [ -n "$found" ] || exit 0
      sleep 0.5
    done
    echo "Processes the suites of $(basename "$tree")/ left running:"
    for pid in $found; do
      echo "  $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    done
    # Ended here, so that they do not run into the next build's suites.
    for pid in $found; do kill -CONT "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; done
    exit 1
    ;;
  *)
    echo "usage: leftovers.sh before FILE | after FILE MARK TREE" >&2
    exit 2
    ;;
esac
