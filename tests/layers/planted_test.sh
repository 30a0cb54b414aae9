#!/bin/bash
# planted_test.sh <tree>: check_includes.sh passes on a copy of the tree and
# fails, naming the planted line, on each of a table of planted breaches.
set -u
tree=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
    rm -rf "$work/t"
    mkdir -p "$work/t"
    local d
    for d in src include platform platform-linux kernelsim tools; do
        cp -r "$tree/$d" "$work/t/$d"
    done
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

copy
if ! out=$("$here/check_includes.sh" "$work/t" 2>&1); then
    fail "the unchanged copy: $out"
fi

# <file> | <line appended to it> | <text the finding must contain>
cases=(
  "src/btrfs/share_dir.cc|#include \"volume/quota_kernel.h\"|src/btrfs includes \"volume/quota_kernel.h\""
  "src/volume/quota_check.cc|#include \"btrfs/share_dir.h\"|src/volume includes \"btrfs/share_dir.h\""
  "src/store/quota_db.cc|#include \"engine/store_target.h\"|src/store includes \"engine/store_target.h\""
  "src/btrfs/share_dir.cc|#include \"store/store_files.h\"|src/btrfs includes \"store/store_files.h\""
  "src/common/quota_units.cc|#include \"volume/quota_kernel.h\"|src/common includes \"volume/quota_kernel.h\""
  "src/store/quota_db.cc|#include \"anyfs/none.h\"|src/store includes \"anyfs/none.h\""
  "src/volume/quota_check.cc|#include \"quota_tool.cc\"|"
  "src/volume/quota_check.cc|#include \"share_dir.h\"|by its bare name, which is src/btrfs/share_dir.h"
  "src/volume/quota_check.cc|#include \"../btrfs/share_dir.h\"|no include climbs out"
  "src/btrfs/share_dir.cc|static int F() { return ORVAQuotaClean(nullptr, 0, \"\"); }|src/btrfs calls ORVAQuotaClean of src/volume"
  "src/volume/quota_check.cc|static int F() { return ORVAQuotaShareUserQuotaGetByUID(\"\", 0, nullptr); }|src/volume calls ORVAQuotaShareUserQuotaGetByUID of src/btrfs"
  "src/volume/quota_check.cc|static int F() { return ORVAQuotaIsEnough(0, \"\", 0); }|src/volume calls ORVAQuotaIsEnough of src/anyfs"
  "src/store/quota_db.cc|static int F() { return ::ORVAQuotaUsrQuotaRefresh(0); }|src/store calls ORVAQuotaUsrQuotaRefresh of src/engine"
  "src/store/quota_db.cc|static bool F(ORVAQuotaDB *d) { return d->Flush(0); }|src/store calls Flush of src/engine"
  "kernelsim/cli.cc|#include \"common/frame.h\"|kernelsim includes \"common/frame.h\", which is src/common/frame.h"
  "platform-linux/core/error_state.cc|#include \"btrfs/btrfs_ioctl.h\"|platform-linux includes \"btrfs/btrfs_ioctl.h\""
  "tools/cli/lib.cc|#include \"engine/store_target.h\"|tools includes \"engine/store_target.h\""
  "tools/cli/lib.cc|#include \"frame.h\"|which is src/common/frame.h"
  "tools/CMakeLists.txt|target_include_directories(orvaquota-cli PRIVATE \${PROJECT_SOURCE_DIR}/src)|names src"
  "kernelsim/CMakeLists.txt|add_executable(x x.cc \${PROJECT_SOURCE_DIR}/src/common/quota_units.cc)|names src/common/quota_units.cc"
  "platform-linux/CMakeLists.txt|include_directories(\${CMAKE_SOURCE_DIR}/src/common)|names src/common"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file text want <<<"$c"
    copy
    printf '%s\n' "$text" >>"$work/t/$file"
    if out=$("$here/check_includes.sh" "$work/t" 2>&1); then
        [ -z "$want" ] && continue  # a file of the folder itself is no finding
        fail "$file + '$text': passed"
        continue
    fi
    if [ -z "$want" ]; then
        fail "$file + '$text' is allowed, but: $out"
    elif ! grep -qF -- "$want" <<<"$out" || ! grep -qF -- "$file:" <<<"$out"; then
        fail "$file + '$text': expected a finding with '$want' at $file, got: $out"
    fi
done

# A folder of src/ that the layers do not place.
copy
mkdir "$work/t/src/rules2" && echo 'int x;' >"$work/t/src/rules2/a.cc"
out=$("$here/check_includes.sh" "$work/t" 2>&1) && fail "an unplaced folder of src/: passed"
grep -qF "src/rules2/: a folder without a place in the layers" <<<"$out" ||
    fail "an unplaced folder of src/: $out"

# The allowed ones stay allowed: the holders and error table by their targets'
# names, a future src/rules/ from the tool's build file.
copy
printf '#include "orva_holders.h"\n#include "orva_errors.h"\n' >>"$work/t/tools/cli/lib.cc"
printf '#include "orva_holders.h"\n' >>"$work/t/kernelsim/cli.cc"
echo 'target_include_directories(orvaquota-cli PRIVATE ${PROJECT_SOURCE_DIR}/src/rules)' \
    >>"$work/t/tools/CMakeLists.txt"
out=$("$here/check_includes.sh" "$work/t" 2>&1) || fail "the allowed includes: $out"

[ $failures -eq 0 ] && echo "planted_test: all cases as expected"
[ $failures -eq 0 ]
