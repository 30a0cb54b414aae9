#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include "sandbox.h"
#include "trusted.h"
#include "world_entry.h"

namespace orvasandbox {

namespace {

void Say(const std::string &what) { fprintf(stderr, "orvaquota-sandbox: %s\n", what.c_str()); }

bool SayErrno(const std::string &what) {
    Say(what + ": " + strerror(errno));
    return false;
}

// Makes the directory name in parent and returns a descriptor of it, mode
// 0755 set on the descriptor. The name must be new: an entry already there
// (somebody else's directory, a link) is refused.
orva::UniqueFd MakeDir(int parent, const std::string &name, const std::string &path) {
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
        SayErrno("cannot make " + path);
        return orva::UniqueFd();
    }
    orva::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || fchmod(fd.get(), 0755) != 0) {
        SayErrno("cannot open " + path);
        return orva::UniqueFd();
    }
    return fd;
}

// Creates the file name in dir with text in it: a new file (O_EXCL, no link
// followed), its mode set on the descriptor whatever the umask.
bool WriteNew(int dir, const std::string &name, const std::string &path, const std::string &text,
              mode_t mode = 0644) {
    orva::UniqueFd fd(openat(dir, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return SayErrno("cannot create " + path);
    if (fchmod(fd.get(), mode) != 0) return SayErrno("cannot set the mode of " + path);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return SayErrno("cannot write " + path);
        done += static_cast<size_t>(n);
    }
    if (close(fd.release()) != 0) return SayErrno("cannot write " + path);
    return true;
}

bool IsEmpty(int dirFd) {
    orva::UniqueFd listFd(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    orva::DirStream list(listFd ? fdopendir(listFd.get()) : nullptr);
    if (!list) return false;
    listFd.release();
    while (struct dirent *e = readdir(list.get())) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return false;
    }
    return true;
}

// The sandbox's directory: made anew in parent, or an existing one accepted
// when it is a directory of the caller's (not a link), nobody else can write
// it and it is empty. Returns a descriptor of it.
orva::UniqueFd TakeDir(int parent, const std::string &name, const std::string &path) {
    const bool made = mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        SayErrno("cannot make " + path);
        return orva::UniqueFd();
    }
    orva::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        struct stat link;
        if ((errno == ELOOP || errno == ENOTDIR) &&
            fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            Say(path + " is a symbolic link");
        } else if (errno == ENOTDIR) {
            Say(path + " exists and is not a directory");
        } else {
            SayErrno("cannot open " + path);
        }
        return orva::UniqueFd();
    }
    if (st.st_uid != geteuid()) {
        Say(path + " belongs to uid " + std::to_string(static_cast<unsigned long>(st.st_uid)) +
            ": a sandbox is made in a new directory or an empty one of your own");
        return orva::UniqueFd();
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Say(path + " is writable by group or others");
        return orva::UniqueFd();
    }
    if (!IsEmpty(fd.get())) {
        Say(path + " exists and is not empty");
        return orva::UniqueFd();
    }
    if (fchmod(fd.get(), 0755) != 0) {
        SayErrno("cannot set the mode of " + path);
        return orva::UniqueFd();
    }
    return fd;
}

// A word for a shell script, in single quotes.
std::string ShellWord(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The btrfs tool of the sandbox: the words the library and the platform run it
// with, answered by the simulator.
std::string FakeBtrfs(const std::string &kernelsim) {
    return "#!/bin/sh\n"
           "# The sandbox's btrfs tool: each command is answered by the kernel simulator.\n"
           "KSIM=" + ShellWord(kernelsim) + "\n"
           "case \"$1 $2\" in\n"
           "\"qgroup limit\")   exec \"$KSIM\" btrfs qgroup set \"$4\" limit=\"$3\" ;;\n"
           "\"usrquota show\")  [ \"$3\" = -n ] && shift; exec \"$KSIM\" btrfs usr show \"$3\" ;;\n"
           "\"usrquota limit\") exec \"$KSIM\" btrfs usr set \"$6\" \"$4\" limit=\"$5\" ;;\n"
           "\"quota enable\")   exec \"$KSIM\" btrfs quota on \"$3\" ;;\n"
           "\"quota disable\")  exec \"$KSIM\" btrfs quota off \"$3\" ;;\n"
           "esac\n"
           "echo \"btrfs (sandbox): unsupported command: $*\" >&2\n"
           "exit 1\n";
}

// Runs the simulator's command with the words given and waits for it.
bool Sim(const std::string &kernelsim, const std::vector<std::string> &words) {
    std::vector<char *> argv{const_cast<char *>(kernelsim.c_str())};
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return SayErrno("fork");
    if (pid == 0) {
        execv(kernelsim.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string line;
    for (const std::string &w : words) line += " " + w;
    Say("kernelsim" + line + " failed (status " + std::to_string(status) + ")");
    return false;
}

}  // namespace

std::string SandboxConf() {
    return std::string("# made by orvaquota-sandbox; its btrfs tool runs this simulator\n"
                       "kernelsim=") +
           orvaworld::KernelsimCommand() + "\n";
}

int CreateSandbox(const std::string &dirArg) {
    // The parent's resolved path, walked without links; the sandbox's own
    // name inside it.
    std::string arg = dirArg;
    while (arg.size() > 1 && arg.back() == '/') arg.pop_back();
    const size_t slash = arg.rfind('/');
    const std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
    const std::string parentArg =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : arg.substr(0, slash));
    if (name.empty() || name == "." || name == ".." || name == "/") {
        Say("cannot make a sandbox in " + dirArg + ": name a new directory");
        return kExitUsage;
    }
    char real[PATH_MAX];
    if (realpath(parentArg.c_str(), real) == nullptr) {
        SayErrno("cannot resolve " + parentArg);
        return kExitFailed;
    }
    const std::string parentPath = real;
    std::string why;
    // The sandbox's paths go by name into the simulator's state and the
    // programs run inside it, so nobody else may rename what lies above it.
    orva::UniqueFd parent =
        OpenTrusted(parentPath, Kind::kDirectory, Owners::kCallerOrRoot, true, why);
    if (!parent) {
        Say("cannot make a sandbox there: " + why);
        return kExitFailed;
    }
    const std::string dir = (parentPath == "/" ? "" : parentPath) + "/" + name;

    // This build's simulator, checked as a program run inside the sandbox is.
    if (realpath(orvaworld::KernelsimCommand(), real) == nullptr) {
        SayErrno(orvaworld::KernelsimCommand());
        return kExitFailed;
    }
    const std::string kernelsim = real;
    if (!OpenTrusted(kernelsim, Kind::kFile, Owners::kCallerOrRoot, false, why)) {
        Say(why);
        return kExitFailed;
    }

    umask(022);
    orva::UniqueFd top = TakeDir(parent.get(), name, dir);
    if (!top) return kExitFailed;
    orva::UniqueFd root = MakeDir(top.get(), "root", dir + "/root");
    if (!root) return kExitFailed;
    orva::UniqueFd defaults = MakeDir(root.get(), "etc.defaults", dir + "/root/etc.defaults");
    orva::UniqueFd etc = MakeDir(root.get(), "etc", dir + "/root/etc");
    orva::UniqueFd sbin = MakeDir(root.get(), "sbin", dir + "/root/sbin");
    if (!defaults || !etc || !sbin) return kExitFailed;
    orva::UniqueFd platform = MakeDir(etc.get(), "orvaplatform", dir + "/root/etc/orvaplatform");
    orva::UniqueFd v1 = MakeDir(top.get(), "volume1", dir + "/volume1");
    orva::UniqueFd v2 = MakeDir(top.get(), "volume2", dir + "/volume2");
    if (!platform || !v1 || !v2) return kExitFailed;
    for (const char *share : {"docs", "media", "vault", "@vault@plain"}) {
        if (!MakeDir(v2.get(), share, dir + "/volume2/" + share)) return kExitFailed;
    }
    const std::string vol1 = dir + "/volume1", vol2 = dir + "/volume2";
    const std::string pf = dir + "/root/etc/orvaplatform/";
    bool ok =
        WriteNew(top.get(), "sandbox.conf", dir + "/sandbox.conf", SandboxConf()) &&
        WriteNew(defaults.get(), "orvainfo.conf", dir + "/root/etc.defaults/orvainfo.conf",
                 "supportquota=\"yes\"\nsupport_share_user_quota=\"yes\"\n") &&
        WriteNew(platform.get(), "platform.conf", pf + "platform.conf",
                 "admin_group=\"administrators\"\n") &&
        // The volumes and shares by paths relative to the platform root, and
        // the simulator's state by paths relative to its own folder: nothing
        // in the sandbox names the folder it was made in, so it works
        // wherever it is copied or moved.
        WriteNew(platform.get(), "volumes.conf", pf + "volumes.conf",
                 "/dev/sim-volume1 ../volume1 ext4\n/dev/sim-volume2 ../volume2 btrfs\n") &&
        // vault is encrypted: its plain contents, and so its quotas, are in @vault@plain.
        WriteNew(platform.get(), "shares.conf", pf + "shares.conf",
                 "docs ../volume2/docs\nmedia ../volume2/media\n"
                 "vault ../volume2/vault encrypted=../volume2/@vault@plain\n") &&
        WriteNew(sbin.get(), "btrfs", dir + "/root/sbin/btrfs", FakeBtrfs(kernelsim), 0755) &&
        WriteNew(top.get(), "passwd", dir + "/passwd",
                 "root:x:0:0:root:/root:/bin/sh\n"
                 "admin:x:1026:101:administrator:/home/admin:/bin/sh\n"
                 "alice:x:2001:1001:Alice:/home/alice:/bin/sh\n"
                 "bob:x:2002:1001:Bob:/home/bob:/bin/sh\n"
                 "carol:x:2003:1001:Carol:/home/carol:/bin/sh\n"
                 "dave:x:2004:1002:Dave:/home/dave:/bin/sh\n"
                 "erin:x:2005:1002:Erin:/home/erin:/bin/sh\n") &&
        WriteNew(top.get(), "group", dir + "/group",
                 "root:x:0:\n"
                 "administrators:x:101:admin\n"
                 "staff:x:1001:alice,bob,carol\n"
                 "students:x:1002:carol,dave,erin\n");
    if (!ok) return kExitFailed;

    unsetenv("ORVA_PLATFORM_ROOT");  // the simulator's command is this host's program
    setenv("KERNELSIM_STATE", orvaworld::StateFile(dir).c_str(), 1);
    const std::vector<std::vector<std::string>> steps = {
        {"reset"},
        // volume1 is mounted from its device, as the library finds it in the
        // mount table; its figures are fixed (4 KiB blocks, 1 TiB, 900 GiB
        // free) so that a check does not depend on the host's disk.
        {"mount", "add", "/dev/sim-volume1", vol1, "ext4"},
        {"mount", "space", vol1, "4096", "268435456", "235929600", "235929600"},
        {"quota", "add", "/dev/sim-volume1", "fmt=2"},
        {"quota", "set", "/dev/sim-volume1", "1026", "space=52428800"},
        {"quota", "set", "/dev/sim-volume1", "2001", "space=125829120"},
        {"quota", "set", "/dev/sim-volume1", "2002", "space=2147483648"},
        {"quota", "set", "/dev/sim-volume1", "2004", "space=734003200"},
        {"btrfs", "add", "volume", vol2},
        {"btrfs", "add", "subvol", vol2 + "/docs"},
        {"btrfs", "add", "subvol", vol2 + "/media"},
        {"btrfs", "add", "subvol", vol2 + "/@vault@plain"},
        {"btrfs", "qgroup", "set", vol2 + "/docs", "used=1300M", "logical=1400M"},
        {"btrfs", "qgroup", "set", vol2 + "/media", "used=4300M", "logical=4300M"},
        {"btrfs", "qgroup", "set", vol2 + "/@vault@plain", "used=50M", "logical=50M"},
        {"btrfs", "usr", "set", vol2 + "/docs", "2001", "used=300M", "reserved=4M"},
        {"btrfs", "usr", "set", vol2 + "/docs", "2002", "used=150M"},
        {"btrfs", "usr", "set", vol2 + "/docs", "2003", "used=800M"},
        {"btrfs", "usr", "set", vol2 + "/docs", "2005", "used=50M"},
        {"btrfs", "usr", "set", vol2 + "/media", "2004", "used=3G"},
        {"btrfs", "usr", "set", vol2 + "/media", "2005", "used=1300M"},
        {"btrfs", "usr", "set", vol2 + "/@vault@plain", "2003", "used=50M"},
        {"log", "clear"},
    };
    for (const auto &s : steps) {
        if (!Sim(kernelsim, s)) return kExitFailed;
    }
    printf("sandbox in %s: volume1 (ext4, /dev/sim-volume1), volume2 (btrfs) with shares docs,\n"
           "media and vault (encrypted); users admin (administrator), alice, bob, carol, dave,\n"
           "erin; groups administrators, staff, students\n",
           dir.c_str());
    return kExitOk;
}

}  // namespace orvasandbox
