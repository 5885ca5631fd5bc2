#!/usr/bin/env bash
# install-cross-deps.sh ARCH [QEMU_ROOT]: what a cross build for the Debian
# architecture ARCH (armhf or arm64) and its tests under qemu need, besides the host's
# own packages (scripts/install-deps.sh: cmake, ninja, the ffmpeg CLI for test media,
# the JDK whose JNI headers the cross build uses). Adds the architecture to dpkg when
# it is missing; installs only what is missing; uses sudo when not root.
#
# QEMU_ROOT (optional) is the folder qemu looks in before / (its -L prefix): it gets
# the target's /usr/lib/p7zip/7z.so. Android's libbacktrace, which libutils needs,
# needs that library, but p7zip-full is "Multi-Arch: foreign", so dpkg keeps only the
# host's copy; the target's is unpacked from its package instead.
set -euo pipefail

ARCH=${1:?usage: install-cross-deps.sh armhf|arm64 [QEMU_ROOT]}
QEMU_ROOT=${2:-}
case "$ARCH" in
  armhf) GNU=arm-linux-gnueabihf ;;
  arm64) GNU=aarch64-linux-gnu ;;
  *) echo "install-cross-deps.sh: unknown architecture $ARCH" >&2; exit 2 ;;
esac

# Built for the target: the libraries the library, the tool and the tests link, and
# Mesa's EGL and llvmpipe, which the GL tests load under qemu.
TARGET_PACKAGES=(
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev
  android-liblog-dev android-libutils-dev
  libegl-dev libgles-dev libx11-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libgmock-dev
)
HOST_PACKAGES=(crossbuild-essential-"$ARCH" qemu-user-static binutils-"$GNU" nlohmann-json3-dev)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi
export DEBIAN_FRONTEND=noninteractive

updated=0
if ! dpkg --print-foreign-architectures | grep -qx "$ARCH"; then
  echo "adding dpkg architecture $ARCH"
  "${SUDO[@]}" dpkg --add-architecture "$ARCH"
  "${SUDO[@]}" apt-get update -qq
  updated=1
fi

missing=()
for p in "${HOST_PACKAGES[@]}" "${TARGET_PACKAGES[@]/%/:$ARCH}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  [ $updated -eq 1 ] || "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -n "$QEMU_ROOT" ] && [ ! -f "$QEMU_ROOT/usr/lib/p7zip/7z.so" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq "p7zip-full:$ARCH" 2>/dev/null)
  mkdir -p "$QEMU_ROOT"
  dpkg-deb -x "$tmp"/p7zip-full_*_"$ARCH".deb "$tmp/x"
  mkdir -p "$QEMU_ROOT/usr/lib/p7zip"
  cp "$tmp/x/usr/lib/p7zip/7z.so" "$QEMU_ROOT/usr/lib/p7zip/"
  echo "unpacked the $ARCH 7z.so into $QEMU_ROOT"
fi
