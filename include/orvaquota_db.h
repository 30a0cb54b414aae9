/* liborvaquota: the quota store handle.
 *
 * A quota store is a small SQLite database of the quotas (in MB) that an
 * administrator configured for the users and groups of one btrfs share (file
 * "ORVA@.quota" in the share's "@eaDir" directory) or of one ext-family volume
 * (file "orvaquota.db" at the volume's mount point). ORVAQuotaDB opens one
 * store, reads and changes its rows, writes the resulting effective quotas into
 * the filesystem, and closes it again. A handle belongs to the caller that made
 * it and is meant to live within one call; it is not shared between threads.
 *
 * Members that return bool give true on success; on failure the platform error
 * state (OLIBCErrGet) holds the code and syslog the line of the failing step. */
#ifndef ORVAQUOTA_DB_H
#define ORVAQUOTA_DB_H

#include <list>
#include <map>
#include <string>

#include "orvaquota.h"
#include "orvastoragecore.h"

struct sqlite3;
struct _tag_ORVASHARE;
struct ORVAUSER;

class ORVA_EXPORT ORVAQuotaDB {
public:
    /* The table an operation works on. Any other value is refused with 0x0D00;
     * the fixed underlying type makes every int a value a caller may pass. */
    enum DB_TABLE : int {
        DB_TABLE_USER = 0,  /* user_quota: uid -> quota_mb */
        DB_TABLE_GROUP = 1, /* group_quota: gid -> quota_mb */
    };

    /* The visitor of ForEach: Run gets each row's id and quota (MB) and returns
     * 0 or more to go on, a negative value to stop. */
    class ORVA_EXPORT Callback {
    public:
        virtual ~Callback();
        virtual int Run(unsigned int id, unsigned long long quota) = 0;
    };

    /* Set once when the library is loaded, never changed afterwards. */
    static bool SupportExtQuota;   /* volume stores on ext-family volumes allowed */
    static bool SupportBtrfsQuota; /* share stores on btrfs shares allowed */

    /* A closed handle: every field zero or null. Nothing is opened. */
    ORVAQuotaDB();
    /* Closes the handle; the result of the close is not reported. */
    ~ORVAQuotaDB();
    /* A handle owns its connection and share record; it cannot be copied. */
    ORVAQuotaDB(const ORVAQuotaDB &) = delete;
    ORVAQuotaDB &operator=(const ORVAQuotaDB &) = delete;

    /* Releases the share record, zeroes the volume and closes the connection.
     * A handle that holds no connection closes successfully. On failure
     * (0xE300) the handle is marked closed but db keeps the connection. */
    bool Close();

    /* The store file of a share: its "@eaDir" directory (made to exist) + "/" +
     * "ORVA@.quota". A null share, or one without a name or a path: 0x0D00.
     * path is replaced only on success. */
    static bool PathGet(_tag_ORVASHARE *share, std::string &path);
    /* The store file of a volume: mountPath + "/" + "orvaquota.db"; nothing on
     * disk is touched. Null record or empty mountPath: 0x0D00. path is replaced
     * only on success. */
    static bool PathGet(ORVAVOLInfo *vol, std::string &path);

    /* Open the store that governs a path, the store of an ext-family volume, or
     * the store of a share (its own on btrfs, its volume's on the ext family),
     * creating a missing store (owner 0:0, mode 0600, both tables). Each
     * returns whether the handle now holds an open store. Every open that
     * accepts its argument closes the handle first; a null record, or a share
     * record without a name or a path, is refused with 0x0D00 before that, so
     * the handle keeps what it had. A refusal after
     * the close leaves the handle closed; volume and share may hold what was
     * looked up until the next Close. A kind of store that is switched off or a
     * filesystem without stores: 0xD900. The share passed in stays the
     * caller's; the handle keeps a copy of its own. */
    bool Open(const std::string &path);
    bool Open(ORVAVOLInfo *vol);
    bool Open(_tag_ORVASHARE *share);

    /* Queries: 1 = the row exists and value holds its quota, 0 = no row (value
     * 0), -1 = failure. */
    int Query(DB_TABLE table, unsigned int id, unsigned long long &value);
    /* The user's usage from the filesystem with the configured quota, and with
     * groupValue the largest quota of the user's groups. 0 or -1. */
    int GetUsrQuota(unsigned int uid, _tag_ORVA_QUOTA_ &record, unsigned long long *groupValue);
    /* A group's quota, or the largest quota among groups (0 without rows). 0 or
     * -1. */
    int GetGrpQuota(unsigned int gid, unsigned long long &value);
    int GetGrpQuota(const std::list<unsigned int> &gids, unsigned long long &value);

    /* Write a batch of quotas in one transaction; a quota of 0 deletes the row.
     * 0 = applied, -1 = failure with nothing applied. */
    int Modify(DB_TABLE table, const std::map<unsigned int, unsigned long long> &batch);
    int Modify(DB_TABLE table, unsigned int id, unsigned long long quota);
    /* Hands every row of the table to callback.Run. */
    bool ForEach(DB_TABLE table, Callback &callback);

    /* Effective quotas: the user's own row, else the largest of the user's
     * groups, else 0 (no limit). */
    bool CalculateUsrQuota(ORVAUSER *user, unsigned long long &value);
    bool CalculateGrpQuota(ORVAUSER *user, unsigned long long &value);
    /* Computes and writes the effective quota of each listed uid into the
     * filesystem; includeUserRows says whether users with their own row are
     * written too. Flush writes every listed user, Refresh leaves users with
     * their own row as they are. */
    bool DumpEffectiveUsrQuota(const std::list<unsigned int> &uids, bool includeUserRows);
    bool Flush(const std::list<unsigned int> &uids);
    bool Flush(unsigned int uid);
    bool Refresh(const std::list<unsigned int> &uids);
    bool Refresh(unsigned int uid);

    /* The handle's state, readable by callers. */
    bool opened;                  /* true while the handle holds an open store */
    sqlite3 *db;                  /* the open connection; null when none */
    ORVAVOLInfo volume;           /* the volume that holds the store; zero while closed */
    struct _tag_ORVASHARE *share; /* the share of a share store, owned; null for a volume store */
};

/* Rewrites the effective quota of every member of group gid that has no row
 * of its own in the open store db (Refresh of the members' uids). A member
 * whose uid cannot be found is logged and left out. */
ORVA_EXPORT bool ORVAQuotaMemberQuotaRefresh(ORVAQuotaDB &db, unsigned int gid);

/* The configured quotas of one btrfs share or one ext-family volume. Each call
 * opens its own store handle and closes it before it returns. Results: 0 on
 * success, -1 on failure with the code in the platform error state.
 *
 * Getters and enumerators never create a store: without one the user getter
 * answers from the filesystem (quota 0, group value 0), the group getters
 * leave value as it was, and the enumerators leave the map as it was. A share
 * on an ext-family volume is governed by its volume's store, which is the one
 * they look for. Setters open (and so create) the store, change the row (a
 * quota of 0 deletes it) and write the effective quotas it changes into the
 * filesystem; the row stays changed when that write fails. */

/* uid's configured quota (record.quota, MB) and usage (record.used), and with
 * groupValue the largest quota of the user's groups. */
ORVA_EXPORT int ORVAQuotaUsrQuotaGet(_tag_ORVASHARE *share, unsigned int uid,
                                     _tag_ORVA_QUOTA_ &record, unsigned long long *groupValue);
ORVA_EXPORT int ORVAQuotaUsrQuotaGet(ORVAVOLInfo *vol, unsigned int uid,
                                     _tag_ORVA_QUOTA_ &record, unsigned long long *groupValue);
/* One group's configured quota, or the largest among gids (not empty). */
ORVA_EXPORT int ORVAQuotaGrpQuotaGet(_tag_ORVASHARE *share, unsigned int gid,
                                     unsigned long long &value);
ORVA_EXPORT int ORVAQuotaGrpQuotaGet(ORVAVOLInfo *vol, unsigned int gid, unsigned long long &value);
ORVA_EXPORT int ORVAQuotaGrpQuotaGet(_tag_ORVASHARE *share, const std::list<unsigned int> &gids,
                                     unsigned long long &value);
ORVA_EXPORT int ORVAQuotaGrpQuotaGet(ORVAVOLInfo *vol, const std::list<unsigned int> &gids,
                                     unsigned long long &value);
/* Configures uid's quota (uids that may not carry one are refused with 0x0D00
 * before anything is opened) and writes the user's effective quota. */
ORVA_EXPORT int ORVAQuotaUsrQuotaSet(_tag_ORVASHARE *share, unsigned int uid,
                                     unsigned long long quotaMB);
ORVA_EXPORT int ORVAQuotaUsrQuotaSet(ORVAVOLInfo *vol, unsigned int uid, unsigned long long quotaMB);
/* Configures gid's quota and rewrites the members without a row of their own. */
ORVA_EXPORT int ORVAQuotaGrpQuotaSet(_tag_ORVASHARE *share, unsigned int gid,
                                     unsigned long long quotaMB);
ORVA_EXPORT int ORVAQuotaGrpQuotaSet(ORVAVOLInfo *vol, unsigned int gid, unsigned long long quotaMB);
/* Every user (group) row into quotas: ids with a row take its quota, other
 * entries stay as they were. */
ORVA_EXPORT int ORVAQuotaUsrQuotaEnum(_tag_ORVASHARE *share,
                                      std::map<unsigned int, unsigned long long> &quotas);
ORVA_EXPORT int ORVAQuotaUsrQuotaEnum(ORVAVOLInfo *vol,
                                      std::map<unsigned int, unsigned long long> &quotas);
ORVA_EXPORT int ORVAQuotaGrpQuotaEnum(_tag_ORVASHARE *share,
                                      std::map<unsigned int, unsigned long long> &quotas);
ORVA_EXPORT int ORVAQuotaGrpQuotaEnum(ORVAVOLInfo *vol,
                                      std::map<unsigned int, unsigned long long> &quotas);

/* The visitor of ORVAQuotaDBWalk. Each visit does nothing unless a walker
 * overrides it. The records and the store handed to a visit belong to the walk
 * and are gone once the visit returns. */
class ORVA_EXPORT WalkerIface {
public:
    WalkerIface();
    /* One btrfs share, in a walk that does not open stores. */
    virtual void operator()(_tag_ORVASHARE *share);
    /* One ext-family volume, in a walk that does not open stores. */
    virtual void operator()(ORVAVOLInfo *vol);
    /* One open store, in a walk that opens stores. */
    virtual void operator()(ORVAQuotaDB &store);
    virtual ~WalkerIface();
};

/* Visits every ready ext-family volume (when volume stores are supported) and
 * every share of every ready btrfs volume (when share stores are), in the
 * platform's order: with openStores each one's store, opened (and so created
 * when missing) one at a time, otherwise the volume or share records. A store
 * that cannot be opened is passed over; a btrfs volume whose shares cannot be
 * listed is logged and passed over. */
ORVA_EXPORT void ORVAQuotaDBWalk(WalkerIface &walker, bool openStores);

#endif
