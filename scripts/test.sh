#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then an AddressSanitizer and
# UndefinedBehaviorSanitizer build. A private PostgreSQL cluster serves the provider tests, and
# in the normal build the database-facing suites run a second time on PostgreSQL. Last, each
# fuzz target of tests/fuzz runs for a short time (KDX_FUZZ_SECONDS, 25 by default) in a clang
# build with libFuzzer and the sanitizers; a crash or a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KDX_JOBS:-$(nproc)}

scripts/packages.sh --tests

pgdir=$(mktemp -d /tmp/kdx-pg.XXXXXX)
cleanup() {
    if [[ -x scripts/pg-cluster.sh ]]; then scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; fi
    rm -rf "$pgdir"
}
trap cleanup EXIT
if [[ -x scripts/pg-cluster.sh ]]; then
    port=$((55000 + RANDOM % 5000))
    KDX_PG=$(scripts/pg-cluster.sh start "$pgdir" "$port")
    export KDX_PG
fi

run_suite() {  # build-dir, extra cmake options...
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    KDX_TEST_ENGINE=sqlite ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"${KDX_CTEST_JOBS:-4}"
}

# The suites whose tests take their forum database from support/forumdb.h.
db_suites='^(frame|members|content|pages|mail|forums|customization|databases)$'

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_TESTS=ON -DKDX_BENCH=ON
if [[ -n "${KDX_PG:-}" ]]; then
    echo "Database suites on PostgreSQL:"
    KDX_TEST_ENGINE=postgresql ctest --test-dir build -R "$db_suites" --output-on-failure --no-tests=error -j4
fi
# The default look in a real browser: Debian's chromium driven by playwright-core, against the
# host of the normal build. Screenshots of every page land in build/browser.
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
node tests/browser/run.mjs --host build/bin/keldrix-host --out build/browser
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKDX_SANITIZE=ON -DKDX_TESTS=ON -DKDX_BENCH=OFF

run_fuzzers() {
    if ! command -v clang++ >/dev/null 2>&1; then
        echo "Fuzz targets skipped: clang++ is not installed (scripts/packages.sh --tests installs it)."
        return
    fi
    local dir=build-fuzz seconds=${KDX_FUZZ_SECONDS:-25} targets=() src name
    for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_FUZZ=ON \
        -DKDX_TESTS=OFF -DKDX_BENCH=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
    mkdir -p "$dir/artifacts"
    for name in "${targets[@]}"; do
        echo "Fuzzing ${name} for ${seconds} s:"
        local corpus="$dir/corpus/$name" dict=()
        mkdir -p "$corpus"
        [[ -f tests/fuzz/${name%_fuzz}.dict ]] && dict=(-dict="tests/fuzz/${name%_fuzz}.dict")
        "$dir/bin/$name" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
            "$corpus" 2>"$dir/artifacts/$name.log" ||
            { tail -n 40 "$dir/artifacts/$name.log"; echo "Fuzz target $name failed."; return 1; }
        grep -E '^stat::number_of_executed_units' "$dir/artifacts/$name.log" || true
    done
}
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_fuzzers
echo "All tests passed."
