// A seam in front of the C library and SQLite functions that the library calls,
// for the test binaries that link it (target orva_libc_seam). It is the
// companion of platform_seam.h: any function below can be made to answer as
// its contract allows (a failure with an errno, a connection that will not
// close, a directory with no descriptor) instead of the way the system
// answers. Without an answer a call goes on to the next definition: the
// kernel simulator's where it has one, then the C library's or SQLite's.
//
//   libcseam::Answer<decltype(unlinkat)>("unlinkat",
//       [](int dirFd, const char *name, int flags) {
//           errno = EBUSY;
//           return -1;
//       });
//
// An answer that builds on what the system gives calls Real:
//
//   static const auto next = libcseam::Real<decltype(sqlite3_close_v2)>("sqlite3_close_v2");
//
// Unlike the platform seam, calls are not recorded: these functions are
// called everywhere (the tests' own code, gtest, the simulator), so an answer
// that needs to see a call notes it itself. An answer stays until Reset; answers are set and cleared from the test's own thread, between
// calls of the library.
//
// The functions: sqlite3_open_v2, sqlite3_busy_timeout, sqlite3_close_v2,
// sqlite3_bind_parameter_index, sqlite3_bind_int64; fchown, fchmod, unlinkat,
// opendir, dirfd, stat, statfs, realpath, setmntent; and ioctl, whose answer
// gets its third argument as a pointer (type IoctlAnswer).
//
// A failing malloc is a part of its own (target orva_libc_seam_malloc, see
// FailNextMallocFrom), so that only the binaries that need it replace malloc.
#ifndef ORVA_TESTS_SUPPORT_LIBC_SEAM_H
#define ORVA_TESTS_SUPPORT_LIBC_SEAM_H

#include <dlfcn.h>

#include <any>
#include <atomic>
#include <functional>
#include <string>

namespace libcseam {

using IoctlAnswer = int(int fd, unsigned long request, void *arg);

namespace detail {
// A function's type without noexcept, which std::function does not take.
template <typename Fn>
struct Plain;
template <typename R, typename... A>
struct Plain<R(A...)> {
    using type = R(A...);
};
template <typename R, typename... A>
struct Plain<R(A...) noexcept> {
    using type = R(A...);
};
template <typename R, typename... A>
struct Plain<R(A..., ...)> {
    using type = R(A..., ...);
};
template <typename R, typename... A>
struct Plain<R(A..., ...) noexcept> {
    using type = R(A..., ...);
};

void SetAnswer(const std::string &fn, std::any answer);
std::any *FindAnswer(const char *fn);
// How many answers are set: the interposed functions look no further while
// it is 0, so that a binary without answers pays nothing for the seam.
extern std::atomic<int> g_answerCount;
}  // namespace detail

// Makes fn answer through answer until Reset. Fn is the function's
// own type (decltype(fn)), or IoctlAnswer for ioctl.
template <typename Fn, typename A>
void Answer(const std::string &fn, A answer) {
    detail::SetAnswer(fn, std::function<typename detail::Plain<Fn>::type>(std::move(answer)));
}

// Every function answers as the system does again.
void Reset();

// The system's own fn: the next definition after the test binary's.
template <typename Fn>
typename detail::Plain<Fn>::type *Real(const char *fn) {
    return reinterpret_cast<typename detail::Plain<Fn>::type *>(dlsym(RTLD_NEXT, fn));
}

namespace detail {
// What an interposed fn runs: its answer, or the system's function.
template <typename R, typename... A>
R Run(const char *fn, R (*next)(A...), A... a) {
    if (g_answerCount.load(std::memory_order_acquire) != 0) {
        if (std::any *answer = FindAnswer(fn)) {
            return std::any_cast<std::function<R(A...)> &>(*answer)(a...);
        }
    }
    return next(a...);
}
}  // namespace detail

// Target orva_libc_seam_malloc only. Under AddressSanitizer, whose runtime
// owns malloc, kCanFailMalloc is false and FailNextMallocFrom does nothing.
extern const bool kCanFailMalloc;
// The next malloc called from code of the loaded object whose file name
// contains object (for example "liborvaquota") fails with ENOMEM; mallocs
// from elsewhere go through. MallocFaultPending says whether it is still to
// come; ForgetMallocFault takes it back.
void FailNextMallocFrom(const char *object);
bool MallocFaultPending();
void ForgetMallocFault();

}  // namespace libcseam

#endif
