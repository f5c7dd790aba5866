#!/usr/bin/env bash
# Installs the Debian packages a build needs, and only those that are
# missing. Usage: install-deps.sh test|demo|bench|fuzz|tsan
set -euo pipefail

base=(cmake ninja-build g++ python3 libgtest-dev libgmock-dev libssl-dev libdb5.3-dev db5.3-util libmcrypt-dev)
case "${1:-test}" in
    # mold: the sanitizer build's linker (CMakeLists.txt, ORV_LINKER).
    test) pkgs=("${base[@]}" zlib1g-dev mold patch) ;;
    tsan) pkgs=("${base[@]}" zlib1g-dev) ;;
    demo) pkgs=("${base[@]}" zlib1g-dev coreutils) ;;
    bench) pkgs=("${base[@]}" libbenchmark-dev libisal-dev libtirpc-dev zlib1g-dev) ;;
    fuzz) pkgs=("${base[@]}" clang libclang-rt-14-dev) ;;
    *) echo "install-deps.sh: unknown set '$1'" >&2; exit 1 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
