// What the reliability tests share: a store world whose every case is checked
// for leaks when it ends (platform records, open descriptors, SQLite memory),
// snapshots of a store's rows, a private mount namespace for the filesystems
// a case mounts, and child processes that report back through a pipe.
#ifndef ORVA_TESTS_RELIABILITY_REL_WORLD_H
#define ORVA_TESTS_RELIABILITY_REL_WORLD_H

#include <sqlite3.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

#include "store/store_world.h"

namespace reltest {

// What a process holds that a library call could leave behind.
struct Holdings {
    long records = 0;                   // platform records out (stand-in count)
    std::map<int, std::string> fds;     // open descriptor -> what it names
    long long sqliteBytes = 0;          // SQLite heap in use (connections, statements)
    int sqliteStatements = 0;           // prepared statements of the test's own connection
};
Holdings Snapshot();
// Adds a test failure for every difference between two snapshots.
void ExpectSameHoldings(const Holdings &before, const Holdings &after, const std::string &where);

// Rows of both tables of a store file, "u:<id>=<quota>" and "g:<id>=<quota>",
// read with a connection of the test's own (which rolls back a hot journal);
// "!<error>" when they cannot be read.
std::string RowsOf(const std::string &file);
// sql on a store file, with a connection of the test's own; the SQLite result.
int RunSql(const std::string &file, const std::string &sql);
// "ok" when PRAGMA integrity_check finds nothing wrong, else what it found.
std::string IntegrityOf(const std::string &file);

// Runs body in a child process and returns what it wrote into the pipe it is
// given (its fd), after it ended; *status receives the wait status.
std::string InChild(const std::function<void(int fd)> &body, int *status = nullptr);
// Writes text whole to fd.
void WriteAll(int fd, const std::string &text);

// True once this process has mounts of its own (root and a private mount
// namespace); reason tells why not otherwise.
bool PrivateMounts(std::string *reason);

// A store world checked for leaks: a snapshot is taken after SetUp and
// compared when the case ends.
class RelWorld : public storetest::StoreWorld {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new snapshot to compare against at the end (after a case's own set-up
    // that legitimately keeps something open).
    void Rebase() { base_ = Snapshot(); }

private:
    Holdings base_;
};

}  // namespace reltest

#endif
