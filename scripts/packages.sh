#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need (idempotent).
# Usage: scripts/packages.sh [--tests]
set -euo pipefail

packages=(build-essential cmake pkg-config libsqlite3-dev libpq-dev libssl-dev libsodium-dev
    libcurl4-openssl-dev libboost1.81-dev curl)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev postgresql-15 postgresql-contrib
        python3-aiosmtpd chromium clang libclang-rt-14-dev nginx wrk)
    # The browser suite runs on Node.js; a machine that has it already keeps its own.
    command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
