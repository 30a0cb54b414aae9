// Listing every user's quota inside a btrfs share with the btrfs tool.
#include <cstdio>
#include <cstdlib>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/btrfs_tool.h"
#include "btrfs/share_user_quota_line.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

using orva::btrfs::kBtrfsTool;
using orva::btrfs::kUsrquotaLineSize;
using orva::btrfs::UsrquotaLine;

namespace {

using ItemList = orva::Owned<OLIBCSZLIST, OLIBCSzListFree>;
// The tool's output. Closed below through release() where its result is read;
// the holder closes it only on a way out that skips that.
using ToolOutput = orva::Owned<FILE, OLIBCPclose>;

// Reads the tool's output to its end and appends the list text of every line
// that parses to *items. 0 when every line was taken, else -1; a line that
// does not parse, or is too long to be read whole (its first 127 characters
// logged, the rest dropped), is logged, and neither kind of failure stops the
// reading.
int ReadUsrquotaLines(FILE *fp, ItemList *items) {
    int result = 0;
    char buf[kUsrquotaLineSize];
    for (;;) {
        const orva::btrfs::UsrquotaRead read = orva::btrfs::ReadUsrquotaLine(fp, buf);
        if (read == orva::btrfs::UsrquotaRead::kEnd) break;
        UsrquotaLine line;
        if (read == orva::btrfs::UsrquotaRead::kTooLong ||
            !orva::btrfs::ParseUsrquotaLine(buf, &line)) {
            ORVA_LOG("%s:%d ORVAQuotaShareUserQuotaGetByShare get error: '%s'", buf);
            result = -1;
            continue;
        }
        // The numbers fit the buffer whatever they are.
        orva::btrfs::FormatUsrquotaItem(line, buf, sizeof(buf));
        if (OLIBCSzListPush(items->inout(), buf) < 0) result = -1;
    }
    return result;
}

// Fills a new array with the items of the list, in order. False with 0x0200
// when it cannot be allocated; an empty list gives whatever malloc(0) gives.
bool ItemsToArray(const OLIBCSZLIST &items, ORVA_UID_QUOTA **ppEntries) {
    const size_t n = static_cast<size_t>(items.nItem);
    ORVA_UID_QUOTA *entries = static_cast<ORVA_UID_QUOTA *>(malloc(n * sizeof(ORVA_UID_QUOTA)));
    if (entries == nullptr && n != 0) {
        ORVA_ERR_SET(orva::kErrOutOfMemory);
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // The list holds only texts made from parsed lines: each reads back,
        // its uid within 32 bits.
        UsrquotaLine line{};
        orva::btrfs::ParseUsrquotaItem(items.pszItem[i], &line);
        entries[i].uid = static_cast<unsigned int>(line.uid);
        entries[i].record.quota = orva::btrfs::LimitBytesToMB(line.limitBytes);
        entries[i].record.used = line.usedBytes;
        entries[i].record.usedLogical = 0;
    }
    *ppEntries = entries;
    return true;
}

}  // namespace

extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaGetByShare(struct _tag_ORVASHARE *pShare,
                                                             ORVA_UID_QUOTA **ppEntries,
                                                             int *pCount) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    // The path is the tool's last word: one that is not absolute would be read
    // as an option.
    ORVA_CHECK_ARG_SILENT(pShare->path[0] == '/', -1);
    ORVA_CHECK_ARG_SILENT(ppEntries != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pCount != nullptr, -1);

    *ppEntries = nullptr;
    *pCount = 0;

    if (ORVABtrfsIsSubVol(pShare->path) != 1) {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return -1;
    }

    ItemList items(OLIBCSzListAlloc(512));
    if (!items) {
        ORVA_LOG("%s:%d OLIBCSzListAlloc failed, orvaerr=0x%04X", OLIBCErrGet());
        return -1;
    }

    ToolOutput fp(OLIBCPopen(kBtrfsTool, "r", "usrquota", "show", "-n", pShare->path,
                             static_cast<char *>(nullptr)));
    if (!fp) {
        ORVA_LOG("%s:%d OLIBCPopen fail [0x%04X %s:%d]", ORVA_ERR_TRIPLE);
        return -1;
    }

    int result = ReadUsrquotaLines(fp.get(), &items);
    if (ItemsToArray(*items.get(), ppEntries)) {
        *pCount = items->nItem;
    } else {
        result = -1;
    }

    // The tool's exit status shows only here; the elements read stand either
    // way.
    if (OLIBCPclose(fp.release()) < 0) ORVA_LOG("%s:%d Pclose fail [0x%04X %s:%d]", ORVA_ERR_TRIPLE);
    return result;
}
