#!/usr/bin/env bash
# Sanitizer runs, one command each, outside the regular test run:
#   bash scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/),
#                                   every unit and end-to-end test, the app's leak check at its exit
#   bash scripts/sanitize.sh tsan   ThreadSanitizer build (build-tsan/): the dispatcher, the
#                                   blocking pool and the list cache tests
# Each report goes to build-<kind>/sanitizer-logs/; the run fails on any failed test or any report.
# Suppressions (scripts/sanitizers/*.supp) cover third-party libraries only; each says why.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
KIND=${1:-}
# Six at once: the most a shared machine gives one run, and what keeps the whole
# address run under half an hour here (the end-to-end tests wait, they hardly compute).
JOBS=${QM_SANITIZE_JOBS:-6}
case "$KIND" in
  asan) SAN=address ;;
  tsan) SAN=thread ;;
  *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac
B="$ROOT/build-$KIND"
LOGS="$B/sanitizer-logs"
SUPP="$ROOT/scripts/sanitizers"

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE="$SAN" -DQM_BENCHMARKS=OFF >/dev/null || exit 1
rm -rf "$LOGS"
mkdir -p "$LOGS"
# The thread run needs only the programs it runs.
targets=()
[ "$KIND" = tsan ] && targets=(--target unit_core unit_feeds_lists)
if ! cmake --build "$B" -j"$JOBS" "${targets[@]}" > "$LOGS/build.txt" 2>&1 || grep -q -E 'warning:' "$LOGS/build.txt"; then
  grep -E -B4 'error|warning:' "$LOGS/build.txt" | head -60
  echo "build errors or warnings (all of it: $LOGS/build.txt)"
  exit 1
fi

# Reports go to files (one per process) so the app's, the fakes' and the tests' all stay.
# verify_asan_link_order=0: a helper process started under WebKit's automation inherits these
# settings and would otherwise stop at its start, ending the driver's session.
export ASAN_OPTIONS="log_path=$LOGS/asan:detect_leaks=1:verify_asan_link_order=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:strict_string_checks=0:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$LOGS/ubsan:print_stacktrace=1:halt_on_error=0:suppressions=$SUPP/ubsan.supp"
export TSAN_OPTIONS="log_path=$LOGS/tsan:suppressions=$SUPP/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
# The end-to-end harness passes these on to the app and writes the app's own log here.
export QM_SANITIZER_LOG_DIR="$LOGS"

cd "$B"
if [ "$KIND" = asan ]; then
  # Everything native; the page tests run under node and have nothing to sanitize.
  ctest -j"$JOBS" --timeout 1800 -E '^ui_' --output-on-failure > "$LOGS/ctest.txt" 2>&1
  rc=$?
else
  ctest -j"$JOBS" --timeout 900 --output-on-failure \
    -R '^(Dispatcher[A-Za-z]*\.|Lists\.(Cache|ManyChannels|GetVideos|DescriptionIsFetchedOnce))' > "$LOGS/ctest.txt" 2>&1
  rc=$?
fi
tail -4 "$LOGS/ctest.txt"

# Every report left after the third-party suppressions counts: none may remain.
shopt -s nullglob
reports=("$LOGS"/asan.* "$LOGS"/ubsan.* "$LOGS"/tsan.*)
for f in "${reports[@]}"; do
  echo "--- $f"
  grep -m3 -E "ERROR|WARNING|runtime error|SUMMARY" "$f"
done
ubsan_lines=$(cat "${reports[@]}" /dev/null | grep -c "runtime error:" || true)
tests=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$LOGS/ctest.txt")
echo "sanitizer $KIND: ctest: ${tests:-?}; sanitizer reports: ${#reports[@]}; undefined-behaviour lines: $ubsan_lines"
[ "$rc" -eq 0 ] && [ "${#reports[@]}" -eq 0 ]
