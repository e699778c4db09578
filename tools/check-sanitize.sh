#!/usr/bin/env bash
# Runs the whole test suite from a sanitizer build folder (make check-sanitize) and fails on any
# sanitizer report, also one from a process whose exit status no test looks at: reports go to
# files in BUILD/sanitizer-reports, which must stay empty.
#   tools/check-sanitize.sh BUILD [JOBS]
set -uo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-2}
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Leaks are not checked: the collector frees memory at its own pace, not at exit.  Allocations
# too large for memory fail as they do without the sanitizer, for the interpreter to report.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:allocator_may_return_null=1:\
detect_stack_use_after_return=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# The interpreter under the sanitizer keeps the stack it was started with (the sanitizer knows
# no other), so the deep-recursion tests get their large stack from here: 60 MB, because the
# sanitizer stops clearing the marks of frames left by an error raised deeper than 64 MB, and
# reports false faults in them afterwards.
ulimit -s 61440 2>/dev/null || echo "note: stack limit stays at $(ulimit -s) kB"
start=$(date +%s)
(cd "$build" && ctest -j"$jobs" --output-on-failure)
status=$?
echo "Sanitizer suite: $(( $(date +%s) - start )) s"
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "Sanitizer reports (${#found[@]}):"
  for f in "${found[@]}"; do echo "== $f"; cat "$f"; done
  exit 1
fi
exit $status
