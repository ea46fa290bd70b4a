#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the tests.
#
#   scripts/pg-cluster.sh start DIR PORT   creates the cluster in DIR (when not there yet),
#                                          starts it on 127.0.0.1:PORT and prints the libpq
#                                          connection string to use (nothing else on stdout)
#   scripts/pg-cluster.sh stop DIR         stops it (DIR stays; the caller removes it)
#
# The server listens on loopback only, its socket lives in DIR. Connections from 127.0.0.1
# are trusted, except the role "kdx_pw" and the members of the group "kdx_pwauth", which must
# give their passwords (the tests of the password paths use them; suites that run at the same
# time each make a member of their own). When run as root, the server runs as the user
# postgres.
set -euo pipefail

bindir=${PG_BINDIR:-/usr/lib/postgresql/15/bin}
cmd=${1:-}
dir=${2:-}
port=${3:-}

usage() {
    echo "usage: $0 start DIR PORT | stop DIR" >&2
    exit 2
}
[[ -n "$cmd" && -n "$dir" ]] || usage

as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    as_owner=(runuser -u postgres --)
fi
run() { "${as_owner[@]}" "$@"; }

data="$dir/data"
case "$cmd" in
start)
    [[ "$port" =~ ^[0-9]+$ ]] || usage
    [[ -x "$bindir/initdb" ]] || { echo "PostgreSQL 15 is not installed ($bindir)" >&2; exit 1; }
    mkdir -p "$dir"
    if [[ $(id -u) -eq 0 ]]; then chown postgres: "$dir"; fi
    if [[ ! -f "$data/PG_VERSION" ]]; then
        run "$bindir/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
            --no-instructions >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; exit 1; }
        cat >"$data/pg_hba.conf" <<HBA
local all all trust
host all kdx_pw 127.0.0.1/32 scram-sha-256
host all +kdx_pwauth 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 trust
HBA
        if [[ $(id -u) -eq 0 ]]; then chown postgres: "$data/pg_hba.conf"; fi
    fi
    # fsync off: the cluster holds only test data and is thrown away.
    run "$bindir/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
        start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    echo "$port" >"$dir/port"
    run "$bindir/psql" -h "$dir" -p "$port" -U postgres -d postgres -q -v ON_ERROR_STOP=1 -c \
        "DO \$\$ BEGIN CREATE ROLE kdx_pwauth NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END \$\$" \
        >/dev/null || { echo "cannot create the role kdx_pwauth" >&2; exit 1; }
    echo "host=127.0.0.1 port=$port user=postgres"
    ;;
stop)
    if [[ -f "$data/postmaster.pid" ]]; then
        run "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    fi
    ;;
*)
    usage
    ;;
esac
