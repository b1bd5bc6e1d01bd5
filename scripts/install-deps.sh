#!/bin/sh
# Installs what building and testing hoardex, edpick and unhoard need on Debian 12:
# the compiler and CMake, GoogleTest, zlib, and the outside ZIP readers and tools
# that the tests use as oracles (unzip, 7zip, unar, zip, tmux, clang for the
# fuzz target), and bsdtar for the reader report.
set -e
packages="g++ cmake make ninja-build libgtest-dev zlib1g-dev unzip zip 7zip unar tmux clang libclang-rt-14-dev libarchive-tools"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
