#!/usr/bin/env bash
# Runs the instrumented interpreter on the training scripts, writing a fresh profile for the
# optimised build: the benchmark workloads (calls, loops, series, parse, objects, mold/load)
# and the language tests that run on their own (evaluation, control, series, parse, paths,
# scalars, syntax, construction, predicates, files).  Their output is not checked here; the
# test suite does that.  Quiet, and skipped when the profile is newer than the interpreter.
#   tools/pgo-train.sh INSTRUMENTED-INTERPRETER PROFILE-DIR
set -euo pipefail
interp=$(realpath "$1")
profile=$2
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$profile/.trained"

if [ -f "$stamp" ] && [ "$stamp" -nt "$interp" ]; then exit 0; fi
echo "Training the optimised build's profile (tools/pgo-train.sh)"
rm -rf "$profile"
mkdir -p "$profile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The scripts run from a copy of the bench and test folders, so files they write stay out of
# the source tree.
cp -r "$root/bench" "$root/tests" "$work/"
scripts=()
for f in "$work"/bench/*.vm; do
  case $(basename "$f") in mem_*|startup.vm) ;; *) scripts+=("$f") ;; esac
done
for d in eval control series parse path scalar syntax construct predicates bitset io; do
  while IFS= read -r f; do scripts+=("$f"); done < <(find "$work/tests/lang/$d" -name '*.vm' | sort)
done

# Each script runs in its own folder (tests read their fixtures by relative name) with no
# display; one that runs past its time is stopped, and its counts are lost.
run_one() {
  local f=$1
  cd "$(dirname "$f")" && DISPLAY= HOME="$2" timeout 5 "$3" "$(basename "$f")" \
    </dev/null >/dev/null 2>&1 || true
}
export -f run_one
printf '%s\n' "${scripts[@]}" | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$work" "$interp"
touch "$stamp"
