// The one holder template: what out() and inout() free and keep, errno across
// every release, moves without a second release; the real instances on real
// resources; and the guard that turns std::bad_alloc into 0x0200.
#include "orva_holders.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/alloc_guard.h"
#include "orvacore.h"

namespace {

// A resource that is an int (0 = none) whose release is recorded, and which
// spoils errno the way a failing close does.
std::vector<int> g_freed;

struct RecordingTraits {
    static constexpr int Invalid() noexcept { return 0; }
    static void Free(int v) noexcept {
        g_freed.push_back(v);
        errno = EINTR;
    }
};
using Recorded = orva::Holder<int, RecordingTraits>;

class HolderTest : public testing::Test {
protected:
    void SetUp() override { g_freed.clear(); }
};

static_assert(!std::is_convertible<orva::UniqueFd, bool>::value, "bool is explicit");
static_assert(!std::is_copy_constructible<orva::UniqueFd>::value, "no copies");
static_assert(std::is_nothrow_move_constructible<orva::UniqueFd>::value, "moves");

TEST_F(HolderTest, OutFreesWhatIsHeldBeforeHandingTheSlot) {
    Recorded h(5);
    int *slot = h.out();
    EXPECT_EQ(g_freed, std::vector<int>{5});
    ASSERT_EQ(*slot, 0) << "the slot is handed over empty";
    EXPECT_FALSE(h);
    *slot = 7;  // what the callee writes is the holder's
    EXPECT_TRUE(h);
    EXPECT_EQ(h.get(), 7);
    h.reset();
    EXPECT_EQ(g_freed, (std::vector<int>{5, 7}));
}

TEST_F(HolderTest, OutOfAnEmptyHolderFreesNothing) {
    Recorded h;
    *h.out() = 3;
    EXPECT_TRUE(g_freed.empty());
    h.reset();
    EXPECT_EQ(g_freed, std::vector<int>{3});
}

TEST_F(HolderTest, InoutKeepsWhatIsHeld) {
    {
        Recorded h(5);
        int *slot = h.inout();
        EXPECT_TRUE(g_freed.empty()) << "inout() must not free";
        EXPECT_EQ(*slot, 5) << "the callee sees what is held";
        *slot = 9;  // the callee moved it (and released 5 itself)
        EXPECT_TRUE(g_freed.empty());
    }
    EXPECT_EQ(g_freed, std::vector<int>{9}) << "what the slot holds at the end is freed, once";
}

TEST_F(HolderTest, ReleaseHandsOverWithoutFreeing) {
    Recorded h(4);
    EXPECT_EQ(h.release(), 4);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.release(), 0);
    h.reset(6);
    h.reset(8);
    EXPECT_EQ(g_freed, std::vector<int>{6});
}

// Every way a holder frees keeps the errno that was there before it.
TEST_F(HolderTest, EveryReleaseKeepsErrno) {
    struct Way {
        const char *name;
        void (*run)();
    };
    const Way ways[] = {
        {"destructor", [] { Recorded h(1); }},
        {"reset", [] { Recorded h(1); h.reset(); }},
        {"reset to another", [] { Recorded h(1); h.reset(2); h.release(); }},
        {"out", [] { Recorded h(1); h.out(); }},
        {"move assignment", [] {
             Recorded a(1), b(2);
             a = std::move(b);
             a.release();
         }},
    };
    for (const Way &w : ways) {
        g_freed.clear();
        errno = ENOSPC;
        w.run();
        EXPECT_EQ(errno, ENOSPC) << w.name;
        EXPECT_EQ(g_freed, std::vector<int>{1}) << w.name << " frees exactly once";
    }
}

TEST_F(HolderTest, AMovedHolderFreesNothingTwice) {
    {
        Recorded a(1);
        Recorded b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 1);
        Recorded c(2);
        c = std::move(b);  // 2 goes, 1 moves on
        EXPECT_EQ(g_freed, std::vector<int>{2});
        Recorded &same = c;
        c = std::move(same);  // a self-move changes nothing
        EXPECT_EQ(c.get(), 1);
    }
    EXPECT_EQ(g_freed, (std::vector<int>{2, 1}));
}

// The descriptor instance: -1 is empty, 0 is a descriptor, a close is made once
// and its failure does not reach errno.
TEST(UniqueFdTest, ClosesOnceAndKeepsErrno) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    {
        orva::UniqueFd r(fds[0]);
        orva::UniqueFd w(fds[1]);
        orva::UniqueFd moved(std::move(w));
        EXPECT_FALSE(w);
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);

    // A number that is no open descriptor: close fails with EBADF, the
    // caller's errno stays.
    errno = ENOSPC;
    { orva::UniqueFd bad(900000); }
    EXPECT_EQ(errno, ENOSPC);

    orva::UniqueFd zero(0);
    EXPECT_TRUE(zero) << "descriptor 0 is a descriptor";
    EXPECT_EQ(zero.release(), 0);
    EXPECT_FALSE(orva::UniqueFd());
    EXPECT_EQ(orva::UniqueFd().get(), -1);
}

TEST(StreamHoldersTest, DirectoryAndFileStreamsRelease) {
    orva::DirStream dir(opendir("/"));
    ASSERT_TRUE(dir);
    const int dfd = dirfd(dir.get());
    ASSERT_GE(dfd, 0);
    dir.reset();
    EXPECT_EQ(fcntl(dfd, F_GETFD), -1);

    orva::UniqueFile file(fopen("/dev/null", "re"));
    ASSERT_TRUE(file);
    const int ffd = fileno(file.get());
    *file.out() = nullptr;
    EXPECT_EQ(fcntl(ffd, F_GETFD), -1) << "out() closed the stream";
}

// A platform string list passed by address: the platform grows it, moving it,
// so it must be passed with inout(); out() would hand over an empty slot.
TEST(PlatformHoldersTest, AListGrownThroughInoutKeepsItsItems) {
    orva::Owned<OLIBCSZLIST, OLIBCSzListFree> list(OLIBCSzListAlloc(1));
    ASSERT_TRUE(list);
    for (int i = 0; i < 200; ++i) {
        ASSERT_GE(OLIBCSzListPush(list.inout(), std::to_string(i).c_str()), 0) << i;
    }
    ASSERT_EQ(list->nItem, 200);
    EXPECT_STREQ(OLIBCSzListGet(list.get(), 199), "199");
}

TEST(GuardAllocTest, OutOfMemoryFailsWithItsCodeAtTheCaller) {
    OLIBCErrSetEx(0, "none", 0);
    std::vector<int> done;
    const int line = __LINE__ + 1;
    const int rc = orva::GuardAlloc(-1, [&]() -> int {
        done.push_back(1);
        throw std::bad_alloc();
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0200);
    EXPECT_STREQ(OLIBCErrorGetFile(), "holders_test.cc");
    EXPECT_EQ(OLIBCErrorGetLine(), line) << "the line of the guard's call";
    EXPECT_EQ(done, std::vector<int>{1}) << "work done before the failure stays";
}

TEST(GuardAllocTest, SuccessPassesTheResultAndLeavesTheErrorState) {
    OLIBCErrSetEx(0x0D00, "caller.cc", 7);
    EXPECT_TRUE(orva::GuardAlloc(false, [] { return true; }));
    EXPECT_EQ(orva::GuardAlloc(-1, [] { return 3; }), 3);
    EXPECT_EQ(OLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(OLIBCErrorGetFile(), "caller.cc");
}

TEST(GuardAllocTest, OtherExceptionsAreNotTakenForMemory) {
    OLIBCErrSetEx(0, "none", 0);
    EXPECT_THROW(orva::GuardAlloc(false, []() -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(OLIBCErrGet(), 0);
}

}  // namespace
