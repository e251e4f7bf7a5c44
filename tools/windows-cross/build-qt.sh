#!/usr/bin/env bash
# Builds Qt's base module for 64-bit Windows (x86_64-w64-mingw32) from the distribution's
# own Qt source package, into PREFIX, with the mingw runtime beside Qt's DLLs.  Only what
# this project uses: Core, Gui, Test, the minimal, offscreen and windows platforms, and the
# host's moc, rcc and qmake.  Run again with the same recipe, it does nothing.
#   build-qt.sh PREFIX
set -euo pipefail

prefix=$1
recipe=$(sha256sum "$0" | cut -c1-16)
# Two runs at once (two clones, say) build it once: the second waits for the first.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.recipe" ] && [ "$(cat "$prefix/.recipe")" = "$recipe" ]; then
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fbd-cross-qt.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The version the host's Qt has, so that the same major and minor are built.
apt-get source --download-only qtbase-opensource-src >/dev/null
dpkg-source --extract --no-check qtbase-opensource-src_*.dsc source >/dev/null
mkdir build && cd build
export MAKEFLAGS="-j$(nproc)"
# tabletevent goes: Debian's trimmed source lacks its third-party part.
../source/configure -prefix "$prefix" \
    -platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -opensource -confirm-license -release -shared -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -qt-zlib -qt-libpng -qt-pcre -qt-freetype -qt-harfbuzz \
    -no-libjpeg -no-vulkan -no-widgets -no-feature-sql -no-feature-network -no-feature-xml \
    -no-feature-concurrent -no-feature-tabletevent -no-feature-direct2d -no-feature-vkgen \
    >configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }
make >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
make install >install.log 2>&1 || { tail -40 install.log >&2; exit 1; }
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$runtime/libgcc_s_seh-1.dll" "$runtime/libstdc++-6.dll" \
   /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$prefix/bin/"
echo "$recipe" >"$prefix/.recipe"
