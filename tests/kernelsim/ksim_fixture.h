// A fresh simulated kernel per test: a private directory, KERNELSIM_STATE
// pointing into it, and small helpers for the requests the tests send.
#ifndef KSIM_TESTS_FIXTURE_H
#define KSIM_TESTS_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernelsim.h"

namespace ksimtest {

// What a call returned and the errno it left (0 after success).
struct Outcome {
    int ret;
    int err;
    // Comparing both fields lets a single EXPECT_EQ check the return value and the errno together.
    bool operator==(const Outcome &o) const { return ret == o.ret && err == o.err; }
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "{ret=" << o.ret << " errno=" << o.err << " " << strerror(o.err) << "}";
}

// errno is cleared first and reported only for a nonzero result, so a stale value from an earlier
// call can't leak into the Outcome. The casts keep all 32 bits of cmd and id.
inline Outcome Quotactl(uint32_t cmd, const char *dev, uint32_t id, void *addr) {
    errno = 0;
    int r = quotactl(static_cast<int>(cmd), dev, static_cast<int>(id), static_cast<caddr_t>(addr));
    return {r, r == 0 ? 0 : errno};
}

// The kernel's own answer, bypassing every interposer.
inline Outcome RawQuotactl(uint32_t cmd, const char *dev, uint32_t id, void *addr) {
    errno = 0;
    int r = static_cast<int>(syscall(SYS_quotactl, cmd, dev, id, addr));
    return {r, r == 0 ? 0 : errno};
}

inline Outcome Ioctl(int fd, unsigned long request, void *arg) {
    errno = 0;
    int r = ioctl(fd, request, arg);
    return {r, r == 0 ? 0 : errno};
}

// Tests use this answer as the expected value when a request should pass through the simulator to
// the kernel.
inline Outcome RawIoctl(int fd, unsigned long request, void *arg) {
    errno = 0;
    int r = static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    return {r, r == 0 ? 0 : errno};
}

// The shift is done on an unsigned value because the commands reach bit 31: Q_GETFMT, 0x800004,
// becomes 0x80000400 for USRQUOTA, which is 0.
constexpr uint32_t QCmd(uint32_t command, uint32_t type = USRQUOTA) {
    return (command << 8) | type;
}

// Bits 16 to 29 of an ioctl number carry the record size: 0x48, 0x28, 0x18 and 0x08 are the 72,
// 40, 24 and 8 bytes that callers must supply. The low 16 bits alone don't identify a request,
// since kUsrquotaQuery and kUsrquotaClean share 0x94FC.
constexpr uint32_t kQgroupQuery = 0x804894FD;
constexpr uint32_t kUsrquotaQuery = 0x802894FC;
constexpr uint32_t kUsrquotaLimit = 0x401894FA;
constexpr uint32_t kUsrquotaClean = 0x400894FC;

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor number twice. OpenDir can still return an Fd by value
    // because C++17 builds it directly in the caller.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class KsimTest : public ::testing::Test {
protected:
    // Derived fixtures call this before anything else, since Path() needs dir_ and the simulator
    // needs its state path in the environment before ksim_reset().
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "ksim.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null
        // byte.
        buf.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(buf.data())) << strerror(errno);
        // Resolved, so that paths the simulator reports compare as text.
        char *resolved = realpath(buf.data(), nullptr);
        ASSERT_NE(nullptr, resolved);
        dir_ = resolved;
        free(resolved);
        state_ = dir_ + "/state";
        ASSERT_EQ(0, setenv(KSIM_STATE_ENV, state_.c_str(), 1));
        ASSERT_EQ(0, ksim_reset()) << strerror(errno);
    }

    // GoogleTest runs this even after a failed assertion in SetUp. The error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        unsetenv(KSIM_STATE_ENV);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Plain concatenation: dots and double slashes in rel are kept, which lets tests pass paths
    // that are not normalised.
    std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }

    std::string MakeDir(const std::string &rel) {
        std::string p = Path(rel);
        std::filesystem::create_directories(p);
        return p;
    }

    Fd OpenDir(const std::string &rel) {
        return Fd(open(Path(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // Copies the log in index order. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value; a negative count is reported and gives an empty vector.
    static std::vector<ksim_request> Log() {
        std::vector<ksim_request> out;
        int n = ksim_log_count();
        EXPECT_GE(n, 0) << strerror(errno);
        for (int i = 0; i < n; ++i) {
            out.emplace_back();
            EXPECT_EQ(0, ksim_log_get(i, &out.back()));
        }
        return out;
    }

    std::string dir_;
    std::string state_;
};

}  // namespace ksimtest

#endif
