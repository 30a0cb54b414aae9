// The store handle: its load-time flags, construction, destruction and Close.

#include <string.h>

#include <sqlite3.h>

#include "common/frame.h"
#include "orvacore.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "store/store_files.h"

// The capability flags are read from the platform's configuration once, when
// the library is loaded, before any exported function can run; nothing changes
// them afterwards. The flags come first in this unit, so they are set before
// the file names below.
bool ORVAQuotaDB::SupportExtQuota = ORVASupportQUOTA() == 1;
bool ORVAQuotaDB::SupportBtrfsQuota = OLIBCSupportGet("support_share_user_quota") == 1;

namespace orva {

const std::string kShareStoreFileName("ORVA@.quota");
const std::string kVolumeStoreFileName("orvaquota.db");

}  // namespace orva

ORVAQuotaDB::Callback::~Callback() = default;

ORVAQuotaDB::ORVAQuotaDB() : opened(false), db(nullptr), volume(), share(nullptr) {}

ORVAQuotaDB::~ORVAQuotaDB() { Close(); }

bool ORVAQuotaDB::Close() {
    ORVAShareFree(share);
    share = nullptr;
    memset(&volume, 0, sizeof(volume));

    // A connection that does not close stays in db, so the failure is not
    // turned into a leak of a connection nobody can reach.
    if (sqlite3_close_v2(db) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to close quota DB");
        ORVA_ERR_SET(orva::kErrCloseFailed);
        opened = false;
        return false;
    }
    db = nullptr;
    opened = false;
    return true;
}
