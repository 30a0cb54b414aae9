// Owners for what the stand-in opens. Each releases on every way out and keeps
// errno intact, so the cause of a failure survives the clean-up.
#ifndef ORVAPLAT_INTERNAL_HOLDERS_H
#define ORVAPLAT_INTERNAL_HOLDERS_H

#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <unistd.h>

namespace orvaplat {

// Closes without retrying on EINTR: the descriptor is gone either way on Linux.
inline void CloseKeepErrno(int fd) {
    if (fd < 0) return;
    int saved = errno;
    ::close(fd);
    errno = saved;
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { CloseKeepErrno(fd_); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        CloseKeepErrno(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A stdio stream: fclose, or endmntent for a mount table stream.
template <int (*CloseFn)(FILE *)>
class BasicUniqueFile {
public:
    explicit BasicUniqueFile(FILE *fp = nullptr) : fp_(fp) {}
    ~BasicUniqueFile() {
        if (fp_ != nullptr) {
            int saved = errno;
            CloseFn(fp_);
            errno = saved;
        }
    }
    BasicUniqueFile(const BasicUniqueFile &) = delete;
    BasicUniqueFile &operator=(const BasicUniqueFile &) = delete;
    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }

private:
    FILE *fp_;
};

using UniqueFile = BasicUniqueFile<fclose>;
using UniqueMntFile = BasicUniqueFile<endmntent>;

}  // namespace orvaplat

#endif
