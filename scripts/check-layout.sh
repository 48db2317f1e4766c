#!/usr/bin/env bash
# The source folders stand on each other in one direction only. Each folder may include its own headers
# and those of the folders below it; an include that reaches up (or sideways between recording and
# playback) is printed and fails the check. Test code may also use the test kits of lower folders.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each folder and the folders it may include from.
declare -A allowed=(
  [platform]="platform"
  [streams]="streams platform"
  [outside]="outside streams platform"
  [recordings]="recordings platform"
  [recorders]="recorders streams outside platform"
  [playback]="playback recordings recorders streams outside platform"
  [logger]="logger playback recordings recorders streams outside platform"
  [quenchup]="quenchup"
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"${hit#*:}")
    [[ -d $target && $target != . && $target != .. ]] || continue  # another library's header, or a relative one
    [[ $target == bench ]] && continue  # the benchmarks' shared side-by-side timer serves every folder
    ok=0
    for a in ${allowed[$folder]}; do [[ $target == "$a" ]] && ok=1; done
    # The companion's tests start the program's own stand-in and read its settings vocabulary.
    [[ $folder == quenchup && $file == quenchup/tests/* ]] && ok=1
    if [[ $ok == 0 ]]; then
      echo "$file reaches up into $target/: ${hit#*:}"
      status=1
    fi
  done < <(grep -rn --include='*.cpp' --include='*.h' -E '^#include "[^/"]+/' "$folder" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
done
exit $status
