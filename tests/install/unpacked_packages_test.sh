#!/usr/bin/env bash
# The Debian packages as a consumer gets them, unpacked into a root of their
# own (dpkg-deb -x, never installed): the example consumers build against that
# root through the CMake package and through pkg-config (its files find their
# prefix from where they lie, so the root is anywhere), link the root's
# libraries and run; the unpacked tool runs on the root's libraries and tells
# their version; no unpacked file names the tree the packages were built in.
#   unpacked_packages_test.sh SOURCE_DIR PACKAGE_BUILD_DIR DEB...
set -euo pipefail
src=$(cd "$1" && pwd -P) pkgbuild=$(cd "$2" && pwd -P)
shift 2
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT
root=$work/root
for deb in "$@"; do dpkg-deb -x "$deb" "$root"; done
libdir=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail=0
bad() { echo "$*"; fail=1; }

for f in usr/lib/*/liborvaquota.so.7 usr/lib/*/liborvacore.so.7 usr/bin/orvaquota \
         usr/include/orvaquota_db.h usr/include/orvastoragecore.h \
         usr/share/man/man1/orvaquota.1.gz usr/share/bash-completion/completions/orvaquota; do
    compgen -G "$root/$f" >/dev/null || bad "not in the packages: /$f"
done
hits=$(grep -rlaF -- "$pkgbuild" "$root" || true)
[ -z "$hits" ] || bad "the package build tree is named in: ${hits//$root/}"

# root_flags FLAG...: pkg-config gave the root's include and library folders,
# and no folder outside the root.
root_flags() {
    local flag path inc=0 lib=0
    for flag in "$@"; do
        case $flag in -I* | -L*) path=$(realpath -m "${flag:2}") ;; *) continue ;; esac
        case $path/ in "$root"/*) ;; *) bad "pkg-config points outside the root: $flag" ;; esac
        [ "$path" = "$root/usr/include" ] && inc=1
        [ "$path" = "$libdir" ] && lib=1
    done
    [ $inc$lib = 11 ] || bad "pkg-config gave no -I or -L into the root: $*"
}

# ldd_root PROGRAM: each library of ours that PROGRAM loads comes from the root.
ldd_root() {
    local out lib
    out=$(LD_LIBRARY_PATH=$libdir ldd "$1")
    for lib in liborvaquota liborvacore liborvasdk liborvastoragecore; do
        grep -q "$lib\.so\.7 => $libdir/" <<<"$out" || bad "$(basename "$1"): $lib not from the root"
    done
}

# The CMake package.
cmake -S "$src/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
found=$(sed -n 's/^orvaquota_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
[ "$found" = "$libdir/cmake/orvaquota" ] || bad "find_package(orvaquota) found '$found'"
cmake --build "$work/cmake-build" >/dev/null
for p in plain_functions store_class; do
    ldd_root "$work/cmake-build/$p"
    LD_LIBRARY_PATH=$libdir "$work/cmake-build/$p" >/dev/null || bad "$p (CMake) failed"
done

# pkg-config, once with the search path into the root and once as a sysroot.
for how in path sysroot; do
    if [ $how = path ]; then
        flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs orvaquota)
    else
        flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
            pkg-config --cflags --libs orvaquota)
    fi
    read -ra words <<<"$flags"
    root_flags "${words[@]}"
    cc -std=c11 -Wall -Werror "$src/examples/plain_functions.c" -o "$work/plain_$how" \
        "${words[@]}" -lorvacore
    c++ -std=c++17 -Wall -Werror "$src/examples/store_class.cc" -o "$work/store_$how" \
        "${words[@]}" -lorvacore
    for p in plain store; do
        ldd_root "$work/${p}_$how"
        LD_LIBRARY_PATH=$libdir "$work/${p}_$how" >/dev/null || bad "${p}_$how (pkg-config) failed"
    done
done

# The tool, on the root's libraries: its version and that of the library it
# loaded are the packages' version (less a Debian revision).
ldd_root "$root/usr/bin/orvaquota"
version=$(dpkg-deb -f "$(printf '%s\n' "$@" | grep '/orvaquota-tools_')" Version)
version=${version%-*}
out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/orvaquota" --version 2>&1) ||
    bad "orvaquota --version failed: $out"
[ "$out" = "orvaquota $version (liborvaquota.so.7 $version)" ] ||
    bad "orvaquota --version printed '$out', the packages are $version"

# The tool's systemd units: in the folder this Debian's systemd reads, each
# service running the installed tool.
units=$root/lib/systemd/system
for unit in orvaquota-metrics.service orvaquota-metrics.timer orvaquota-verify.service \
            orvaquota-verify.timer; do
    [ -f "$units/$unit" ] || bad "orvaquota-tools lacks $unit"
done
for unit in orvaquota-metrics.service orvaquota-verify.service; do
    grep -q '^ExecStart=/usr/bin/orvaquota ' "$units/$unit" 2>/dev/null ||
        bad "$unit does not run /usr/bin/orvaquota"
done

[ $fail -eq 0 ] && echo "unpacked packages: examples built and ran, tool ran"
exit $fail
