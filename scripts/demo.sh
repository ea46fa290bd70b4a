#!/usr/bin/env bash
# Builds KELDRIX2 and serves a demo installation on http://127.0.0.1:8080/.
# The state directory (default ~/.local/state/keldrix2-demo, or $KELDRIX_DEMO_STATE) is created
# on first run, with one forum "demo"; its address and credentials are printed then.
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
    "$host" --state "$state" install --admin-password-file "$pwfile"
    rm -f "$pwfile"
    "$host" --state "$state" create-forum demo  # its "Admin" gets the same password
    cat <<MSG

KELDRIX2 demo installation created in $state
  Forum:                    http://$listen/demo/keldrix.asp
  Forum administration:     http://$listen/demo/kdxadmin.asp   (login "Admin", password $password)
  New-forum page:           http://$listen/kdx/                (user "admin", password $password)

MSG
fi
echo "Serving $state on http://$listen/ (Ctrl-C stops)"
exec "$host" --state "$state" serve --listen "$listen"
