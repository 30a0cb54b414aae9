// Small owners for what the library obtains: descriptors, directory streams and
// platform records. Each releases on every way out and keeps errno intact, so a
// "%m" written after the release still tells the real cause.
#ifndef ORVA_COMMON_HOLDERS_H
#define ORVA_COMMON_HOLDERS_H

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <memory>

namespace orva {

// Closes without retrying on EINTR: on Linux the descriptor is gone either way,
// and a retry could close one that another thread has just been given.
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
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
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

class DirStream {
public:
    explicit DirStream(DIR *dir = nullptr) : dir_(dir) {}
    ~DirStream() { reset(); }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;
    DIR *get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    void reset(DIR *dir = nullptr) {
        if (dir_ != nullptr) {
            int saved = errno;
            ::closedir(dir_);
            errno = saved;
        }
        dir_ = dir;
    }

private:
    DIR *dir_;
};

// A platform record with its Free function, e.g.
//   Owned<ORVAUSER, ORVAUserFree> user;  ORVAUserGetByUID(uid, user.out());
template <typename T, void (*FreeFn)(T *)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *p) : p_(p) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Address for an out-parameter; whatever it holds afterwards is owned.
    T **out() { return &p_; }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr) {
        if (p_ != nullptr) {
            int saved = errno;
            FreeFn(p_);
            errno = saved;
        }
        p_ = p;
    }

private:
    T *p_ = nullptr;
};

}  // namespace orva

#endif
