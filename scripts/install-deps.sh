#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build, run and test
# the tools. Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libglib2.0-dev-bin libusb-1.0-0-dev libssl-dev openssl
  librsvg2-bin time
  googletest libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 at-spi2-core
  python3 python3-gi python3-pyatspi gir1.2-gtk-3.0
  umockdev libumockdev-dev gir1.2-umockdev-1.0
  libsqlite3-dev sqlite3 libpq-dev postgresql
  scdoc dpkg-dev lintian desktop-file-utils appstream
  clang libclang-rt-14-dev
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo ">> installing: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
