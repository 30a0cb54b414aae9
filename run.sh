#!/usr/bin/env bash
# ./run.sh test   install what is missing, build, and run every test (ctest), then
#                 the Debian packages (built, lintian, unpacked for the examples),
#                 the suite again under the sanitizers (tree build-asan), then the
#                 reliability runs: fuzzing, ThreadSanitizer, valgrind memcheck
# ./run.sh fuzz   install what is missing and run only the fuzzing (tree build-fuzz)
# ./run.sh demo   build what the tour needs and run the command-line tool on a
#                 sandbox (as root: the tour sets quotas)
# ./run.sh build  install what is missing and build
# ./run.sh package  build the Debian packages into build-deb/ (docs/packaging.md)
# ./run.sh bench  build and print the benchmark table (bench/README.md)
# Settings from the environment: JOBS (parallel jobs, default all processors),
# FUZZ_SECONDS (per fuzz target, default 20), CI (when set to anything but
# "false" or "0", compiler warnings fail the build).
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
SAN_BUILD_DIR=${SAN_BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
# libclang-rt-dev: the sanitizer and libFuzzer runtimes of the default clang.
# build-essential to ninja-build: building the Debian packages (debian/control's
# Build-Depends) and checking them. chromium, python3-prometheus-client: the
# tool tests render the report page and read the metrics back.
PACKAGES=(cmake g++ make pkg-config libsqlite3-dev googletest libgtest-dev libgmock-dev
          libnss-wrapper quota btrfs-progs user-mode-linux kmod e2fsprogs
          libbenchmark-dev abigail-tools keyutils clang libclang-rt-dev valgrind jq
          build-essential debhelper dpkg-dev fakeroot lintian pkg-kde-tools ninja-build
          chromium python3-prometheus-client)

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

# Compiler warnings fail the build in CI.
case "${CI:-}" in
"" | false | 0) WERROR=OFF ;;
*) WERROR=ON ;;
esac

# configure_tree DIR [CMAKE_OPTION...]: configures DIR with these options, on
# every call, so that a changed option reaches a tree made before (a second
# configure that changes nothing takes a fraction of a second and rebuilds
# nothing). A new tree takes its compiler from CC and CXX; the compiler of an
# existing tree stays.
configure_tree() {
    local dir=$1
    shift
    local gen=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
    cmake --log-level=WARNING -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVA_WERROR="$WERROR" "$@"
}

# build_tree DIR [CMAKE_OPTION...]: configures DIR, then builds it.
build_tree() {
    configure_tree "$@"
    cmake --build "$1" -j "$JOBS"
}

# labelled_tests DIR LABEL: the commands of DIR's tests that carry LABEL, one
# line per test, its words quoted for the shell (eval "cmd=($line)"). ctest
# knows a test's command once its binary is built.
labelled_tests() {
    ctest --test-dir "$1" -N -L "^$2\$" --show-only=json-v1 | jq -r '.tests[]
        | if .command then .command | @sh
          else "test \(.name): its binary is not built\n" | halt_error(1) end'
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
    build_tree "$SAN_BUILD_DIR" -DORVA_SANITIZE=address
    SAN_REPORTS=$(mktemp -d)
    local status=0
    sanitized ctest --test-dir "$SAN_BUILD_DIR" --output-on-failure -j "$JOBS" -LE kernel ||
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
# the tests labelled memcheck under valgrind memcheck with descriptor tracking.
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

# The fuzz targets (tests/fuzz/CMakeLists.txt) are built by orva_fuzz_targets;
# each test labelled fuzz in the fuzz tree runs one of them: the first word of
# its command is the binary, the words after the options the folders of its
# inputs. Each target runs from a copy of those inputs (its seed corpus and the
# inputs that once failed); a crash leaves its input in the tree's
# fuzz-artifacts folder and fails the run (make it a regression case:
# tests/fuzz/regressions/<target>/).
fuzz_test() {
    CC=clang CXX=clang++ configure_tree "$FUZZ_BUILD_DIR" -DORVA_SANITIZE=fuzzer
    cmake --build "$FUZZ_BUILD_DIR" -j "$JOBS" --target orva_fuzz_targets
    local list line cmd a t work artifacts="$FUZZ_BUILD_DIR/fuzz-artifacts" lines=()
    list=$(labelled_tests "$FUZZ_BUILD_DIR" fuzz)
    [ -n "$list" ] && mapfile -t lines <<<"$list"
    if [ ${#lines[@]} -eq 0 ]; then
        echo "fuzz: no test labelled fuzz in $FUZZ_BUILD_DIR" >&2
        return 1
    fi
    mkdir -p "$artifacts"
    for line in "${lines[@]}"; do
        eval "cmd=($line)"
        t=$(basename "${cmd[0]}")
        work=$(mktemp -d)
        for a in "${cmd[@]:1}"; do
            if [ "${a#-}" = "$a" ] && [ -d "$a" ]; then cp -R "$a/." "$work/"; fi
        done
        ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1" \
            "${cmd[0]}" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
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
    configure_tree "$TSAN_BUILD_DIR" -DORVA_SANITIZE=thread
    cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target rel_threads_test
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$PWD/tests/reliability/tsan.supp" \
        timeout 300 "$TSAN_BUILD_DIR/tests/reliability/rel_threads_test" >"$TSAN_BUILD_DIR/tsan.log" 2>&1 || {
        cat "$TSAN_BUILD_DIR/tsan.log" >&2
        echo "tsan: failed" >&2
        return 1
    }
    echo "tsan rel_threads_test: no race"
}

# The tests labelled memcheck, in the normal tree.
memcheck_test() {
    tests/reliability/memcheck.sh "$BUILD_DIR"
}

# The tour's programs only: the tool (with the library and the platform
# stand-in it links), orvaquota-sandbox, and the kernel simulator's library and
# command.
DEMO_TARGETS=(orvaquota-cli orvaquota-sandbox kernelsim kernelsim-cli
              orvacore orvasdk orvastoragecore orvafileop)

# Why the tour runs as root only: said before anything is built.
demo_needs_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    cat >&2 <<'EOF'
./run.sh demo needs root. The tour sets quotas, and the kernel simulator, like
the kernel, takes quota limits from root only (the tool checks for the
capability CAP_SYS_ADMIN and says "permission denied" without it); the stores
it makes belong to root. Run it as root (sudo ./run.sh demo). As any user,
./run.sh build builds everything, and build/tools/orvaquota then runs on its
own against this host's volumes and shares (orvaquota help).
EOF
    exit 1
}

demo() {
    demo_needs_root
    install_missing
    mkdir -p "$BUILD_DIR"
    local log="$BUILD_DIR/demo-build.log"
    echo "building the tool, orvaquota-sandbox and the kernel simulator (output in $log)"
    if ! { configure_tree "$BUILD_DIR" &&
           cmake --build "$BUILD_DIR" -j "$JOBS" --target "${DEMO_TARGETS[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "the build failed; its output is above and in $log" >&2
        exit 1
    fi
    echo
    tools/demo.sh "$BUILD_DIR"
    local dir
    dir=$(cd "$BUILD_DIR" && pwd)
    cat <<EOF

The tool of this build: $dir/tools/orvaquota
On its own it works on this host's volumes and shares (orvaquota help lists
its commands); in a sandbox of your own:
  $dir/tools/sandbox/orvaquota-sandbox create /tmp/sb
  $dir/tools/sandbox/orvaquota-sandbox run /tmp/sb -- orvaquota report --share docs
EOF
}

reliability_test() {
    fuzz_test
    tsan_test
    memcheck_test
}

# The Debian packages (debian/), built with dpkg-buildpackage from a copy of
# the work tree in $DEB_DIR/orvaquota, so that its results (the .deb files,
# .changes and .buildinfo) land in $DEB_DIR and nothing beside the work tree.
# The copy is refreshed with the tree's tracked and new files, times kept; the
# package build tree in it (obj-*) stays, so that a second build compiles only
# what changed (-nc: no clean before the build).
DEB_DIR=${DEB_DIR:-build-deb}
package() {
    install_missing
    local copy=$DEB_DIR/orvaquota
    mkdir -p "$copy"
    find "$copy" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
    rm -f "$DEB_DIR"/*.deb "$DEB_DIR"/*.changes "$DEB_DIR"/*.buildinfo
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$copy"
    (cd "$copy" && DEB_BUILD_OPTIONS="parallel=$JOBS ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc -b -nc)
    ls "$DEB_DIR"/*.deb
}

# The packages checked as they are shipped: lintian at its default level (an
# error or a warning fails; each override in debian/*.lintian-overrides says
# why), then unpacked into a temporary root where the examples build against
# them and the tool runs (tests/install/unpacked_packages_test.sh); the tool
# package's maintainer scripts run against stand-ins of systemd's helpers
# (tests/install/maintainer_scripts_test.sh).
package_test() {
    package
    lintian --fail-on error,warning "$DEB_DIR"/orvaquota_*.changes
    local debs=() d
    for d in "$DEB_DIR"/*.deb; do
        case $d in *-dbgsym_*) ;; *) debs+=("$d") ;; esac
    done
    tests/install/unpacked_packages_test.sh . "$DEB_DIR/orvaquota" "${debs[@]}"
    tests/install/maintainer_scripts_test.sh "$DEB_DIR"/orvaquota-tools_*.deb
}

case "${1:-}" in
test)
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
    package_test
    sanitizer_test
    reliability_test
    ;;
demo)
    demo
    ;;
fuzz)
    install_missing
    fuzz_test
    ;;
build)
    build
    ;;
package)
    package
    ;;
bench)
    build
    "$BUILD_DIR/bench/bench_table" "${@:2}" "$BUILD_DIR/bench"
    ;;
*)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
