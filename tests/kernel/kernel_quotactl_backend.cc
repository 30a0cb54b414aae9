// A real kernel as the backend of the shared quotactl facts, inside the kernel
// tier's guest: the two ext4 volumes that the guest's init prepared, and usage
// given by writing a file that the uid owns.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orva_holders.h"
#include "guest_volume.h"
#include "quotactl_backend.h"

namespace orvatest {
namespace {

class KernelQuotactlBackend : public QuotactlBackend {
public:
    void Prepare() override {
        std::string why;
        if (!orvakernel::FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why) ||
            !orvakernel::FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why)) {
            GTEST_SKIP() << why;
        }
    }
    std::string OnDevice() override { return on_.dev; }
    std::string OffDevice() override { return off_.dev; }

    // The kernel charges the blocks allocated, not the file size.
    uint64_t GiveUsage(unsigned int uid, size_t bytes) override {
        std::string path = on_.mount + "/usage-" + std::to_string(uid);
        orva::UniqueFd fd(open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644));
        EXPECT_TRUE(static_cast<bool>(fd)) << path << ": " << strerror(errno);
        std::string data(bytes, 'x');
        EXPECT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(bytes));
        EXPECT_EQ(fchown(fd.get(), uid, uid), 0);
        EXPECT_EQ(fsync(fd.get()), 0);
        struct stat st = {};
        EXPECT_EQ(fstat(fd.get(), &st), 0);
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }

private:
    orvakernel::GuestVolume on_, off_;
};

}  // namespace

std::unique_ptr<QuotactlBackend> MakeQuotactlBackend() {
    return std::make_unique<KernelQuotactlBackend>();
}

}  // namespace orvatest
