# Sourced by the whole-process benchmarks (bench/<name>.sh <build dir>), with
# `here` set to the bench directory: sets build, zorvo, floor and timer,
# stops when the build lacks a program, and builds the paired timer when it
# is missing or older than its source.
build=$(cd "${1:-build}" && pwd)
zorvo=$build/zorvo
floor=$build/status_floor
for p in "$zorvo" "$floor"; do
  if [ ! -x "$p" ]; then
    echo "$(basename "$0"): $p is missing; build the targets zorvo and zorvo_bench" >&2
    exit 1
  fi
done
timer=$build/pair_time
if [ ! -x "$timer" ] || [ "$here/pair_time.c" -nt "$timer" ]; then
  "${CC:-cc}" -O2 -o "$timer" "$here/pair_time.c"
fi
