#!/bin/sh
# Runs every built harness for FUZZ_TIME seconds (default 60) with its own
# corpus folder under fuzz/corpus/<name> (seeded from fuzz/seeds/<name> when
# present) and prints the executions and findings of each.
#   FUZZ_ONLY=parser sh fuzz/run.sh     runs only fuzz_parser
set -eu
cd "$(dirname "$0")/.."
FUZZ_TIME=${FUZZ_TIME:-60}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
status=0
for bin in "$FUZZ_BUILD"/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  short=${name#fuzz_}
  if [ -n "${FUZZ_ONLY:-}" ] && [ "$FUZZ_ONLY" != "$short" ]; then continue; fi
  corpus="fuzz/corpus/$short"
  mkdir -p "$corpus" "fuzz/artifacts/$short"
  seeds=""
  [ -d "fuzz/seeds/$short" ] && seeds="fuzz/seeds/$short"
  log="fuzz/artifacts/$short/last.log"
  echo "== $name for ${FUZZ_TIME}s"
  if "$bin" -max_total_time="$FUZZ_TIME" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="fuzz/artifacts/$short/" $corpus $seeds >"$log" 2>&1; then
    grep -E "^Done [0-9]+ runs" "$log" || tail -1 "$log"
  else
    echo "$name: FINDING, see $log"; tail -30 "$log"; status=1
  fi
done
exit $status
