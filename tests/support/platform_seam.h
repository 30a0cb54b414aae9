// A seam in front of the platform functions that the library calls, for the
// test binaries that link it (target orva_platform_seam). Every call is
// recorded with its arguments, and any function can be made to answer as its
// contract allows (a negative or another non-zero result, a flag other than 0
// or 1, a text that exactly fills its buffer) instead of the way the stand-in
// on this machine answers. Without an answer a call goes on to the platform.
//
//   platformseam::Answer<decltype(ORVAEADirPath)>("ORVAEADirPath",
//       [](int, const char *, char *, size_t) { return -2; });
//
// A function that returns an int can also be given its result before the
// library is loaded, for the calls made at load time: with
// ORVA_SEAM_RESULT_<function>=<n> in the environment it returns n at once.
//
// Every platform function with a fixed argument list is here, and the two that
// take a variable list, OLIBCExecl and OLIBCPopen. These record the words after
// their second argument one by one (the null pointer that ends them is not
// recorded), and their answers get those words as one vector, with the types
// ExeclAnswer and PopenAnswer:
//
//   platformseam::Answer<platformseam::ExeclAnswer>("OLIBCExecl",
//       [](const char *, int, const std::vector<std::string> &) { return 2; });
//
// Arguments are recorded as text (an argument vector as its quoted words in
// brackets): a const char * as its quoted text, a char *
// (a buffer the function writes) as "buf", another pointer as its address, a
// number in decimal; a null pointer as "null".
//
// C library and SQLite calls have a seam of their own: libc_seam.h.
#ifndef ORVA_TESTS_SUPPORT_PLATFORM_SEAM_H
#define ORVA_TESTS_SUPPORT_PLATFORM_SEAM_H

#include <dlfcn.h>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace platformseam {

struct Call {
    std::string fn;
    std::vector<std::string> args;
};

// The answer types of the two functions with a variable list: the words that
// follow the path and the flag word or mode, up to the null pointer.
using ExeclAnswer = int(const char *szPath, int flags, const std::vector<std::string> &words);
using PopenAnswer = FILE *(const char *szPath, const char *szMode,
                           const std::vector<std::string> &words);

// The calls recorded since the last Reset, oldest first; of one function only.
std::vector<Call> Calls();
std::vector<std::vector<std::string>> CallsOf(const std::string &fn);

// Forgets the calls and every answer.
void Reset();

// True while this thread runs the seam's own bookkeeping (recording a call,
// finding its answer): a test that counts the process's allocations leaves
// those out, as they are the seam's and not the caller's.
bool InBookkeeping();

namespace detail {
// Marks the seam's bookkeeping on this thread while it lives.
struct Bookkeeping {
    Bookkeeping();
    ~Bookkeeping();
    Bookkeeping(const Bookkeeping &) = delete;
    Bookkeeping &operator=(const Bookkeeping &) = delete;
};
void Record(const char *fn, std::vector<std::string> args);
std::any *FindAnswer(const std::string &fn);
void SetAnswer(const std::string &fn, std::any answer);

inline std::string Text(const char *s) { return s != nullptr ? "\"" + std::string(s) + "\"" : "null"; }
inline std::string Text(char *s) { return s != nullptr ? "buf" : "null"; }
// An argument vector: its words in brackets, each quoted.
inline std::string Text(char *const *argv) {
    if (argv == nullptr) return "null";
    std::string out = "[";
    for (char *const *w = argv; *w != nullptr; ++w) {
        out += (w == argv ? "\"" : " \"") + std::string(*w) + "\"";
    }
    return out + "]";
}
inline std::string Text(const void *p) {
    if (p == nullptr) return "null";
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
std::string Text(T v) {
    return std::to_string(v);
}
}  // namespace detail

// The text that a call records for the argument value.
template <typename T>
std::string Arg(T value) {
    return detail::Text(value);
}

// Makes fn answer through answer until Reset. Fn is the function's own type.
template <typename Fn, typename A>
void Answer(const std::string &fn, A answer) {
    detail::SetAnswer(fn, std::function<Fn>(std::move(answer)));
}

// The platform's own fn, for answers that build on what it gives.
template <typename Fn>
Fn *Real(const char *fn) {
    return reinterpret_cast<Fn *>(dlsym(RTLD_NEXT, fn));
}

namespace detail {
// What an interposed fn runs: records the call, then the answer or the platform.
template <typename Fn>
struct Dispatch;
template <typename R, typename... A>
struct Dispatch<R(A...)> {
    static R Run(const char *fn, R (*next)(A...), A... a) {
        std::any *answer = nullptr;
        {
            Bookkeeping b;
            Record(fn, {Text(a)...});
            if constexpr (std::is_same<R, int>::value) {
                if (const char *fixed =
                        std::getenv(("ORVA_SEAM_RESULT_" + std::string(fn)).c_str())) {
                    return std::atoi(fixed);
                }
            }
            answer = FindAnswer(fn);
        }
        if (answer != nullptr) return std::any_cast<std::function<R(A...)> &>(*answer)(a...);
        return next(a...);
    }
};
template <typename... A>
struct Dispatch<void(A...)> {
    static void Run(const char *fn, void (*next)(A...), A... a) {
        std::any *answer = nullptr;
        {
            Bookkeeping b;
            Record(fn, {Text(a)...});
            answer = FindAnswer(fn);
        }
        if (answer != nullptr) {
            std::any_cast<std::function<void(A...)> &>(*answer)(a...);
            return;
        }
        next(a...);
    }
};
}  // namespace detail

}  // namespace platformseam

#endif
