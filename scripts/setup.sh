#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, make fixtures and run the
# benchmarks. Installs only what is missing; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libblkid-dev libudev-dev libssl-dev libmagic-dev libmagic1 libmagic-mgc file
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev ewf-tools qemu-utils
  dosfstools e2fsprogs fdisk mtools exfatprogs exfat-fuse sleuthkit ntfs-3g nbdkit libnbd-bin fuse3 fusefat
  xz-utils python3 hyperfine time
  qt6-base-dev xvfb xauth imagemagick
  dbus-daemon at-spi2-core python3-pyatspi
  scdoc desktop-file-utils appstream dpkg-dev bash-completion
  udisks2 udev dbus-daemon dbus-bin
  zlib1g-dev testdisk foremost
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
