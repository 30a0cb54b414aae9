// The world of the btrfs share tests: the volumes and shares they share, faults
// that the platform stand-in and the simulator do not offer (a failing
// encryption status look-up, a directory that does not open or gives no
// descriptor), a note of how every btrfs request's descriptor was opened, and
// the checks every failure case makes.
//
// The faults and the note are answers of the platform seam
// (OLIBShareIsEncryptionGet) and the libc seam (opendir, dirfd, ioctl): link
// btrfs_world.cc with orva_platform_seam and orva_libc_seam.
#ifndef ORVA_TESTS_BTRFS_BTRFS_WORLD_H
#define ORVA_TESTS_BTRFS_BTRFS_WORLD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernelsim.h"
#include "orvasdk.h"
#include "world.h"

namespace btrfstest {

using orvatest::ShareRecord;
using Lines = std::vector<std::string>;

// When not 0, the platform's encryption status look-up fails with this code.
extern int g_encryptionStatusFault;

// How the descriptor of each btrfs request was opened, oldest first.
struct RequestFd {
    bool closeOnExec;
    int accessMode;   // O_RDONLY, O_WRONLY or O_RDWR
    int statusFlags;  // the whole of F_GETFL: O_NONBLOCK and the like
};
extern std::vector<RequestFd> g_requestFds;

// Sets the answers above; BtrfsWorld does it in its SetUp, other fixtures
// that read g_requestFds call it themselves.
void ArmSeams();

// Fills a large stretch of the stack with a pattern, so that a record the
// library forgets to zero picks up non-zero words.
void DirtyStack();

// The 64-bit words of a logged request record.
std::vector<uint64_t> Words(const ksim_request &req);

// Every request the simulator logged, oldest first.
std::vector<ksim_request> Requests();

// The captured lines without their locations, as orvatest::Normalize gives
// them, but with the trailing newline kept where the line has one: the formats
// differ in it.
Lines Messages();

// Guards against lines written at another priority, and against an error
// triple that names anything but the code and location in the error state.
void ExpectLinesAtErrWithTheCurrentTriple();

// call with the platform's encryption status look-up failing with code.
std::function<int()> WithEncryptionStatusFault(int code, std::function<int()> call);

// What call prints before a process that runs it ends with _exit: only lines
// that left the stdio buffer. Runs call in a child whose standard output is a
// pipe (and so fully buffered), and expects the child to report call's result
// 0.
std::string OutputBeforeExit(const std::function<int()> &call);

// A btrfs volume "vol1" with the shares "music" (plain_), "secret" (encrypted_,
// encrypted) and "loose" (notSubvol_, no subvolume), and the shares "docs" on
// the ext4 volume "vol2" (ext4_) and "old" on the ext3 volume "vol3" (ext3_).
class BtrfsWorld : public orvatest::World {
protected:
    void SetUp() override;
    void TearDown() override;

    // Forgets the lines, requests, request descriptors and error code so far.
    void Reset();

    // Makes opening the directory dir fail: opendir with opendirErrno, or
    // (opendirErrno 0) dirfd of its stream with dirfdErrno.
    static void FailDir(const std::string &dir, int opendirErrno, int dirfdErrno);

    // The platform's record of a share, as callers hand it to the library.
    ShareRecord Record(const Share &share);

    // The directory the library must work on for a share: its plain-contents
    // directory when it is encrypted.
    static std::string DirOf(const Share &share);

    // A share-level function called on a share record.
    struct ShareCall {
        std::string name;
        std::function<int(ORVASHARE *)> call;
    };
    // Runs every call on the plain share share when its share directory cannot
    // be had: once with the platform's encryption status look-up failing (code
    // 0x4400, the status line), once with a record that claims encryption for
    // it, which the platform has no plain-contents directory for (its 0xF500,
    // encPathLine). Each call fails as ExpectFailure checks, with the platform's
    // code kept, and sends no request.
    void ExpectShareDirFailures(const Share &share, const std::string &encPathLine,
                                const std::vector<ShareCall> &calls);

    // Runs a call that must fail: -1, the code, exactly the lines (at LOG_ERR,
    // their triples the error state's), no new descriptor left open, nothing
    // on standard output. Directory faults end with the call.
    void ExpectFailure(const std::string &what, const std::function<int()> &call, int code,
                       const Lines &lines);

    Volume btrfs_;
    Share plain_, encrypted_, notSubvol_, ext4_, ext3_;
};

}  // namespace btrfstest

#endif
