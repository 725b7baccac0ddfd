# Shared by the scripts in scripts/: package installation and the build.
# shellcheck shell=bash

QUORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What building Quorvel needs on Debian 12.
QUORVEL_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-qpa-plugins libgl-dev
  libssh-dev libsecret-1-dev libglib2.0-dev libxcb1-dev
)
# What running it needs beyond that: a Secret Service for passwords, the icons, SVG support.
QUORVEL_RUN_PACKAGES=(gnome-keyring dbus-x11 adwaita-icon-theme libqt6svg6)
# What the test suite and the benchmarks need: the servers they start and a virtual display.
QUORVEL_TEST_PACKAGES=(
  dbus gnome-keyring openssh-server openssh-client dropbear-bin libpam-oath netcat-openbsd rclone python3 python3-paramiko xvfb xauth
  procps iproute2 adwaita-icon-theme libqt6svg6 desktop-file-utils python3-xlib
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Instalando paquetes: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# Configures and builds into build/ (or $QUORVEL_BUILD_DIR).
build_quorvel() {
  local build_dir="${QUORVEL_BUILD_DIR:-$QUORVEL_ROOT/build}"
  cmake -S "$QUORVEL_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$build_dir" --parallel "$(nproc)"
}
