// The administrator's tool reporting a whole ext4 volume whose user quotas are
// on: it reads the kernel's quota file whole, and what it reports must be what
// repquota reports from the same file, for ids on every level of the file's
// tree. A volume whose quotas are off is not reported from its stale file.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "guest_case.h"
#include "orvaquota.h"

namespace orvakernel {
namespace {

struct Reported {
    unsigned long long enforcedBytes;  // 0 for null (no limit)
    unsigned long long usedBytes;
};

// The users of "orvaquota report --json" by uid; one user per line.
std::map<unsigned, Reported> ReportedUsers(const std::string &out) {
    std::map<unsigned, Reported> users;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned uid = 0;
        if (sscanf(line.c_str(), "{\"uid\":%u,", &uid) != 1) continue;
        const size_t used = line.find("\"used_bytes\":");
        const size_t bytes = line.find("\"enforced_bytes\":");
        if (used == std::string::npos || bytes == std::string::npos) {
            ADD_FAILURE() << "unreadable report line: " << line;
            continue;
        }
        // null, for no limit, has no digits: 0.
        users[uid] = Reported{strtoull(line.c_str() + bytes + 17, nullptr, 10),
                              strtoull(line.c_str() + used + 13, nullptr, 10)};
    }
    return users;
}

class KernelReport : public GuestExtCase {
protected:
    void SetUp() override {
        GuestExtCase::SetUp();
        if (IsSkipped()) return;
        tmp_ = Env("TMPDIR");
        ASSERT_FALSE(tmp_.empty());
        // 300 ids: below 65536, above it, above 16777215, and the two highest
        // an id can be, so that every level of the tree has several blocks.
        for (unsigned i = 0; i < 100; ++i) {
            ids_.push_back(3000 + i * 3);
            ids_.push_back(70000 + i * 257);
            ids_.push_back(16777216u + i * 16843009u);
        }
        ids_.back() = 4294967294u;
        ids_[ids_.size() - 2] = 2147483648u;
    }

    // Limits through "setquota -u -b", one line per id.
    void SetAll(bool clear) {
        const std::string batch = tmp_ + "/report.batch";
        std::ofstream f(batch, std::ios::trunc);
        for (size_t i = 0; i < ids_.size(); ++i) {
            // Whole MB and KB beside them, both block limits differing.
            const uint64_t hardKB = clear ? 0 : 1024 * (i + 1) + (i % 3) * 100;
            f << ids_[i] << " " << hardKB / 2 << " " << hardKB << " 0 0\n";
        }
        ASSERT_TRUE(f.flush());
        std::string out;
        ASSERT_EQ(RunTool({"setquota", "-u", "-b", on_.mount}, &out, true, batch), 0) << out;
    }

    void TearDown() override {
        if (on_.mount.empty()) return;
        for (const std::string &file : written_) unlink(file.c_str());
        SetAll(true);
    }

    std::string tmp_;
    std::vector<unsigned> ids_;
    std::vector<std::string> written_;
};

TEST_F(KernelReport, WholeVolumeReportIsWhatRepquotaShows) {
    SetAll(false);
    // Usage written as some of the users, on every level of the tree.
    const unsigned writers[] = {ids_[0], ids_[1], ids_[5], 2147483648u, 4294967294u};
    for (size_t i = 0; i < sizeof writers / sizeof writers[0]; ++i) {
        const std::string file = on_.users + "/report-" + std::to_string(writers[i]);
        written_.push_back(file);
        ASSERT_EQ(WriteAsUser(writers[i], kUsersGid, file, 5000 + 3000 * i), 0) << writers[i];
    }

    // The tool first: repquota makes the kernel write the file, and the tool
    // must not depend on that.
    ToolRun run = Tool({ORVA_TEST_TOOL, "-v", "report", "-n", "--json", "--volume", on_.mount});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("orvaquota: read the user quotas of " + on_.dev + " from " + on_.mount +
                           "/aquota.user"),
              std::string::npos)
        << run.out;
    std::map<unsigned, Reported> reported = ReportedUsers(run.out);

    std::map<unsigned, RepquotaRow> rep = Repquota(on_.mount);
    for (size_t i = 0; i < ids_.size(); ++i) {
        ASSERT_EQ(rep[ids_[i]].hardKB, 1024 * (i + 1) + (i % 3) * 100) << ids_[i];
    }
    for (unsigned uid : writers) ASSERT_GT(rep[uid].usedKB, 0u) << uid;

    // Every id repquota lists that may carry a quota, with its limit and
    // usage; anything else the report lists (a user of the volume's store)
    // has neither in the kernel.
    size_t listed = 0;
    for (const auto &r : rep) {
        if (!ORVAQuotaIsUidConfigurable(r.first)) continue;
        ++listed;
        auto it = reported.find(r.first);
        ASSERT_NE(it, reported.end()) << r.first;
        // Exact bytes.
        EXPECT_EQ(it->second.enforcedBytes, r.second.hardKB * 1024) << r.first;
        EXPECT_EQ(it->second.usedBytes, r.second.usedKB * 1024) << r.first;
    }
    EXPECT_GE(listed, ids_.size());
    for (const auto &r : reported) {
        if (rep.count(r.first) != 0) continue;
        EXPECT_EQ(r.second.enforcedBytes, 0u) << r.first;
        EXPECT_EQ(r.second.usedBytes, 0u) << r.first;
    }
}

// repquota reports the file of a volume whose quotas are off; the tool asks
// the kernel, which has nothing to say.
TEST_F(KernelReport, QuotasOffAreNotReadFromTheFile) {
    ASSERT_EQ(access((off_.mount + "/aquota.user").c_str(), R_OK), 0);
    ToolRun run = Tool({ORVA_TEST_TOOL, "-v", "report", "-n", "--json", "--volume", off_.mount});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("not read (the kernel does not keep the user quotas on in this format)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("error 0x9100"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace orvakernel
