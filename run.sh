#!/usr/bin/env bash
# ./run.sh test   install what is missing, build, and run every test (ctest), then
#                 the suite again under the sanitizers (tree build-asan)
# ./run.sh demo   build and run the command-line tool on a sandbox
# ./run.sh build  install what is missing and build
# ./run.sh bench  build and print the benchmark table (bench/README.md)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
SAN_BUILD_DIR=${SAN_BUILD_DIR:-build-asan}
PACKAGES=(cmake g++ make pkg-config libsqlite3-dev googletest libgtest-dev libgmock-dev
          libnss-wrapper quota btrfs-progs user-mode-linux kmod e2fsprogs
          libbenchmark-dev abigail-tools)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages (install them as root): ${missing[*]}" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_tree DIR [CMAKE_OPTION...]: configures DIR once, then builds it.
build_tree() {
    local dir=$1
    shift
    local gen=()
    command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$dir" -j "$(nproc)"
}

build() {
    install_missing
    build_tree "$BUILD_DIR"
}

# sanitized CMD [ARG...]: runs CMD with the sanitizer settings of the
# sanitizer run. Every process it starts (test binaries, their re-executed
# children, helper programs) stops at its first finding and writes its report
# into $SAN_REPORTS, so that a finding counts even where a parent process does
# not pass its child's status on. The suite preloads the kernel simulator and
# nss_wrapper ahead of the sanitizer runtime that the binaries link, so the
# runtime's check of the library order is off.
sanitized() {
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:log_path=$SAN_REPORTS/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$SAN_REPORTS/ubsan" \
        "$@"
}

# The whole suite once more, built with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer in a tree of its own ($SAN_BUILD_DIR); a failing
# test or any report fails the run. The kernel tier runs its programs inside a
# user-mode Linux guest, where the AddressSanitizer runtime cannot map its
# shadow memory: it runs in the normal tree only.
sanitizer_test() {
    build_tree "$SAN_BUILD_DIR" -DORVA_SANITIZE=ON
    SAN_REPORTS=$(mktemp -d)
    local status=0
    sanitized ctest --test-dir "$SAN_BUILD_DIR" --output-on-failure -j "$(nproc)" -LE kernel ||
        status=$?
    # Further runs of this tree go here, each through `sanitized ... || status=$?`.
    if [ -n "$(ls -A "$SAN_REPORTS")" ]; then
        echo "sanitizer reports:" >&2
        cat "$SAN_REPORTS"/* >&2
        status=1
    fi
    rm -rf "$SAN_REPORTS"
    return "$status"
}

case "${1:-}" in
test)
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
    sanitizer_test
    ;;
demo)
    build
    exec tools/demo.sh "$BUILD_DIR"
    ;;
build)
    build
    ;;
bench)
    build
    "$BUILD_DIR/bench/bench_table" "${@:2}" "$BUILD_DIR/bench"
    ;;
*)
    sed -n '2,5p' "$0" | sed 's/^# //'
    exit 2
    ;;
esac
