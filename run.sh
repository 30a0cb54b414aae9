#!/usr/bin/env bash
# ./run.sh test   install what is missing, build, and run every test (ctest)
# ./run.sh demo   build and run the command-line tool on a sandbox
# ./run.sh build  install what is missing and build
# ./run.sh bench  build and print the benchmark table (bench/README.md)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(cmake g++ make libsqlite3-dev googletest libgtest-dev libgmock-dev
          libnss-wrapper quota btrfs-progs user-mode-linux kmod e2fsprogs
          libbenchmark-dev)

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

build() {
    install_missing
    local gen=()
    command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S . -B "$BUILD_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}

case "${1:-}" in
test)
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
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
