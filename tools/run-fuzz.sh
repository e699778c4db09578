#!/usr/bin/env bash
# Runs each fuzz entry point over each of its seed corpora (fuzz/corpus/NAME or NAME-FORMAT)
# for SECONDS seconds, one after the other, and prints the coverage each reached.  The corpus
# grows in BUILD/corpus (the tree keeps only the seeds); a crash, a hang past 25 s, a leak of
# memory past 2 GB or a broken check leaves its input in BUILD/findings and fails the run.
#   tools/run-fuzz.sh BUILD SECONDS [CORPUS...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shift 2
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do names+=("$(basename "$d")"); done
fi
mkdir -p "$build/findings"
# Leaks are not checked: the collector frees memory at its own pace.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
printf '%-14s %8s %8s %10s  %s\n' corpus cov ft runs result
for name in "${names[@]}"; do
  target=${name%%-*}
  [ "$name" = line-reader ] || [ "$name" = net-text ] && target=$name
  exe="$build/${target//-/_}_fuzz"
  if [ ! -x "$exe" ]; then
    echo "$name: no entry point $exe"
    failed=1
    continue
  fi
  work="$build/corpus/$name"
  mkdir -p "$work"
  log="$build/findings/$name.log"
  extra=()
  [ -d "fuzz/dict/$target.dict" ] || [ -f "fuzz/dict/$target.dict" ] && extra+=("-dict=fuzz/dict/$target.dict")
  "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "${extra[@]}" \
    "$work" "fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  stats=$(grep -E "^#[0-9]+.*(DONE|cov:)" "$log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$stats")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$stats")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $status -eq 0 ]; then result=ok; else result="FINDING (see $log)"; failed=1; fi
  printf '%-14s %8s %8s %10s  %s\n' "$name" "${cov:-?}" "${ft:-?}" "${runs:-?}" "$result"
done
exit $failed
