#!/usr/bin/env bash
# Sets up what is missing on Debian 12, builds, and runs one of:
#   ./run.sh                 build, then inspect every block module built and draw its block
#   ./run.sh test [PRESET]   build, then run the whole test suite; PRESET is release (the
#                            default), asan (AddressSanitizer with UBSan), tsan or clang
#   ./run.sh build PRESET    build only; clazy builds with Qt's static analyser
#   ./run.sh bench [--smoke] build, then run the benchmarks; --smoke runs each once
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-inspect}
preset=${2:-release}

packages=(cmake make g++ binutils qtbase5-dev qttools5-dev qttools5-dev-tools
          libbenchmark-dev fonts-wqy-microhei abigail-tools pkg-config bubblewrap)
case "$preset" in
clang) packages+=(clang) ;;
clazy) packages+=(clang clazy) ;;
esac
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi

build() {
    # CI takes no warning.
    cmake --preset "$1" ${CI:+-DFBD_WARNINGS_AS_ERRORS=ON}
    cmake --build --preset "$1" --parallel "$(nproc)"
}

# Nothing here opens a window.
export QT_QPA_PLATFORM=offscreen

case "$mode" in
inspect)
    build release
    build/bin/fbd-inspect --render build/blocks.png build/plugins
    echo "Drawn: build/blocks.png"
    ;;
test)
    build "$preset"
    ctest --preset "$preset" --parallel "$(nproc)"
    ;;
build)
    build "$preset"
    ;;
bench)
    build release
    shift
    build/bin/fbd-bench "$@"
    ;;
*)
    echo "usage: $0 [inspect | test [release|asan|tsan|clang] | build PRESET | bench [--smoke]]" >&2
    exit 2
    ;;
esac
