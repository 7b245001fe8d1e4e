#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the server and the demo need.
# Idempotent: installs only what is missing, and runs apt-get update once when it must.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcrypt-dev
  libicu-dev libedit-dev
  libct4 freetds-common freetds-bin freetds-dev
  libdbd-sybase-perl tshark openssl iproute2
  clang libclang-rt-14-dev
  qt6-base-dev fonts-liberation xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
