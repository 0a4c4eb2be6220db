#!/usr/bin/env bash
# Checks what a user gets: `cmake --install` of build/ into a scratch prefix (every
# file in its place, each program's --version from there, the man pages, where the
# udev rule goes), the README's examples run as written with that prefix on PATH, the
# Debian package made by CPack (lintian, unpacked with dpkg -x and run from there),
# and a second scripts/setup.sh that needs no package manager.
#   scripts/check-install.sh     (after scripts/test.sh has built build/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${VX_BUILD_DIR:-build}

scratch=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check-install: FAILED: $*" >&2
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "check-install: ok: $what"; else fail "$what"; fi
}

programs=(vexlonart vexlonart-tool vexlonart-cli vexlon-sim vexlonart-line)
installed_files=(
  bin/vexlonart bin/vexlonart-tool bin/vexlonart-cli bin/vexlon-sim bin/vexlonart-line
  share/applications/vexlonart.desktop
  share/icons/hicolor/scalable/apps/vexlonart.svg
  share/vexlonart/translations/vexlonart_en.qm
  share/man/man1/vexlonart.1.gz share/man/man1/vexlonart-tool.1.gz
  share/man/man1/vexlonart-cli.1.gz share/man/man1/vexlon-sim.1.gz share/man/man1/vexlonart-line.1.gz
  share/doc/vexlonart/copyright share/doc/vexlonart/changelog.gz
  lib/udev/rules.d/60-vexlonart.rules
)

# Each program answers --version from ROOT/bin, with no display.
versions_from() {
  local root=$1 p out
  for p in "${programs[@]}"; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/$p" --version) || return 1
    [ "$out" = "$p $(project_version)" ] || { echo "  $p --version said: $out" >&2; return 1; }
  done
}
project_version() { sed -n 's/^project(VexlonART VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt"; }

files_in() {
  local root=$1 f ok=0
  for f in "${installed_files[@]}"; do
    [ -f "$root/$f" ] || { echo "  missing: $root/$f" >&2; ok=1; }
  done
  return $ok
}

udev_rule_right() {
  local rule=$1
  grep -q 'GROUP="dialout"' "$rule" && grep -q 'TAG+="uaccess"' "$rule" &&
    grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$rule"
}

desktop_entry_right() {
  local entry=$1
  grep -qx 'Exec=vexlonart --desktop %f' "$entry" && grep -qx 'Icon=vexlonart' "$entry" &&
    { ! command -v desktop-file-validate >/dev/null 2>&1 || desktop-file-validate "$entry"; }
}

# 1. cmake --install into a scratch prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null 2>"$scratch/install.err"
check "cmake --install puts every file in its place" files_in "$prefix"
check "each installed program answers --version" versions_from "$prefix"
check "the udev rule gives dialout, uaccess and the ModemManager ignore" \
  udev_rule_right "$prefix/lib/udev/rules.d/60-vexlonart.rules"
# udev reads /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d, not a scratch prefix.
check "an install whose udev rule udev does not read says so" \
  grep -qF "the udev rule went to $prefix/lib/udev/rules.d, where udev does not read it" "$scratch/install.err"
staged=$scratch/staged
DESTDIR=$staged cmake --install "$build" --prefix /usr/local >/dev/null 2>"$scratch/staged.err"
check "the default prefix puts the udev rule where udev reads it, without a word" bash -c \
  "[ -f '$staged/usr/local/lib/udev/rules.d/60-vexlonart.rules' ] && ! grep -q udev '$scratch/staged.err'"
check "the desktop entry starts vexlonart with its icon" desktop_entry_right "$prefix/share/applications/vexlonart.desktop"
man_pages_right() {
  local p page
  for p in "${programs[@]}"; do
    page=$prefix/share/man/man1/$p.1.gz
    zcat "$page" | grep -q "^\.TH ${p^^} \"1\"" || return 1
    zcat "$page" | grep -qF -- '\-\-version' || return 1
  done
}
check "each man page is the program's own (section 1, its options)" man_pages_right
# Each example of a program's --help stands on a line of its own in the page, as man
# shows it.
man_examples_apart() {
  local p example shown failed=0
  for p in "${programs[@]}"; do
    shown=$(MANWIDTH=200 man -l "$prefix/share/man/man1/$p.1.gz" 2>/dev/null |
      awk '/^EXAMPLES/ { on = 1; next } /^[A-Z]/ { on = 0 } on { sub(/^ +/, ""); print }')
    while IFS= read -r example; do
      grep -qxF -- "$example" <<<"$shown" || { echo "  $p: not a line of its own: $example" >&2; failed=1; }
    done < <(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$p" --help |
      awk '/^Examples:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { sub(/^ +/, ""); print }')
  done
  return $failed
}
check "the man pages show one example a line" man_examples_apart

# The console reads the window's English texts from ROOT/share: started in English it
# runs until it is stopped (a console that cannot read them exits 1 at once, saying so).
console_in_english_from() {
  local root=$1 dir status
  dir=$(mktemp -d -p "$scratch")
  set +e
  (cd "$dir" && timeout -s TERM 3 env QT_QPA_PLATFORM=offscreen VEXLONART_PORT_DIR="$dir" \
    "$root/bin/vexlonart" --language en >/dev/null 2>"$dir/err")
  status=$?
  set -e
  [ "$status" -eq 124 ] && ! grep -q "cannot read the window's texts" "$dir/err" ||
    { echo "  vexlonart --language en: status $status: $(head -c 300 "$dir/err")" >&2; return 1; }
}
check "the installed console reads its English window texts" console_in_english_from "$prefix"

# 2. The README's examples, as written, from a working directory of their own.
work=$scratch/work
mkdir -p "$work" "$scratch/ports"
readme_block() {  # the shell block after the heading that starts with $1
  awk -v h="$1" 'index($0, h) == 1 { on = 1; next } on && /^```sh/ { inb = 1; next }
                 inb && /^```/ { exit } inb { print }' "$repo/README.md"
}
run_examples() {  # run_examples HEADING: every line of its block must exit with a status in ALLOWED
  local line status
  while IFS= read -r line; do
    line=${line%%#*}
    [ -n "${line// /}" ] || continue
    set +e
    (cd "$work" && env PATH="$prefix/bin:$PATH" VEXLONART_PORT_DIR="$scratch/ports" bash -c "$line" >/dev/null 2>"$scratch/err")
    status=$?
    set -e
    case " $ALLOWED " in
      *" $status "*) echo "check-install: ok: README: $line (status $status)" ;;
      *) fail "README: $line (status $status: $(head -c 300 "$scratch/err"))" ;;
    esac
  done
}
# The files the examples name.
head -c 3000 /dev/urandom >"$work/app.bin"
"$prefix/bin/vexlonart-tool" save --chip AT32F403ACGU7 --format hex "$work/app.bin" "$work/app.hex" 2>/dev/null
# A build straight from the cross tools: app.bin as code in flash at 0x08000000.
printf '.text\n.incbin "app.bin"\n' >"$work/firmware.s"
(cd "$work" && arm-none-eabi-as firmware.s -o firmware.o && arm-none-eabi-ld -Ttext=0x08000000 -e 0x08000000 firmware.o -o firmware.elf)
ALLOWED="0" run_examples "## Files and projects away from the line" < <(readme_block "## Files and projects away from the line")

"$prefix/bin/vexlon-sim" --quiet --units 2 --standalone 500 --period 1 --port-dir "$scratch/ports" &
sim_pid=$!
for _ in $(seq 1 50); do [ -e "$scratch/ports/sim2" ] && break; sleep 0.1; done
# Against two simulated units: every example runs (0); one naming ports this machine
# has not got finds none of them (2).
ALLOWED="0 2" run_examples "Examples:" < <(readme_block "Examples:")
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=""

# 3. The Debian package: built by CPack, unpacked with dpkg -x, run from there.
(cd "$build" && rm -f vexlonart_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vexlonart_*.deb)
root=$scratch/deb
dpkg -x "$deb" "$root"
check "the package holds every file under /usr" files_in "$root/usr"
check "each program of the package answers --version" versions_from "$root/usr"
check "the package's console reads its English window texts" console_in_english_from "$root/usr"
depends=$(dpkg-deb -f "$deb" Depends)
check "the package depends on the Qt libraries, the HTTP library, the platform plugins and the fonts" bash -c \
  "for d in libqt6widgets6 libqt6serialport6 libelf1 libcpp-httplib0.11 qt6-qpa-plugins fonts-wqy-microhei fonts-dejavu-core; do grep -q \"\$d\" <<<'$depends' || exit 1; done"
check "the package puts the udev rule where udev reads it" test -f "$root/usr/lib/udev/rules.d/60-vexlonart.rules"
# Lintian's errors are what keeps a package out of a Debian archive; its warnings and
# notes are shown.
lintian_passes() {
  local out status
  out=$(lintian --fail-on error --display-info "$deb" 2>&1)
  status=$?
  grep -v '^running with root privileges' <<<"$out" | sed 's/^/  lintian: /' >&2
  return $status
}
check "lintian finds no error in the package" lintian_passes

# 4. A second set-up with every package installed calls no package manager.
fake=$scratch/no-apt
mkdir -p "$fake"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s was called" >&2\nexit 100\n' "$tool" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
check "a second scripts/setup.sh calls no package manager" env PATH="$fake:$PATH" scripts/setup.sh
check "a second scripts/setup.sh --runtime calls no package manager" env PATH="$fake:$PATH" scripts/setup.sh --runtime

if [ "$failures" -ne 0 ]; then
  echo "check-install: $failures check(s) failed" >&2
  exit 1
fi
echo "check-install: every check passed"
