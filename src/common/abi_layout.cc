// The records that cross the library's boundary keep their layout: callers
// built against an earlier header pass and receive them by address, so a field
// that moves or a record that grows breaks them silently. Checked when the
// library is built.
#include <cstddef>
#include <type_traits>

#include "orvaquota.h"
#include "orvaquota_db.h"

static_assert(sizeof(ORVA_QUOTA) == 24, "ORVA_QUOTA is 24 bytes");
static_assert(offsetof(ORVA_QUOTA, quota) == 0, "quota first");
static_assert(offsetof(ORVA_QUOTA, used) == 8, "used at 8");
static_assert(offsetof(ORVA_QUOTA, usedLogical) == 16, "usedLogical at 16");
static_assert(sizeof(((ORVA_QUOTA *)nullptr)->quota) == 4, "quota is a 32-bit float");
static_assert(std::is_standard_layout<ORVA_QUOTA>::value, "a plain record");

// One user's quota of a share listing: the uid, then the quota record at the
// record's own alignment.
static_assert(sizeof(ORVA_UID_QUOTA) == 32, "ORVA_UID_QUOTA is 32 bytes");
static_assert(offsetof(ORVA_UID_QUOTA, uid) == 0, "uid first");
static_assert(offsetof(ORVA_UID_QUOTA, record) == 8, "record at 8");
static_assert(sizeof(((ORVA_UID_QUOTA *)nullptr)->uid) == 4, "uid is 32 bits");

// The store handle: no base, no virtual table, its four fields in order, a
// whole copy of the volume record between the connection and the share.
static_assert(std::is_standard_layout<ORVAQuotaDB>::value, "plain fields only");
static_assert(!std::is_polymorphic<ORVAQuotaDB>::value, "no virtual operations");
static_assert(offsetof(ORVAQuotaDB, opened) == 0, "opened first");
static_assert(offsetof(ORVAQuotaDB, db) == 8, "db after opened");
static_assert(offsetof(ORVAQuotaDB, volume) == 16, "volume after db");
static_assert(offsetof(ORVAQuotaDB, share) ==
                  (16 + sizeof(ORVAVOLInfo) + alignof(void *) - 1) / alignof(void *) *
                      alignof(void *),
              "share right after the volume record");
static_assert(sizeof(ORVAQuotaDB) == offsetof(ORVAQuotaDB, share) + sizeof(void *),
              "nothing after share");
static_assert(sizeof(ORVAQuotaDB::SupportExtQuota) == 1 &&
                  sizeof(ORVAQuotaDB::SupportBtrfsQuota) == 1,
              "one-byte flags");
static_assert(sizeof(ORVAQuotaDB::DB_TABLE) == sizeof(int), "table selector is an int");
