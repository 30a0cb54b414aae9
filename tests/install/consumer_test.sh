#!/usr/bin/env bash
# Installs the build tree into a temporary prefix (the library and the platform
# stand-in as their two components), then builds the example consumers against
# that tree, once with the CMake package and once with pkg-config, and runs
# them. usage: consumer_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

for component in library platform; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
lib=$(find "$prefix" -name 'liborvaquota.so.7' -print -quit)
[ -n "$lib" ] || { echo "liborvaquota.so.7 was not installed"; exit 1; }
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/liborvaquota.so")" = liborvaquota.so.7 ] ||
    { echo "liborvaquota.so does not point at liborvaquota.so.7"; exit 1; }
for h in orvaquota.h orvaquota_db.h orvaquota_export.h orvacore.h orvastoragecore.h; do
    [ -f "$prefix/include/$h" ] || { echo "header $h was not installed"; exit 1; }
done

# The CMake package.
cmake -S "$src/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/plain_functions"
"$work/cmake-build/store_class"

# pkg-config, with the compilers alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Werror "$src/examples/plain_functions.c" -o "$work/plain_pc" \
    $(pkg-config --cflags --libs orvaquota) -lorvacore -Wl,-rpath,"$libdir"
"$work/plain_pc"
echo "1 passed, 0 failed"
