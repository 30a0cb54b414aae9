// One owner for everything the library, its stand-in, its simulator and its
// tool obtain: descriptors, directory and stdio streams, SQLite connections and
// statements, platform records and string lists. Each is an instance of
// Holder<T, Traits>, so every kind is held, handed on and released alike.
//
// Every holder releases what it holds on every way out, keeps errno intact
// across the release (a "%m" written after it still tells the real cause), and
// never retries a close that EINTR interrupted.
//
// Two verbs hand the holder's slot to a function that writes a pointer or a
// descriptor into it:
//   out()    frees what the holder holds first, then hands the empty slot: for
//            a function that only writes its result, e.g.
//              Owned<ORVASHARE, ORVAShareFree> share;
//              ORVAShareGet(name, share.out());
//   inout()  keeps what the holder holds and hands the slot: for a function
//            that reads, reuses, moves or releases what is there, e.g. a
//            string list that moves when it grows, or a record to be reused:
//              Owned<OLIBCSZLIST, OLIBCSzListFree> list(OLIBCSzListAlloc(512));
//              OLIBCSzListPush(list.inout(), text);
// Whatever the slot holds when the function returns is the holder's.
#ifndef ORVA_COMMON_HOLDERS_H
#define ORVA_COMMON_HOLDERS_H

#include <dirent.h>
#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <type_traits>

namespace orva {

// Closes without retrying on EINTR: on Linux the descriptor is gone either way,
// and a retry could close one that another thread has just been given.
inline void CloseKeepErrno(int fd) {
    if (fd < 0) return;
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// Traits: a type with
//   static T Invalid()   the value of an empty holder;
//   static void Free(T)  releases a value other than Invalid();
// Free's result, if any, is not looked at: a caller that needs it takes the
// value out with release() and frees it itself.
template <typename T, typename Traits>
class Holder {
public:
    Holder() noexcept : v_(Traits::Invalid()) {}
    explicit Holder(T v) noexcept : v_(v) {}
    ~Holder() { FreeKeepErrno(v_); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    Holder(Holder &&o) noexcept : v_(o.release()) {}
    Holder &operator=(Holder &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    T get() const noexcept { return v_; }
    explicit operator bool() const noexcept { return v_ != Traits::Invalid(); }

    // For holders of records: the record and its fields.
    template <typename U = T, typename = std::enable_if_t<std::is_pointer<U>::value>>
    U operator->() const noexcept {
        return v_;
    }
    template <typename U = T, typename = std::enable_if_t<std::is_pointer<U>::value>>
    std::add_lvalue_reference_t<std::remove_pointer_t<U>> operator*() const noexcept {
        return *v_;
    }

    // Gives up ownership: the caller frees what comes back.
    T release() noexcept {
        T v = v_;
        v_ = Traits::Invalid();
        return v;
    }

    // Frees what is held and takes v instead.
    void reset(T v = Traits::Invalid()) noexcept {
        T old = v_;
        v_ = v;
        FreeKeepErrno(old);
    }

    // The slot for a function that only writes into it: what was held is
    // freed first.
    T *out() noexcept {
        reset();
        return &v_;
    }

    // The slot for a function that reads or reuses what is there: it is kept.
    T *inout() noexcept { return &v_; }

private:
    static void FreeKeepErrno(T v) noexcept {
        if (v == Traits::Invalid()) return;
        int saved = errno;
        Traits::Free(v);
        errno = saved;
    }

    T v_;
};

// A descriptor: -1 when empty, closed once, never again on EINTR.
struct FdTraits {
    static constexpr int Invalid() noexcept { return -1; }
    static void Free(int fd) noexcept { CloseKeepErrno(fd); }
};
using UniqueFd = Holder<int, FdTraits>;

// A pointer released with FreeFn, a function taking T* whatever it returns:
// a platform record's Free function, fclose, closedir, sqlite3_finalize...
template <typename T, auto FreeFn>
struct FreeWith {
    static constexpr T *Invalid() noexcept { return nullptr; }
    static void Free(T *p) noexcept { static_cast<void>(FreeFn(p)); }
};
template <typename T, auto FreeFn>
using Owned = Holder<T *, FreeWith<T, FreeFn>>;

using DirStream = Owned<DIR, ::closedir>;
using UniqueFile = Owned<FILE, ::fclose>;
// A mount table stream of setmntent.
using UniqueMntFile = Owned<FILE, ::endmntent>;
// A string that malloc made (realpath, getcwd).
using UniqueCString = Owned<char, ::free>;

}  // namespace orva

#endif
