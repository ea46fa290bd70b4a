#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then an AddressSanitizer and
# UndefinedBehaviorSanitizer build. A private PostgreSQL cluster serves the provider tests, and
# in the normal build the database-facing suites run a second time on PostgreSQL.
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
echo "All tests passed."
