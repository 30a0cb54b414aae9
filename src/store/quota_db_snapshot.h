// The rows of both tables of an open store, read at once into memory, so that a
// long list of users costs two statements instead of one or two per user.
//
// The snapshot answers exactly what the store's own one-row query and group
// maximum would answer for the same rows: a row whose id is no uid or gid
// (negative, above 4294967295) is one those queries can never match, so it is
// left out here too; rows whose answers could differ between the two ways of
// reading (an id or quota that is not an integer, a negative quota, an id twice)
// make the snapshot refuse the store, and the caller reads it row by row as
// before.
#ifndef ORVA_STORE_QUOTA_DB_SNAPSHOT_H
#define ORVA_STORE_QUOTA_DB_SNAPSHOT_H

#include <stddef.h>

#include <list>
#include <utility>
#include <vector>

class ORVAQuotaDB;

namespace orva {

class StoreSnapshot {
public:
    enum class Load {
        kRead,       // both tables are in memory
        kTooLarge,   // more than maxRows rows; reading on would cost more than it saves
        kIrregular,  // rows the store's queries might answer differently
        kFailed,     // a statement failed, or memory ran out
    };

    // Reads both tables of the open store inside one read transaction (one
    // consistent picture; the store's lock is held only while the two
    // statements run), unless the connection is inside a transaction already,
    // which then holds the picture. Logs nothing and leaves the error state
    // alone: a caller that cannot use the snapshot reads the store the usual
    // way and reports what fails there. Anything but kRead leaves the snapshot
    // empty.
    Load Read(ORVAQuotaDB &store, size_t maxRows);

    // The user's own row: 1 with its quota, 0 without one (value 0).
    int UserRow(unsigned int uid, unsigned long long &value) const;
    // The largest quota among the rows of gids, 0 when none has a row.
    unsigned long long GroupMax(const std::list<unsigned int> &gids) const;

    // id -> quota, ascending by id, no id twice.
    using Rows = std::vector<std::pair<unsigned int, unsigned long long>>;

private:
    Rows users_, groups_;
};

}  // namespace orva

#endif
