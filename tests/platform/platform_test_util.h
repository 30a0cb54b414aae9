// Small helpers of the platform stand-in's tests: a temporary directory that
// removes itself, file writing, and a platform root set for one test.
#ifndef TESTS_PLATFORM_PLATFORM_TEST_UTIL_H
#define TESTS_PLATFORM_PLATFORM_TEST_UTIL_H

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace platform_test {

class TempDir {
public:
    TempDir() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                           "/orvaplat-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        nftw(path_.c_str(),
             [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// mkdir -p
inline void MakeDirs(const std::string &dir) {
    for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        std::string part = dir.substr(0, pos);
        mkdir(part.c_str(), 0755);
        if (pos == std::string::npos) break;
    }
}

// Writes text to path, making its directory first.
inline void WriteFile(const std::string &path, const std::string &text) {
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ways of rewriting a definition file with a text of the same length, each of
// which the stand-in's kept copy of the file must notice.
enum class Rewrite {
    kInPlaceOtherTime,  // same inode and size, another modification time
    kRenamedSameTime,   // a new file of the same size and time renamed over it
    kInPlaceAtOnce,     // same inode and size, within the tick of the first write
};

struct RewriteWay {
    Rewrite how;
    const char *what;
};

constexpr RewriteWay kRewriteWays[] = {
    {Rewrite::kInPlaceOtherTime, "in place, same size, other time"},
    {Rewrite::kRenamedSameTime, "renamed over, same size and time"},
    {Rewrite::kInPlaceAtOnce, "in place at once, same size"},
};

// A modification time in the past, and another one.
constexpr struct timespec kOldTime = {1600000000, 123456789};
constexpr struct timespec kOtherTime = {1600000001, 123456789};

inline void SetTime(const std::string &path, const struct timespec &t) {
    const struct timespec times[2] = {t, t};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path);
    }
}

// Writes the first text of a rewrite test. For the ways that keep or set the
// times, the file is then left to age beyond the file clock's tick, so that
// the copy the next call keeps is one that only a change of the file's
// identity, size or times can refresh.
inline void WriteBeforeRewrite(const std::string &path, const std::string &text, Rewrite how) {
    WriteFile(path, text);
    if (how == Rewrite::kInPlaceAtOnce) return;
    SetTime(path, kOldTime);
    const struct timespec aged = {0, 60 * 1000 * 1000};
    nanosleep(&aged, nullptr);
}

// Rewrites the file that WriteBeforeRewrite wrote, the given way.
inline void RewriteFile(const std::string &path, const std::string &text, Rewrite how) {
    switch (how) {
    case Rewrite::kInPlaceOtherTime:
        WriteFile(path, text);
        SetTime(path, kOtherTime);
        break;
    case Rewrite::kRenamedSameTime:
        WriteFile(path + ".new", text);
        SetTime(path + ".new", kOldTime);
        if (rename((path + ".new").c_str(), path.c_str()) != 0) {
            throw std::runtime_error("cannot rename over " + path);
        }
        break;
    case Rewrite::kInPlaceAtOnce:
        WriteFile(path, text);
        break;
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// A temporary platform root: ORVA_PLATFORM_ROOT points at it while it lives.
class PlatformRoot {
public:
    PlatformRoot() : env_("ORVA_PLATFORM_ROOT", dir_.path()) {}
    const std::string &path() const { return dir_.path(); }
    // The host path of a platform path such as "/etc/orvaplatform/volumes.conf".
    std::string Host(const std::string &platformPath) const { return dir_.path() + platformPath; }
    void Write(const std::string &platformPath, const std::string &text) const {
        WriteFile(Host(platformPath), text);
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace platform_test

#endif
