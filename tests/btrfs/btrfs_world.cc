/*
 * Stands between the library under test and some of the platform and libc calls it makes, so that
 * tests can inject faults and see how request descriptors were opened. The answers that ArmSeams
 * installs read globals at the time of each call, so a fault is armed or dropped by changing a
 * variable, without touching the seams again. Failure checks go through ExpectFailure, which
 * clears the records, runs the call and compares its result, error state, log lines, descriptors
 * and output. The globals outlive a fixture, so TearDown puts the faults back to none.
 */
#include "btrfs_world.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "libc_seam.h"
#include "orvacore.h"
#include "platform_seam.h"

namespace btrfstest {

int g_encryptionStatusFault = 0;
std::vector<RequestFd> g_requestFds;

namespace {

// A directory whose opening fails on demand: opendir of path fails with
// opendirErrno, or dirfd of the stream opened on it with dirfdErrno.
struct DirFault {
    std::string path;
    int opendirErrno = 0;
    int dirfdErrno = 0;
    // Filled in by the opendir answer, so that dirfd fails for this one stream and still works for
    // others.
    DIR *stream = nullptr;
};
// An empty path means that no directory is faulted.
DirFault g_dirFault;

}  // namespace

void ArmSeams() {
    // The platform's encryption status look-up, which the platform stand-in
    // never fails for a share record.
    platformseam::Answer<decltype(OLIBShareIsEncryptionGet)>(
        "OLIBShareIsEncryptionGet", [](const ORVASHARE *pShare, int *pFlag) {
            static const auto real =
                platformseam::Real<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet");
            if (g_encryptionStatusFault != 0) {
                // Leaves the code in the error state as well as returning -1, because the tests
                // expect the library to keep that code.
                OLIBCErrSetEx(g_encryptionStatusFault, "share_encryption.cc", 1);
                return -1;
            }
            return real(pShare, pFlag);
        });
    // The directory services, with the faults above.
    libcseam::Answer<decltype(opendir)>("opendir", [](const char *name) {
        static const auto real = libcseam::Real<decltype(opendir)>("opendir");
        // An exact string comparison: a fault set for "/a/b" does not hit "/a/b/".
        const bool faulted = !g_dirFault.path.empty() && name != nullptr && g_dirFault.path == name;
        if (faulted && g_dirFault.opendirErrno != 0) {
            errno = g_dirFault.opendirErrno;
            return static_cast<DIR *>(nullptr);
        }
        DIR *dir = real(name);
        // A matching path gets here only with opendirErrno 0; the open really happens, and the
        // stream is kept for the dirfd answer.
        if (faulted && dir != nullptr) g_dirFault.stream = dir;
        return dir;
    });
    libcseam::Answer<decltype(dirfd)>("dirfd", [](DIR *dir) {
        static const auto real = libcseam::Real<decltype(dirfd)>("dirfd");
        if (g_dirFault.stream != nullptr && dir == g_dirFault.stream && g_dirFault.dirfdErrno != 0) {
            errno = g_dirFault.dirfdErrno;
            return -1;
        }
        return real(dir);
    });
    // The requests, as the library sends them: notes how each btrfs request's
    // descriptor was opened, then hands it on to the simulated kernel.
    libcseam::Answer<libcseam::IoctlAnswer>("ioctl", [](int fd, unsigned long request, void *arg) {
        static const auto next = libcseam::Real<int(int, unsigned long, ...)>("ioctl");
        // Linux keeps an ioctl's type in bits 8 to 15, and 0x94 is the type btrfs uses: 0x5001942A
        // shifted by 8 is 0x500194, whose low byte is 0x94.
        if (((request >> 8) & 0xFF) == 0x94) {
            // The fcntl calls may change errno on a bad descriptor; restoring it keeps the
            // note-taking invisible to the caller.
            const int saved = errno;
            const int fdFlags = fcntl(fd, F_GETFD);
            const int flFlags = fcntl(fd, F_GETFL);
            // Flags that cannot be read give mode -1, as 0 would pass for O_RDONLY.
            g_requestFds.push_back({fdFlags >= 0 && (fdFlags & FD_CLOEXEC) != 0,
                                    flFlags >= 0 ? (flFlags & O_ACCMODE) : -1, flFlags});
            errno = saved;
        }
        return next(fd, request, arg);
    });
}

}  // namespace btrfstest

namespace btrfstest {

// Kept out of line so that the array has its own frame, whose memory the next call can reuse;
// volatile stops the compiler from dropping writes nobody reads.
__attribute__((noinline)) void DirtyStack() {
    volatile unsigned char junk[32768];
    for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = 0xA5;
}

std::vector<uint64_t> Words(const ksim_request &req) {
    // Bytes beyond the last whole word are dropped: a length of 20 gives two words.
    std::vector<uint64_t> words(req.record_len / 8);
    std::memcpy(words.data(), req.record, words.size() * 8);
    return words;
}

std::vector<ksim_request> Requests() {
    std::vector<ksim_request> out(ksim_log_count());
    for (size_t i = 0; i < out.size(); ++i) ksim_log_get(static_cast<int>(i), &out[i]);
    return out;
}

Lines Messages() { return orvatest::MessagesWithNewlines(); }

void ExpectLinesAtErrWithTheCurrentTriple() {
    char triple[512];
    // Built from the error state as it is now, so call this before anything else sets a new error.
    // Lines without a triple only have their priority checked.
    snprintf(triple, sizeof(triple), "[0x%04X %s:%d]", OLIBCErrGet(), OLIBCErrorGetFile(),
             OLIBCErrorGetLine());
    static const std::regex kTriple("\\[0x[0-9A-F]{4} [^\\]]*:-?[0-9]+\\]");
    for (const orvatest::LogLine &l : orvatest::CapturedLogs()) {
        EXPECT_EQ(LOG_ERR, l.priority) << l.text;
        for (std::sregex_iterator it(l.text.begin(), l.text.end(), kTriple), end; it != end;
             ++it) {
            EXPECT_EQ(triple, it->str()) << l.text;
        }
    }
}

std::function<int()> WithEncryptionStatusFault(int code, std::function<int()> call) {
    // The fault lasts for one run of call. With code 0 the look-up goes through to the real
    // function.
    return [code, call] {
        g_encryptionStatusFault = code;
        const int rc = call();
        g_encryptionStatusFault = 0;
        return rc;
    };
}

std::string OutputBeforeExit(const std::function<int()> &call) {
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return "";
    }
    // Text still buffered would be copied into the child by fork and could turn up in its output.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        // _exit skips the stdio flush, so buffered text is lost. The result is reduced to 0 or 1
        // because an exit status keeps only eight bits: 256 would read as 0.
        _exit(call() == 0 ? 0 : 1);
    }
    // While the parent holds a write end, read never reports the end of the output.
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // Drained before waitpid, since a child that fills the pipe would block and never exit.
    while (child > 0 && (n = read(pipefd[0], buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    EXPECT_GT(child, 0) << "fork: " << strerror(errno);
    if (child > 0) {
        EXPECT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    return out;
}

void BtrfsWorld::SetUp() {
    World::SetUp();
    ArmSeams();
    btrfs_ = AddVolume("vol1", "btrfs");
    plain_ = AddShare("music", btrfs_);
    encrypted_ = AddShare("secret", btrfs_, true, true);
    notSubvol_ = AddShare("loose", btrfs_, false);
    ext4_ = AddShare("docs", AddVolume("vol2", "ext4"));
    ext3_ = AddShare("old", AddVolume("vol3", "ext3"));
}

void BtrfsWorld::TearDown() {
    g_encryptionStatusFault = 0;
    g_dirFault = DirFault();
    World::TearDown();
}

// Armed faults stay, because ExpectFailure calls this after a test has set them.
void BtrfsWorld::Reset() {
    orvatest::ClearLogs();
    ksim_log_clear();
    g_requestFds.clear();
    orvatest::ErrReset();
}

void BtrfsWorld::FailDir(const std::string &dir, int opendirErrno, int dirfdErrno) {
    // Starting afresh also forgets the earlier stream; only one directory is faulted at a time.
    g_dirFault = DirFault();
    g_dirFault.path = dir;
    g_dirFault.opendirErrno = opendirErrno;
    g_dirFault.dirfdErrno = dirfdErrno;
}

ShareRecord BtrfsWorld::Record(const Share &share) {
    return ShareOf(share.name);
}

std::string BtrfsWorld::DirOf(const Share &share) {
    return share.plainPath.empty() ? share.path : share.plainPath;
}

void BtrfsWorld::ExpectFailure(const std::string &what, const std::function<int()> &call,
                               int code, const Lines &lines) {
    SCOPED_TRACE(what);
    Reset();
    // The user database keeps its file open after the first look-up of the
    // process; that descriptor is not the library's.
    getpwnam("root");
    // Counted before the capture of standard output starts and again after it ends, so the
    // capture's own descriptors do not matter.
    const int fds = orvatest::OpenFdCount();
    testing::internal::CaptureStdout();
    const int rc = call();
    const std::string out = testing::internal::GetCapturedStdout();
    // Dropped right after the call, so FailDir has to be repeated before each further failure
    // check.
    g_dirFault = DirFault();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(code, orvatest::ErrCode()) << std::hex << orvatest::ErrCode();
    EXPECT_EQ(lines, Messages());
    ExpectLinesAtErrWithTheCurrentTriple();
    EXPECT_EQ(fds, orvatest::OpenFdCount());
    EXPECT_EQ("", out);
}

void BtrfsWorld::ExpectShareDirFailures(const Share &share, const std::string &encPathLine,
                                        const std::vector<ShareCall> &calls) {
    ShareRecord record = Record(share);
    // A separate copy, so the first case still sees the record without the encryption claim.
    ORVASHARE claimsEncrypted = *record.get();
    claimsEncrypted.encrypted = 1;
    struct Case {
        const char *what;
        ORVASHARE *share;
        int statusFault;
        int code;
        std::string line;
    };
    // A status fault of 0 lets the second case pass the look-up, so that it fails at the
    // plain-contents directory instead.
    const Case cases[] = {
        {"encryption status", record.get(), 0x4400, 0x4400,
         "Failed to get encryption status of share [" + share.name + "] [0x4400 *]"},
        {"plain-contents directory", &claimsEncrypted, 0, 0xF500, encPathLine},
    };
    for (const Case &c : cases) {
        for (const ShareCall &call : calls) {
            ExpectFailure(
                std::string(c.what) + ", " + call.name,
                WithEncryptionStatusFault(c.statusFault, [&] { return call.call(c.share); }),
                c.code, {c.line});
            // ExpectFailure cleared the request log before the call, so this counts that call's
            // requests only.
            EXPECT_EQ(0, ksim_log_count());
        }
    }
}

}  // namespace btrfstest
