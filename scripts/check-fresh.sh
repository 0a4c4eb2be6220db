#!/usr/bin/env bash
# Proves the set-up on a fresh Debian 12 machine: makes a minimal Debian 12 root
# (debootstrap --variant=minbase bookworm), copies the repository into it (what git
# tracks and what it does not ignore, as on disk), and runs there scripts/setup.sh,
# the build of the five programs and their man pages, and the Debian package; then
# installs that package there and asks each program for its version.
#   scripts/check-fresh.sh
# Needs root (debootstrap, chroot, /proc in the root) and the Debian mirror
# ($VX_DEBIAN_MIRROR, default http://deb.debian.org/debian). Without them it says why
# and exits 77 (skipped); .ci/run goes on then.
set -euo pipefail
cd "$(dirname "$0")/.."

mirror=${VX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm

skip() {
  echo "check-fresh: SKIPPED: $*" >&2
  exit 77
}

# The mirror answers when its Release file of the suite comes back with 200.
mirror_answers() {
  local rest host path
  [[ $mirror =~ ^http://([^/:]+)(/.*)?$ ]] || return 1
  host=${BASH_REMATCH[1]}
  path=${BASH_REMATCH[2]:-}
  rest=$(timeout 15 bash -c '
    exec 3<>"/dev/tcp/$1/80" || exit 1
    printf "HEAD %s/dists/%s/Release HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" "$2" "$3" "$1" >&3
    head -1 <&3' _ "$host" "$path" "$suite" 2>/dev/null) || return 1
  [[ $rest =~ ^HTTP/1\.[01]\ 200 ]]
}

[ "$(id -u)" -eq 0 ] || skip "not root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null 2>&1 || skip "no debootstrap (scripts/setup.sh installs it)"
mirror_answers || skip "the Debian mirror $mirror does not answer (an http:// mirror is needed)"

work=$(mktemp -d /var/tmp/vexlonart-fresh.XXXXXX)
root=$work/root
cleanup() {
  # Everything mounted inside the root comes off before anything is removed, and the
  # removal never leaves the root's own file system.
  local m
  while read -r m; do umount -l "$m" 2>/dev/null || true; done < <(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r)
  if awk -v r="$root/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "check-fresh: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

step() { echo "check-fresh: $*"; }
started=$SECONDS
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

step "a minimal Debian 12 root from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; echo "check-fresh: FAILED: debootstrap" >&2; exit 1; }
# No service of a package (the PostgreSQL server) starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"

step "the repository into /src"
mkdir "$root/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
    tar -xf - -C "$root/src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$root/src"
fi

# Each step's output goes to its log; a failing step shows the end of it.
run_step() {  # run_step NAME WHAT COMMAND
  local name=$1 what=$2
  step "$what"
  if ! in_root bash -c "$3" >"$work/$name.log" 2>&1; then
    tail -40 "$work/$name.log" >&2
    echo "check-fresh: FAILED: $what, in a fresh Debian 12 root" >&2
    exit 1
  fi
}
run_step setup "scripts/setup.sh" 'cd /src && scripts/setup.sh'
run_step build "the programs, their man pages and the Debian package" \
  'cd /src && cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_WITH_BENCH=OFF &&
   cmake --build build -j "$(nproc)" --target vexlonart vexlonart-tool vexlonart-cli vexlon-sim vexlonart-line man_pages package_docs &&
   cd build && cpack -G DEB'
run_step install "the package installed there, each program's --version" \
  'cd /src/build && apt-get install -y -qq ./vexlonart_*.deb &&
   for p in vexlonart vexlonart-tool vexlonart-cli vexlon-sim vexlonart-line; do "/usr/bin/$p" --version || exit 1; done'
step "passed ($((SECONDS - started)) s)"
