#!/usr/bin/env bash
# Sets up what is missing on Debian 12, builds, and runs one of:
#   ./run.sh                 build, then inspect every block module built and draw its block
#   ./run.sh test [PRESET]   build, then run the whole test suite; PRESET is release (the
#                            default), asan (AddressSanitizer with UBSan), tsan, clang, or
#                            windows (mingw-w64 against a Qt cross-built once into a cache,
#                            the suite under wine)
#   ./run.sh build PRESET    build only; clazy builds with Qt's static analyser
#   ./run.sh bench [--smoke] build, then run the benchmarks, every ratio from paired runs
#                            with its interval; --smoke runs each once
#   ./run.sh package         build the block-module kit alone (preset kit) and make its
#                            Debian package, build-kit/fbd-block-kit_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-inspect}
preset=${2:-release}

packages=(cmake make g++ binutils qtbase5-dev qttools5-dev qttools5-dev-tools
          rapidjson-dev libbenchmark-dev fonts-wqy-microhei abigail-tools pkg-config bubblewrap
          libseccomp-dev)
# The kit's test checks that Qt 6 is refused.
if [ "$mode" = test ]; then packages+=(qt6-base-dev); fi
# The release preset installs the kit's Debian package on a fresh Debian 12 it bootstraps,
# and makes the package (git: the generated project's CI script runs in a clone).
if [ "$mode" = test ] && [ "$preset" = release ]; then packages+=(debootstrap dpkg-dev git); fi
# The benchmark counts instructions under callgrind, and runs Qt's qtplugininfo beside
# fbd-inspect.
if [ "$mode" = bench ]; then packages+=(valgrind qtbase5-dev-tools); fi
# The package's dependencies on libraries are found by dpkg-shlibdeps.
if [ "$mode" = package ]; then packages+=(dpkg-dev); fi
case "$preset" in
clang) packages+=(clang) ;;
clazy) packages+=(clang clazy) ;;
windows) packages+=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev) ;;
esac
# apt-get, waiting while another apt-get or dpkg holds the package manager's lock (a
# machine updating itself at boot, another run beside this one), and saying so once:
# dpkg's own lock is waited for by apt-get itself, the lists' lock of `apt-get update` is
# not, and is tried again every 5 s.  Up to 10 minutes each.
apt_get() {
    local log status said=
    log=$(mktemp)
    for ((waited = 0; ; waited += 5)); do
        status=0
        apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$log" || status=$?
        if [ "$status" -eq 0 ] || [ "$waited" -ge 600 ] \
            || ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$log"; then
            cat "$log" >&2
            rm -f "$log"
            return "$status"
        fi
        if [ -z "$said" ]; then
            echo "run.sh: another apt-get or dpkg holds the package manager's lock; waiting for it (up to 10 minutes)" >&2
            said=1
        fi
        sleep 5
    done
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -eq 0 ]; then
        apt_get update
        DEBIAN_FRONTEND=noninteractive apt_get install -y --no-install-recommends "${missing[@]}"
    else
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi

# The Windows build's Qt: built once from the distribution's own Qt source, with the
# host Qt's major and minor, into a cache that outlives the build folders.
prepare_windows() {
    if ! grep -rqs '^Types: deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "apt-get source needs a deb-src entry in /etc/apt/sources.list.d" >&2
            exit 1
        fi
        # The deb entries again, for sources.
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/fbd-deb-src.sources
        else
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
                >/etc/apt/sources.list.d/fbd-deb-src.list
        fi
        apt_get update
    fi
    local version
    version=$(/usr/lib/qt5/bin/qmake -query QT_VERSION)
    export FBD_CROSS_QT=${FBD_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/fbd}/qt-${version%.*}-x86_64-w64-mingw32
    tools/windows-cross/build-qt.sh "$FBD_CROSS_QT"
}

# wine's background services for the build folder's own wine prefix (the toolchain's
# default), started before the tests, so that they do not hold a test's output open
# after it ended; ended with the run.  Another build's wine is not touched.
start_wine() {
    wine_prefix=$PWD/build-windows/wine
    mkdir -p "$wine_prefix"
    WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 &
    cmake/toolchains/wine-run --prefix "$wine_prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
    trap 'WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
}

build() {
    if [ "$1" = windows ]; then
        prepare_windows
    fi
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
    if [ "$preset" = windows ]; then
        start_wine
    fi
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
package)
    build kit
    (cd build-kit && cpack -G DEB)
    ls build-kit/fbd-block-kit_*.deb
    ;;
*)
    echo "usage: $0 [inspect | test [release|asan|tsan|clang|windows] | build PRESET | bench [--smoke] | package]" >&2
    exit 2
    ;;
esac
