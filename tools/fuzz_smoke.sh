#!/usr/bin/env bash
# Runs each libFuzzer target of a build folder for a while, seeded from its committed corpus, as
# many at once as there are processors. The corpus is only read: new inputs go to a scratch
# directory, and so do the reproducers libFuzzer writes for slow or crashing inputs. A crash,
# leak or sanitizer report fails the run and keeps those inputs.
# Usage: tools/fuzz_smoke.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2

run_target() {
    local target=$1 seconds=$2
    local name corpus scratch
    name=$(basename "$target")
    corpus=fuzz/corpus/${name#fuzz_}
    scratch=$(mktemp -d)
    mkdir -p "$corpus"
    if "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
        "$scratch" "$corpus" >"$scratch.log" 2>&1; then
        echo "$name: $(grep -E '^stat::number_of_executed_units' "$scratch.log")"
        rm -rf "$scratch" "$scratch.log"
    else
        tail -n 60 "$scratch.log"
        echo "$name failed (its inputs are in $scratch)"
        return 1
    fi
}
export -f run_target

printf '%s\n' "$build"/fuzz_* | xargs -P "$(nproc)" -I{} bash -c 'run_target "$1" "$2"' _ {} "$seconds"
