#!/usr/bin/env bash
# Builds and runs bench/dbperf_bench.cpp: page cost against folder size, concurrent posting
# and PostgreSQL against SQLite, through the host on loopback with wrk as the load. A private
# PostgreSQL cluster serves the PostgreSQL side and is stopped at the end. Each wrk run is a
# few seconds; the whole takes about two minutes. The PostgreSQL part ends with the statements
# one warm request of each page sends (from the server's log; KDX_PG_SHOW=1 lists them).
# Arguments name the parts to run: size, post, pg, count (all when none is named).
# KDX_BENCH_PAGE_CACHE=0 keeps no page for visitors and no member's rows, so the figures are the
# pages' own cost.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KDX_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_TESTS=ON -DKDX_BENCH=ON >/dev/null
cmake --build "$build" -j"${KDX_JOBS:-3}" --target dbperf_bench >/dev/null

pgdir=$(mktemp -d /tmp/kdx-bench-pg.XXXXXX)
cleanup() {
    scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true
    rm -rf "$pgdir"
}
trap cleanup EXIT
port=$((55000 + RANDOM % 5000))
KDX_PG=$(scripts/pg-cluster.sh start "$pgdir" "$port") && export KDX_PG KDX_PG_LOG="$pgdir/server.log" || echo "no PostgreSQL: its figures are left out"
"$build"/bin/dbperf_bench "$@"
