#!/bin/sh
# memcheck.sh BUILD_DIR TEST...: runs each test binary (by its ctest name) under
# valgrind memcheck, following the binary into the child it runs its cases in.
# Fails on any memory error, on memory definitely lost, and on a descriptor
# that a process opened and left open at its exit (--track-fds=yes; inherited
# descriptors are the caller's). Processes that a test forks without running a
# program are its own helpers and are not looked at; programs that the library
# or the tests run (tools, shells, the simulator's command) are not traced.
# Prints one line per binary.
set -u
build=$1
shift
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
for t in "$@"; do
    bin=$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n 1)
    if [ -z "$bin" ]; then
        echo "memcheck: no binary $t" >&2
        failed=1
        continue
    fi
    mkdir -p "$logs/$t"
    start=$(date +%s)
    valgrind -q --trace-children=yes --child-silent-after-fork=yes \
        --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,*/root/sbin/*,*/kernelsim' \
        --track-fds=yes --leak-check=full \
        --errors-for-leak-kinds=definite --error-exitcode=99 \
        --log-file="$logs/$t/vg.%p" "$bin" >"$logs/$t/out" 2>&1
    rc=$?
    # A descriptor left open: an "Open file descriptor" entry whose next line
    # does not say it was inherited.
    leaked=$(cat "$logs/$t"/vg.* | awk '
        /Open (file descriptor|AF_UNIX socket)/ { if (pending != "") print pending; pending = $0; next }
        /<inherited from parent>/ { pending = ""; next }
        { if (pending != "" && $0 !~ /^==[0-9]+== *$/) { print pending; pending = "" } }
        END { if (pending != "") print pending }')
    cases=$(grep -c '^\[       OK \]' "$logs/$t/out")
    echo "memcheck $t: exit $rc, $cases cases, $(( $(date +%s) - start )) s"
    if [ "$rc" -ne 0 ] || [ -n "$leaked" ]; then
        failed=1
        tail -n 20 "$logs/$t/out"
        cat "$logs/$t"/vg.*
        [ -n "$leaked" ] && echo "descriptors left open:" && echo "$leaked"
    fi
done
exit $failed
