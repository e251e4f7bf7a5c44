#!/usr/bin/env bash
# Sets up what is missing on Debian 12, builds, and runs one of:
#   ./run.sh                 build, then inspect every block module built and draw its block
#   ./run.sh test [PRESET]   build, then run the whole test suite; PRESET is release (the
#                            default), asan (AddressSanitizer with UBSan) or tsan
#   ./run.sh bench [--smoke] build, then run the benchmarks; --smoke runs each once
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-inspect}

packages=(cmake make g++ binutils qtbase5-dev qttools5-dev qttools5-dev-tools
          libbenchmark-dev fonts-wqy-microhei abigail-tools pkg-config)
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
    cmake --preset "$1"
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
    preset=${2:-release}
    build "$preset"
    ctest --preset "$preset" --parallel "$(nproc)"
    ;;
bench)
    build release
    shift
    build/bin/fbd-bench "$@"
    ;;
*)
    echo "usage: $0 [inspect | test [release|asan|tsan] | bench [--smoke]]" >&2
    exit 2
    ;;
esac
