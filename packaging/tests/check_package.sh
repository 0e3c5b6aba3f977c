#!/usr/bin/env bash
# Checks the Debian package as a user receives it: builds it in a temporary
# directory (scripts/package.sh), unpacks it into a scratch root, checks the
# tree, runs the maintainer scripts against that root (DPKG_ROOT), runs the
# installed postgen and simulator, starts the installed window on a private
# display with a simulated EVK, and runs Debian's validators on the package
# and its desktop files. scripts/test.sh runs it as the kind "package".
#
#   packaging/tests/check_package.sh [DEB]   an already built .deb skips the build
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
app_id=org.example.vantor_zon.ZonGui
package=vantor-zon-tools

work=$(mktemp -d /tmp/zon-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

passes=0
failures=0
pass() { echo "ok   $*"; passes=$((passes + 1)); }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

if [[ $# -ge 1 ]]; then
  deb=$1
else
  echo ">> building the package in $work/out"
  deb=$("$root/scripts/package.sh" "$work/out" | tail -n 1)
fi
echo ">> checking $deb"
scratch="$work/root"
dpkg-deb -x "$deb" "$scratch"
dpkg-deb -e "$deb" "$work/control"

# --- the control data ---
field() { dpkg-deb -f "$deb" "$1"; }
check "Section is electronics" test "$(field Section)" = electronics
check "Maintainer is set" grep -q '@vantor-zon.example.org>' <<<"$(field Maintainer)"
for lib in libgtk-3-0 libglib2.0-0 libusb-1.0-0 libssl3 libsqlite3-0 libpq5 libc6; do
  check "Depends names $lib (from the shared libraries)" grep -q "\b$lib\b" <<<"$(field Depends)"
done

# --- the tree ---
regular_files=(
  usr/bin/postgen usr/bin/zon-sim usr/bin/zon-history
  usr/lib/zon_gui/zon_gui usr/lib/zon_gui/zon-batch usr/lib/zon_gui/zon_demo_usb
  usr/lib/zon_gui/zon_gui.glade
  usr/lib/zon_gui/icon/vantor_zon48.ico
  usr/lib/udev/rules.d/60-vantor-evk.rules
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  usr/share/man/man1/postgen.1.gz usr/share/man/man1/zon_gui.1.gz usr/share/man/man1/zon-sim.1.gz
  usr/share/man/man1/zon-history.1.gz usr/share/man/man1/zon-batch.1.gz
  "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"
  "usr/share/doc/$package/guide/index.html" "usr/share/doc/$package/guide/images/main-window.png"
  "usr/share/doc/$package/examples/postgen/post.ini" "usr/share/doc/$package/examples/postgen/firmware.bin"
  "usr/share/doc/$package/examples/zon-sim/demo_fw.bin" "usr/share/doc/$package/examples/zon-sim/demo_fw.lst"
  "usr/share/doc/$package/examples/zon-sim/demo_recipe.ini"
  "usr/share/doc-base/$package"
)
for size in 16 22 24 32 48 64 128 256; do
  regular_files+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for image in add_16 remove_16 file_16 download_black_16 clear terminate read upgrade; do
  regular_files+=("usr/lib/zon_gui/icon/$image.png")
done
for path in "${regular_files[@]}"; do
  check "$path" test -f "$scratch/$path" -a ! -L "$scratch/$path"
done
for program in usr/bin/postgen usr/bin/zon-sim usr/bin/zon-history usr/lib/zon_gui/zon_gui \
               usr/lib/zon_gui/zon-batch usr/lib/zon_gui/zon_demo_usb; do
  check "$program is executable" test -x "$scratch/$program"
done
check "usr/bin/zon_gui links to the window" \
  test "$(readlink "$scratch/usr/bin/zon_gui")" = ../lib/zon_gui/zon_gui
check "usr/bin/zon-batch links to the batch command beside the device tool" \
  test "$(readlink "$scratch/usr/bin/zon-batch")" = ../lib/zon_gui/zon-batch
check "usr/lib/zon_gui/doc links to the guide" \
  test -f "$scratch/usr/lib/zon_gui/doc/index.html" -a -L "$scratch/usr/lib/zon_gui/doc"
check "the device tool link is left to the alternatives system" \
  test ! -e "$scratch/usr/lib/zon_gui/zon" -a ! -L "$scratch/usr/lib/zon_gui/zon"
check "nothing under etc/ (the udev rule goes to usr/lib)" test ! -e "$scratch/etc"
stray=$(cd "$scratch" && find . -ipath '*test*' -o -ipath '*vector*')
check "no test programs or test vectors${stray:+: $stray}" test -z "$stray"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
for size in 16 256; do
  check "the ${size}x${size} icon is drawn at that size" \
    test "$(png_size "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")" = "${size}x${size}"
done

# --- the maintainer scripts, run against the scratch root ---
mkdir -p "$scratch/var/lib/dpkg/alternatives" "$scratch/etc/alternatives" "$scratch/var/log"
alternative() { readlink "$scratch/etc/alternatives/vantor-zon"; }
maintainer_script() {  # maintainer_script NAME ARG: as dpkg runs it for another root
  DPKG_ROOT="$scratch" sh -e "$work/control/$1" "$2" >/dev/null
}
check "postinst configures" maintainer_script postinst configure
check "the tool link goes through the alternatives" \
  test "$(readlink "$scratch/usr/lib/zon_gui/zon")" = /etc/alternatives/vantor-zon
check "the simulator is the default tool" test "$(alternative)" = /usr/bin/zon-sim
mkdir -p "$scratch/opt/real"
printf '#!/bin/sh\necho real tool\n' >"$scratch/opt/real/zon"
chmod +x "$scratch/opt/real/zon"
DPKG_ROOT="$scratch" update-alternatives --install /usr/lib/zon_gui/zon vantor-zon /opt/real/zon 50 >/dev/null
check "a real tool registered with priority 50 takes over" test "$(alternative)" = /opt/real/zon
check "postinst of an upgrade" maintainer_script postinst configure
check "an upgrade keeps the real tool" test "$(alternative)" = /opt/real/zon
check "prerm on removal" maintainer_script prerm remove
check "removal leaves the real tool" test "$(alternative)" = /opt/real/zon
DPKG_ROOT="$scratch" update-alternatives --remove vantor-zon /opt/real/zon >/dev/null
check "with both gone the tool link goes" test ! -L "$scratch/usr/lib/zon_gui/zon"

# For the start below, the tool link must resolve inside the scratch root; the
# alternatives' links are absolute (/etc/alternatives/...), so point it where
# they lead.
maintainer_script postinst configure
ln -sfn "$scratch$(alternative)" "$scratch/usr/lib/zon_gui/zon"

# --- the installed programs ---
export ZON_SIM_STATE_DIR="$work/sim-state"
status=0
output=$("$scratch/usr/bin/postgen" --help 2>&1) || status=$?
check "postgen --help runs and refuses the unknown option (status 255)" test "$status" -eq 255
check "postgen prints its parameter error" grep -q 'parameter abnormality' <<<"$output"
cp -r "$scratch/usr/share/doc/$package/examples/postgen" "$work/postgen-example"
check "postgen signs the installed example (the manual page's first example)" \
  sh -c "cd '$work/postgen-example' && '$scratch/usr/bin/postgen' --input firmware.bin \
         --config post.ini --output post.bin >/dev/null"
check "post.bin is 4096 bytes" test "$(stat -c %s "$work/postgen-example/post.bin" 2>/dev/null)" = 4096
check "public_key_hash.bin is 32 bytes" \
  test "$(stat -c %s "$work/postgen-example/public_key_hash.bin" 2>/dev/null)" = 32
check "zon-sim prints its usage" grep -q '^Usage: zon' <<<"$("$scratch/usr/bin/zon-sim" help)"
check "zon-history --help prints its usage" grep -q '^usage: zon-history' <<<"$("$scratch/usr/bin/zon-history" --help)"
history_status() {  # history_status STATUS ARGS...: zon-history ends with STATUS
  local want=$1 got=0
  shift
  env -u ZON_HISTORY HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    "$scratch/usr/bin/zon-history" "$@" >/dev/null 2>&1 || got=$?
  test "$got" -eq "$want"
}
check "zon-history without a history says so (status 1)" history_status 1
check "zon-history refuses a bad option (status 2)" history_status 2 --format xml
check "zon-batch --help prints its usage" grep -q '^usage: zon-batch' <<<"$("$scratch/usr/bin/zon-batch" --help)"
batch_status() {  # batch_status STATUS ARGS...: zon-batch, with a history of its own, ends with STATUS
  local want=$1 got=0
  shift
  env -u ZON_HISTORY HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    "$@" >"$work/batch.out" 2>&1 || got=$?
  test "$got" -eq "$want" || { cat "$work/batch.out"; false; }
}
check "zon-batch refuses a bad option (status 2)" batch_status 2 "$scratch/usr/bin/zon-batch" --device 1-5 x.ini
# The manual page's example: the installed recipe burned through the command
# on the PATH, with the simulator found as the tool beside the program file,
# into a simulated EVK.
example_recipe="$scratch/usr/share/doc/$package/examples/zon-sim/demo_recipe.ini"
check "zon-batch burns the installed example recipe into a simulated EVK (status 0)" \
  batch_status 0 umockdev-run -d "$root/zon_gui/tests/usb/evk_4a61.umockdev" -- \
    "$scratch/usr/bin/zon-batch" --unlock --report "$work/batch.json" "$example_recipe"
check "its report says the EVK passed" grep -q '"passed":true' "$work/batch.json"
check "its burns are in the history" grep -q '"source":"batch"' \
  <<<"$(env -u ZON_HISTORY HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
        "$scratch/usr/bin/zon-history" --format json)"

echo ">> starting the installed window"
if "$root/zon_gui/tests/isolated_display.sh" umockdev-run -d "$root/zon_gui/tests/usb/evk_4a61.umockdev" -- \
     /usr/bin/python3 "$here/installed_start_test.py" "$scratch"; then
  pass "the installed window starts and finds its UI definition, icons and tool"
else
  fail "the installed window starts and finds its UI definition, icons and tool"
fi

# --- Debian's validators (their output is shown whole) ---
validate() {  # validate NAME COMMAND...
  local what=$1 log
  shift
  echo ">> $what: $*"
  if log=$("$@" 2>&1); then
    [[ -n "$log" ]] && echo "$log"
    pass "$what"
  else
    echo "$log"
    fail "$what"
  fi
}
validate desktop-file-validate desktop-file-validate "$scratch/usr/share/applications/$app_id.desktop"
validate appstreamcli appstreamcli validate --no-net "$scratch/usr/share/metainfo/$app_id.metainfo.xml"
man_warnings() {  # man prints its warnings on standard error, the page on standard output
  local out
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
  [[ -z "$out" ]] || { echo "$out"; return 1; }
}
for page in "$scratch"/usr/share/man/man1/*.1.gz; do
  validate "man --warnings $(basename "$page")" man_warnings "$page"
done
validate "lintian (errors fail)" lintian --fail-on error "$deb"

echo
echo "package: $passes passed, $failures failed"
((failures == 0))
