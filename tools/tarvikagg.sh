#!/bin/bash
# Stand-in for the aggregator of a cooperating run (not part of uptarvik).
#
#   tarvikagg.sh RUN_DIRECTORY IN_FILE VARIABLES BUDGET
#
# Every 0.2 s it concatenates the whole exchange records ((VARIABLES + 3)
# doubles each) of the out files RUN_DIRECTORY/out_*.file into a temporary
# file beside IN_FILE and renames it over IN_FILE, so a reader always sees
# whole records. It runs until it is killed, or until the process that
# started it is gone. BUDGET is accepted and not used.
set -u

if [ "$#" -ne 4 ]; then
  echo "usage: $0 RUN_DIRECTORY IN_FILE VARIABLES BUDGET" >&2
  exit 2
fi
rundir=$1
infile=$2
n=$3
case $n in
  '' | *[!0-9]*)
    echo "$0: VARIABLES must be a non-negative integer, not '$n'" >&2
    exit 2
    ;;
esac
record=$(((n + 3) * 8))
parent=$PPID
umask 077

combine() {
  [ -d "$rundir" ] && [ ! -L "$rundir" ] || return 0
  local tmp out size before after
  tmp=$(mktemp -- "$infile.helpXXXXXX" 2>/dev/null) || return 0
  for out in "$rundir"/out_*.file; do
    [ -f "$out" ] && [ ! -L "$out" ] || continue
    size=$(stat -c %s -- "$out" 2>/dev/null) || continue
    [ "$size" -gt 0 ] && [ $((size % record)) -eq 0 ] || continue
    before=$(stat -c %s -- "$tmp") || break
    cat -- "$out" >>"$tmp" 2>/dev/null
    after=$(stat -c %s -- "$tmp") || break
    # Never leave a part record behind (a failed or short copy).
    [ $(((after - before) % record)) -eq 0 ] || truncate -s "$before" -- "$tmp"
  done
  mv -f -- "$tmp" "$infile" 2>/dev/null || rm -f -- "$tmp"
}

while kill -0 "$parent" 2>/dev/null; do
  combine
  sleep 0.2
done
