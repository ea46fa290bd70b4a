#!/usr/bin/env bash
# Builds KELDRIX2 and serves a demo installation on http://127.0.0.1:8080/ (another address:
# KELDRIX_DEMO_LISTEN=host:port). The state directory (default ~/.local/state/keldrix2-demo, or
# $KELDRIX_DEMO_STATE) is created on first run, with one forum "demo" holding a few folders and
# a short thread; its address and credentials are printed then. Every run prints the forum's
# address; a later run also says how to set a new administrator password.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_TESTS=OFF -DKDX_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"

state=${KELDRIX_DEMO_STATE:-$HOME/.local/state/keldrix2-demo}
listen=${KELDRIX_DEMO_LISTEN:-127.0.0.1:8080}
host=build/bin/keldrix-host

if [[ ! -e "$state/registry.db" ]]; then
    password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 16)
    pwfile=$(umask 077 && mktemp)
    printf '%s' "$password" >"$pwfile"
    # The summary below says where the demo answers; install's own lines name the default.
    "$host" --state "$state" install --admin-password-file "$pwfile" >/dev/null
    "$host" --state "$state" create-forum demo  # its "Admin" gets the same password
    # A few folders and a short thread, posted through the forum's own pages by a host that
    # runs only for that.
    "$host" --state "$state" serve --listen "$listen" >/dev/null 2>&1 &
    filler=$!
    for _ in $(seq 50); do
        curl -fsS -o /dev/null "http://$listen/demo/keldrix.asp" 2>/dev/null && break
        sleep 0.1
    done
    scripts/demo-content.sh "http://$listen/demo/" "$pwfile" || echo "The demo content could not be added." >&2
    kill "$filler"
    wait "$filler" 2>/dev/null || true
    rm -f "$pwfile"
    cat <<MSG

KELDRIX2 demo installation created in $state
  Forum:                    http://$listen/demo/keldrix.asp
  Forum administration:     http://$listen/demo/kdxadmin.asp   (login "Admin", password $password)
  New-forum page:           http://$listen/kdx/                (user "admin", password $password)

MSG
else
    cat <<MSG

KELDRIX2 demo installation in $state
  Forum:                    http://$listen/demo/keldrix.asp
  Forum administration:     http://$listen/demo/kdxadmin.asp   (login "Admin")
  New-forum page:           http://$listen/kdx/                (user "admin")
  Password forgotten? Set a new administrator password with
    $host --state "$state" admin-password [--password-file F]

MSG
fi
echo "Serving $state on http://$listen/ (Ctrl-C stops)"
exec "$host" --state "$state" serve --listen "$listen"
