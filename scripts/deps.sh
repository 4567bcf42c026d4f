#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the package and the screenshot script need,
# only when one of them is missing. Uses sudo when not root, or prints the command to run.
# Packages named as arguments are needed too (scripts/fuzz.sh names the clang ones).
set -euo pipefail
PKGS=(cmake ninja-build g++ ccache qt6-base-dev qt6-charts-dev qt6-serialport-dev libqt6opengl6-dev qt6-image-formats-plugins
      libgtest-dev googletest libbenchmark-dev libjpeg-dev xvfb xauth imagemagick
      dpkg-dev file man-db "$@")
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  bash -c "$cmd"
elif command -v sudo >/dev/null 2>&1; then
  sudo bash -c "$cmd"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root: $cmd" >&2
  exit 1
fi
