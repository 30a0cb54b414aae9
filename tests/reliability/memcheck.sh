#!/usr/bin/env bash
# memcheck.sh BUILD_DIR [TEST...]: runs tests of BUILD_DIR under valgrind
# memcheck: every test labelled memcheck (in the CMakeLists.txt that declares
# it), or the TESTs named. Each runs as ctest runs it (its command, environment
# and working directory, read from ctest with jq), and valgrind follows the
# binary into the child it runs its cases in.
# Fails on any memory error, on memory definitely lost, and on a descriptor
# that a process opened and left open at its exit (--track-fds=yes; inherited
# descriptors are the caller's). Processes that a test forks without running a
# program are its own helpers and are not looked at; programs that the library
# or the tests run (tools, shells, the simulator's command) are not traced.
# Prints one line per test.
set -u
build=$1
shift
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
ctest --test-dir "$build" -N --show-only=json-v1 >"$logs/tests.json" || exit 1
# One line per chosen test, its words quoted for the shell: the name, the
# working directory, the environment entries, "--", the command.
jq -r '
    def prop($n): [(.properties // [])[] | select(.name == $n) | .value][0];
    .tests[]
    | select(if $ARGS.positional == []
             then (prop("LABELS") // []) | any(. == "memcheck")
             else .name as $n | $ARGS.positional | index([$n]) != null end)
    | [.name, (prop("WORKING_DIRECTORY") // ".")] + (prop("ENVIRONMENT") // []) + ["--"]
      + .command
    | @sh' "$logs/tests.json" --args "$@" >"$logs/tests" || exit 1
mapfile -t lines <"$logs/tests"
names=" "
for line in "${lines[@]}"; do
    eval "words=($line)"
    names+="${words[0]} "
done
if [ ${#lines[@]} -eq 0 ]; then
    echo "memcheck: no test labelled memcheck in $build" >&2
    exit 1
fi
for t in "$@"; do
    [[ $names == *" $t "* ]] || { echo "memcheck: no test $t in $build" >&2; failed=1; }
done
for line in "${lines[@]}"; do
    eval "words=($line)"
    t=${words[0]} dir=${words[1]}
    envs=()
    i=2
    while [ "${words[i]}" != "--" ]; do
        envs+=("${words[i]}")
        i=$((i + 1))
    done
    cmd=("${words[@]:i+1}")
    mkdir -p "$logs/$t"
    start=$(date +%s)
    (cd "$dir" && exec env "${envs[@]}" valgrind -q --trace-children=yes \
        --child-silent-after-fork=yes \
        --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,*/root/sbin/*,*/kernelsim' \
        --track-fds=yes --leak-check=full \
        --errors-for-leak-kinds=definite --error-exitcode=99 \
        --log-file="$logs/$t/vg.%p" "${cmd[@]}") >"$logs/$t/out" 2>&1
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
