#!/usr/bin/env bash
# ./run.sh test   install what is missing, build, and run every test (ctest), then
#                 the suite again under the sanitizers (tree build-asan), then the
#                 reliability runs: fuzzing, ThreadSanitizer, valgrind memcheck
# ./run.sh demo   build and run the command-line tool on a sandbox
# ./run.sh build  install what is missing and build
# ./run.sh bench  build and print the benchmark table (bench/README.md)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
SAN_BUILD_DIR=${SAN_BUILD_DIR:-build-asan}
PACKAGES=(cmake g++ make pkg-config libsqlite3-dev googletest libgtest-dev libgmock-dev
          libnss-wrapper quota btrfs-progs user-mode-linux kmod e2fsprogs
          libbenchmark-dev abigail-tools keyutils clang libclang-rt-14-dev valgrind)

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

# configure_tree DIR [CMAKE_OPTION...]: configures DIR once (the compiler from
# CC and CXX).
configure_tree() {
    local dir=$1
    shift
    local gen=()
    command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
}

# build_tree DIR [CMAKE_OPTION...]: configures DIR once, then builds it.
build_tree() {
    configure_tree "$@"
    cmake --build "$1" -j "$(nproc)"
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

# Reliability runs beyond the suite (docs/reliability.md): every fuzz target
# for FUZZ_SECONDS from its seed corpus (clang with libFuzzer, tree
# build-fuzz), the threads test under ThreadSanitizer (tree build-tsan), and
# part of the suite under valgrind memcheck with descriptor tracking.
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
FUZZ_TARGETS=(store_file_fuzzer conf_file_fuzzer btrfs_line_fuzzer cli_quotafile_fuzzer cli_json_fuzzer
              cli_text_fuzzer)
MEMCHECK_TESTS=(store_quota_db_open_test store_quota_db_query_test store_quota_db_modify_test
                store_quota_db_for_each_test store_quota_db_path_get_test
                btrfs_share_user_quota_test rel_damaged_store_test rel_hostile_store_test
                rel_fault_sweep_test rel_fault_sweep_engine_test rel_io_fault_test
                rel_threads_test)

# Each target runs from a copy of its seed corpus and the inputs that once
# failed; a crash leaves its input in the tree's fuzz-artifacts folder and
# fails the run (make it a regression case: tests/fuzz/regressions/<target>/).
fuzz_test() {
    CC=clang CXX=clang++ configure_tree "$FUZZ_BUILD_DIR" -DORVA_FUZZ=ON
    cmake --build "$FUZZ_BUILD_DIR" -j "$(nproc)" --target "${FUZZ_TARGETS[@]}"
    local t work artifacts="$FUZZ_BUILD_DIR/fuzz-artifacts"
    mkdir -p "$artifacts"
    for t in "${FUZZ_TARGETS[@]}"; do
        work=$(mktemp -d)
        cp tests/fuzz/corpus/"$t"/* "$work"/
        if [ -d tests/fuzz/regressions/"$t" ]; then cp tests/fuzz/regressions/"$t"/* "$work"/; fi
        ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1" \
            "$FUZZ_BUILD_DIR/tests/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
            -artifact_prefix="$artifacts/$t-" "$work" >"$work.log" 2>&1 || {
            tail -n 60 "$work.log" >&2
            echo "fuzz $t: failed; the input is in $artifacts" >&2
            rm -rf "$work" "$work.log"
            return 1
        }
        echo "fuzz $t: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log") inputs," \
             "$(sed -n 's/^stat::new_units_added: *//p' "$work.log") new, no crash"
        rm -rf "$work" "$work.log"
    done
}

tsan_test() {
    local flags="-fsanitize=thread -g -O1"
    configure_tree "$TSAN_BUILD_DIR" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
    cmake --build "$TSAN_BUILD_DIR" -j "$(nproc)" --target rel_threads_test
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$PWD/tests/reliability/tsan.supp" \
        timeout 300 "$TSAN_BUILD_DIR/tests/reliability/rel_threads_test" >"$TSAN_BUILD_DIR/tsan.log" 2>&1 || {
        cat "$TSAN_BUILD_DIR/tsan.log" >&2
        echo "tsan: failed" >&2
        return 1
    }
    echo "tsan rel_threads_test: no race"
}

memcheck_test() {
    tests/reliability/memcheck.sh "$BUILD_DIR" "${MEMCHECK_TESTS[@]}"
}

reliability_test() {
    fuzz_test
    tsan_test
    memcheck_test
}

case "${1:-}" in
test)
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
    sanitizer_test
    reliability_test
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
    sed -n '2,7p' "$0" | sed 's/^# //'
    exit 2
    ;;
esac
