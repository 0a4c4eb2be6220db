#!/usr/bin/env bash
# Installs the Debian packages the project needs, through apt-get (with sudo when not
# run as root). When every one is installed already it asks no package manager, so a
# second run works offline and without sudo.
#   scripts/setup.sh            what the console needs to run, and to build and test it
#   scripts/setup.sh --runtime  only what the installed programs need to run
# Name real packages only (what `dpkg-query -W NAME` finds once installed), never a
# virtual one: a virtual package is never "installed", and every run would install again.
set -euo pipefail

# What the console, the CLI and the simulator need to run.
runtime_packages=(
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6
  libsqlite3-0 libpq5 libssl3  # production records: SQLite, PostgreSQL, SHA-256
  libcpp-httplib0.11 # vexlonart-line's HTTP server
  libelf1            # ELF files
  qt6-qpa-plugins    # the window system plugins, loaded at run time
  fonts-wqy-microhei # the console's texts are Chinese
  fonts-dejavu-core  # the fixed-pitch face of the log and the hex views
)

# What building, testing, packaging and the benchmarks need besides.
build_packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  pkgconf            # finds cpp-httplib for vexlonart-line
  qt6-base-dev qt6-serialport-dev
  qt6-l10n-tools     # lrelease and lupdate: the window's texts in English (ui/translations)
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev # the CLI's tests read its --events lines with a JSON parser of their own
  libelf-dev
  binutils binutils-arm-none-eabi srecord
  xvfb xauth
  libxcb-damage0-dev # bench_ui sees the programs' paints on its X server
  fonts-noto-mono    # a "monospace" fontconfig does not call fixed-pitch: the window tests run beside it
  help2man dpkg-dev desktop-file-utils
  file               # CPack's dependency scan of the package's programs
  lintian man-db     # the package's check, and the man pages as man shows them
  debootstrap        # scripts/check-fresh.sh: a fresh Debian root
  libsqlite3-dev libpq-dev libssl-dev  # production records
  postgresql         # the records tests start a real server
  libcpp-httplib-dev # vexlonart-line serves its page with it
  chromium chromium-driver  # the line page's test loads it in a real browser
  hyperfine
)

case "${1:-}" in
  "") packages=("${runtime_packages[@]}" "${build_packages[@]}") ;;
  --runtime) packages=("${runtime_packages[@]}") ;;
  -h | --help)
    sed -n '2,8s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "setup.sh: unknown option $1 (try --help)" >&2
    exit 64
    ;;
esac

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup.sh: these packages are missing and there is no sudo to install them:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A name that is still not installed is a virtual package (or a typing mistake): the
# next run would install again.
mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup.sh: not installed after apt-get: ${missing[*]} (virtual packages? name the real ones)" >&2
  exit 1
fi
