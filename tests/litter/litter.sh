#!/usr/bin/env bash
# The test run leaves nothing behind. Run first ("before"), it notes what the
# tests' temporary folder, the scratch folder and the program's shared-memory
# areas hold; run last ("after"), it names what appeared since: files left in
# the temporary folder or the scratch folder,
# shared-memory areas of the program's naming that no process still has
# open and no running process's id names (those belong to a program still
# running, perhaps another run's on the same machine), and processes the run
# started that still run (they carry its temporary folder in their
# environment: an X server, a sound server, the program).
#
#   litter.sh before|after <state folder> <run temporary folder> <scratch folder>
set -uo pipefail
mode="$1" state="$2" tmp="$3" scratch="$4"

areas() {
  find /dev/shm -maxdepth 1 -mindepth 1 -iname '*vantora*' -printf '%f\n' 2>/dev/null | sort
}
entries() {
  [ -d "$1" ] && find "$1" -maxdepth 1 -mindepth 1 -printf '%f\n' | sort
}
# Whether a number in the name is the id of a process that runs now: the
# area of a test still running (perhaps another run's on the same machine).
owner_runs() {
  local n
  for n in $(grep -o '[0-9]\{2,\}' <<<"$1"); do
    [ -d "/proc/$n" ] && return 0
  done
  return 1
}
# Areas some process has mapped or open now.
open_areas() {
  { cat /proc/[0-9]*/maps 2>/dev/null | grep -o '/dev/shm/[^ ]*' ;
    ls -l /proc/[0-9]*/fd 2>/dev/null | grep -o '/dev/shm/[^ ]*' ; } | sed 's|^/dev/shm/||; s| (deleted)$||' | sort -u
}

# Processes with this run's temporary folder in their environment, but
# this script.
run_processes() {
  local f p
  # A process may end while it is looked at.
  for f in $(grep -lzxF "TMPDIR=$tmp/" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    [ "$p" = "$$" ] && continue
    echo "$p $({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | cut -c1-160)"
  done
}

case "$mode" in
  before)
    rm -rf "$state"
    mkdir -p "$state" "$tmp" "$scratch"
    # The run's runtime folder (XDG_RUNTIME_DIR): what runs puts its sockets
    # there, as in a session's.
    mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
    areas >"$state/areas"
    entries "$tmp" >"$state/tmp"
    entries "$scratch" >"$state/scratch"
    echo "noted $(wc -l <"$state/areas") shared-memory areas, $(wc -l <"$state/tmp") temporary and $(wc -l <"$state/scratch") scratch entries"
    ;;
  after)
    if [ ! -d "$state" ]; then
      echo "the check before the run did not run: nothing to compare with" >&2
      exit 1
    fi
    left=0
    while read -r f; do
      [ -n "$f" ] || continue
      echo "left in the run's temporary folder: $tmp/$f" >&2
      left=1
    done < <(comm -13 "$state/tmp" <(entries "$tmp"))
    while read -r f; do
      [ -n "$f" ] || continue
      echo "left in the scratch folder: $scratch/$f" >&2
      left=1
    done < <(comm -13 "$state/scratch" <(entries "$scratch"))
    while read -r f; do
      [ -n "$f" ] && [ -e "/dev/shm/$f" ] || continue
      owner_runs "$f" && continue
      echo "left in /dev/shm: $f ($(stat -c %s "/dev/shm/$f") bytes)" >&2
      left=1
    done < <(comm -13 "$state/areas" <(areas) | comm -23 - <(open_areas))
    # The last test's helpers may still be on their way out.
    for _ in $(seq 1 100); do
      [ -z "$(run_processes)" ] && break
      sleep 0.1
    done
    while read -r line; do
      [ -n "$line" ] || continue
      echo "left running: $line" >&2
      left=1
    done < <(run_processes)
    [ "$left" = 0 ] && echo "nothing left behind"
    exit "$left"
    ;;
  *)
    echo "usage: litter.sh before|after <state folder> <run temporary folder> <scratch folder>" >&2
    exit 2
    ;;
esac
