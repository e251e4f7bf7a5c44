#!/usr/bin/env bash
# The same module with plain compiler commands, for build systems other than CMake and
# qmake: a release build through pkg-config, then the check.  Run from this folder, with
# fbd_block.pc on PKG_CONFIG_PATH:  ./build-by-hand.sh <build folder>
set -euo pipefail
out=$1
mkdir -p "$out"
# pkg-config escapes spaces in what it prints for a shell to read: eval reads it so.
eval "cflags=($(pkg-config --cflags fbd_block))"
eval "includes=($(pkg-config --cflags-only-I fbd_block))"
eval "libs=($(pkg-config --libs fbd_block))"
eval "libdir=$(pkg-config --variable=libdir fbd_block)"
eval "exportlist=$(pkg-config --variable=exportlist fbd_block)"
eval "inspect=$(pkg-config --variable=inspect fbd_block)"
eval "qtbin=$(pkg-config --variable=host_bins Qt5Core)"
CXX=${CXX:-g++}

"$qtbin/moc" "${includes[@]}" gtetplugin.h -o "$out/moc_gtetplugin.cpp"
# Format 2, uncompressed, every file with the same recorded time.
env -u SOURCE_DATE_EPOCH QT_RCC_SOURCE_DATE_OVERRIDE=1668158562 \
    "$qtbin/rcc" --format-version 2 -no-compress --name gtetplugin gtetplugin.qrc \
    -o "$out/qrc_gtetplugin.cpp"
"$qtbin/lrelease" -silent gtetplugin_en.ts -qm "$out/gtetplugin_en.qm"
for source in gtetplugin.cpp "$out/moc_gtetplugin.cpp" "$out/qrc_gtetplugin.cpp"; do
    "$CXX" -std=c++14 -O2 -I. "${cflags[@]}" -c "$source" \
        -o "$out/$(basename "$source" .cpp).o"
done
"$CXX" -shared -o "$out/libgtetplugin.so" "$out"/*.o "${libs[@]}" \
    -Wl,--no-undefined "-Wl,--version-script=$exportlist" "-Wl,-rpath,$libdir"

"$inspect" --strict "$out/libgtetplugin.so"
"$inspect" --strict --locale en "$out/libgtetplugin.so"
