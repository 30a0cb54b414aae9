#include "cli/sandbox.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "cli/lib.h"
#include "common/holders.h"
#include "orvacore.h"

namespace orvacli {

namespace {

// Holds the resolved directory of the active sandbox rather than a plain flag, so EnterSandbox can
// tell this sandbox from another one.
const char kMarkerEnv[] = "ORVAQUOTA_SANDBOX_ACTIVE";
const char kConfName[] = "sandbox.conf";

// Where the simulator and nss_wrapper are: the environment first, then what
// the build found.
std::string Setting(const char *env, const char *built) {
    // A variable that is set but empty counts as unset, so the built-in path is used.
    const char *v = getenv(env);
    return (v != nullptr && *v != '\0') ? v : built;
}

bool MakeDir(const std::string &path) {
    // Makes one level only, so the parent must already be there; a path that already exists counts
    // as success.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "orvaquota: cannot make %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

bool WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a write that fails only at that point still shows in
    // the stream state tested next. The chmod sets the exact mode whatever the umask, which the
    // btrfs script needs to be executable.
    out.close();
    if (!out || chmod(path.c_str(), mode) != 0) {
        fprintf(stderr, "orvaquota: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A field of the platform's definition files: blanks, backslashes and control
// bytes written as three octal digits, as mount tables do.
std::string ConfField(const std::string &s) {
    std::string out;
    for (char ch : s) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and the test below would escape UTF-8 names too. A space (32) becomes \040, so "my docs"
        // is written as my\040docs and stays one field.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == '\\' || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

// A word for a shell script, in single quotes.
std::string ShellWord(const std::string &s) {
    // A single quote cannot appear inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool IsEmptyDir(const std::string &dir, bool &exists) {
    orva::DirStream d(opendir(dir.c_str()));
    exists = static_cast<bool>(d);
    // A missing directory counts as empty, with exists false so that the caller makes it. Another
    // failure to open, such as a path that is a regular file, gives false and the caller refuses
    // it.
    if (!d) return errno == ENOENT;
    while (struct dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return false;
    }
    return true;
}

std::map<std::string, std::string> ReadConf(const std::string &path) {
    std::map<std::string, std::string> conf;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=' only, so a value may contain more of them: "kernelsim=/a=b"
        // gives /a=b. Lines without one are skipped, a repeated key keeps its last value, and a
        // file that cannot be opened gives an empty map.
        size_t eq = line.find('=');
        if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return conf;
}

// The btrfs tool of the sandbox: the words the library and the platform run it
// with, answered by the simulator.
std::string FakeBtrfs(const std::string &kernelsim) {
    // Each case reorders the positional words into the simulator's form; for "usrquota limit" the
    // sixth word goes first, then the fourth, then the fifth as the limit. An optional -n after
    // "usrquota show" is shifted away so that $3 is the path either way. Since exec replaces the
    // shell, the error at the end is reached only by a command that no case matches.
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

// Runs the simulator's command with the words given.
bool Sim(const std::string &kernelsim, std::vector<std::string> words) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(kernelsim.c_str()));
    // The words were passed by value, so these pointers lead into this function's own writable
    // copies, which outlive the call. The null pointer pushed afterwards ends the list and also
    // stops the loop that builds the failure message.
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    if (OLIBCExecv(kernelsim.c_str(), argv.data(), 1) != 0) {
        std::string line;
        for (size_t i = 1; argv[i] != nullptr; ++i) line += std::string(" ") + argv[i];
        fprintf(stderr, "orvaquota: kernelsim%s failed (error 0x%04X)\n", line.c_str(),
                OLIBCErrGet());
        return false;
    }
    return true;
}

}  // namespace

int CreateSandbox(const std::string &dirArg) {
    bool exists = false;
    if (!IsEmptyDir(dirArg, exists)) {
        fprintf(stderr, "orvaquota: %s exists and is not an empty directory\n", dirArg.c_str());
        return kExitUsage;
    }
    if (!exists && !MakeDir(dirArg)) return kExitFailed;
    char real[PATH_MAX];
    // Needs an existing path, hence after MakeDir. The absolute result keeps the generated files
    // valid from any working directory.
    if (realpath(dirArg.c_str(), real) == nullptr) {
        fprintf(stderr, "orvaquota: cannot resolve %s: %s\n", dirArg.c_str(), strerror(errno));
        return kExitFailed;
    }
    const std::string dir = real;
    const std::string kernelsim = Setting("ORVAQUOTA_KERNELSIM", ORVACLI_KERNELSIM_CLI);
    const std::string ksimLib = Setting("ORVAQUOTA_KERNELSIM_LIB", ORVACLI_KERNELSIM_LIB);
    const std::string nssLib = Setting("NSS_WRAPPER_LIB", ORVACLI_NSS_WRAPPER_LIB);
    // Checked before anything is put into the directory, so after a failure here it is still empty
    // and the same command can be repeated.
    for (const std::string &f : {kernelsim, ksimLib, nssLib}) {
        if (access(f.c_str(), R_OK) != 0) {
            fprintf(stderr, "orvaquota: %s: %s\n", f.c_str(), strerror(errno));
            return kExitFailed;
        }
    }
    const std::string root = dir + "/root", v1 = dir + "/volume1", v2 = dir + "/volume2";
    // Parents come before their children, since MakeDir creates a single level.
    for (const std::string &d :
         {root, root + "/etc.defaults", root + "/etc", root + "/etc/orvaplatform", root + "/sbin",
          v1, v2, v2 + "/docs", v2 + "/media", v2 + "/vault", v2 + "/@vault@plain"}) {
        if (!MakeDir(d)) return kExitFailed;
    }
    // The chain stops at the first write that fails, and WriteFile has then already named the
    // file. The user ids below must match those in the simulator steps, for example 2001 for
    // alice.
    bool ok =
        WriteFile(dir + "/" + kConfName,
                  "kernelsim=" + kernelsim + "\nkernelsim_lib=" + ksimLib +
                      "\nnss_wrapper_lib=" + nssLib + "\n") &&
        WriteFile(root + "/etc.defaults/orvainfo.conf",
                  "supportquota=\"yes\"\nsupport_share_user_quota=\"yes\"\n") &&
        WriteFile(root + "/etc/orvaplatform/platform.conf", "admin_group=\"administrators\"\n") &&
        WriteFile(root + "/etc/orvaplatform/volumes.conf",
                  "/dev/sim-volume1 " + ConfField(v1) + " ext4\n/dev/sim-volume2 " +
                      ConfField(v2) + " btrfs\n") &&
        // vault is encrypted: its plain contents, and so its quotas, are in @vault@plain.
        WriteFile(root + "/etc/orvaplatform/shares.conf",
                  "docs " + ConfField(v2 + "/docs") + "\nmedia " + ConfField(v2 + "/media") +
                      "\nvault " + ConfField(v2 + "/vault") + " encrypted=" +
                      ConfField(v2 + "/@vault@plain") + "\n") &&
        WriteFile(root + "/sbin/btrfs", FakeBtrfs(kernelsim), 0755) &&
        WriteFile(dir + "/passwd",
                  "root:x:0:0:root:/root:/bin/sh\n"
                  "admin:x:1026:101:administrator:/home/admin:/bin/sh\n"
                  "alice:x:2001:1001:Alice:/home/alice:/bin/sh\n"
                  "bob:x:2002:1001:Bob:/home/bob:/bin/sh\n"
                  "carol:x:2003:1001:Carol:/home/carol:/bin/sh\n"
                  "dave:x:2004:1002:Dave:/home/dave:/bin/sh\n"
                  "erin:x:2005:1002:Erin:/home/erin:/bin/sh\n") &&
        WriteFile(dir + "/group",
                  "root:x:0:\n"
                  "administrators:x:101:admin\n"
                  "staff:x:1001:alice,bob,carol\n"
                  "students:x:1002:carol,dave,erin\n");
    if (!ok) return kExitFailed;

    unsetenv("ORVA_PLATFORM_ROOT");  // the simulator's command is this host's program
    setenv("KERNELSIM_STATE", (dir + "/kernel.state").c_str(), 1);
    // Order matters: the reset comes first, a device, volume or subvolume is added before anything
    // is set on it, and the log is cleared last so that it does not start with these setup
    // commands. The ext4 limits are in bytes: 52428800 is 50 MB, 125829120 is 120 MB, 2147483648
    // is 2 GB and 734003200 is 700 MB.
    const std::vector<std::vector<std::string>> steps = {
        {"reset"},
        {"quota", "add", "/dev/sim-volume1", "fmt=2"},
        {"quota", "set", "/dev/sim-volume1", "1026", "space=52428800"},
        {"quota", "set", "/dev/sim-volume1", "2001", "space=125829120"},
        {"quota", "set", "/dev/sim-volume1", "2002", "space=2147483648"},
        {"quota", "set", "/dev/sim-volume1", "2004", "space=734003200"},
        {"btrfs", "add", "volume", v2},
        {"btrfs", "add", "subvol", v2 + "/docs"},
        {"btrfs", "add", "subvol", v2 + "/media"},
        {"btrfs", "add", "subvol", v2 + "/@vault@plain"},
        {"btrfs", "qgroup", "set", v2 + "/docs", "used=1300M", "logical=1400M"},
        {"btrfs", "qgroup", "set", v2 + "/media", "used=4300M", "logical=4300M"},
        {"btrfs", "qgroup", "set", v2 + "/@vault@plain", "used=50M", "logical=50M"},
        {"btrfs", "usr", "set", v2 + "/docs", "2001", "used=300M", "reserved=4M"},
        {"btrfs", "usr", "set", v2 + "/docs", "2002", "used=150M"},
        {"btrfs", "usr", "set", v2 + "/docs", "2003", "used=800M"},
        {"btrfs", "usr", "set", v2 + "/docs", "2005", "used=50M"},
        {"btrfs", "usr", "set", v2 + "/media", "2004", "used=3G"},
        {"btrfs", "usr", "set", v2 + "/media", "2005", "used=1300M"},
        {"btrfs", "usr", "set", v2 + "/@vault@plain", "2003", "used=50M"},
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

int EnterSandbox(const std::string &dirArg, char **argv) {
    char real[PATH_MAX];
    if (realpath(dirArg.c_str(), real) == nullptr) {
        fprintf(stderr, "orvaquota: no sandbox at %s: %s\n", dirArg.c_str(), strerror(errno));
        return kExitUsage;
    }
    const std::string dir = real;
    const char *active = getenv(kMarkerEnv);
    // The run started by the execv below comes through here again with the marker set to this same
    // resolved path, and returns so that the command can go on. Without this test the program
    // would execute itself endlessly.
    if (active != nullptr && dir == active) return kExitOk;
    std::map<std::string, std::string> conf = ReadConf(dir + "/" + kConfName);
    // Looking up an absent key yields an empty string, so a missing file, a missing key and an
    // empty value are all refused here.
    if (conf["kernelsim_lib"].empty() || conf["nss_wrapper_lib"].empty()) {
        fprintf(stderr, "orvaquota: %s is not a sandbox (make one with: orvaquota sandbox "
                        "create DIR)\n", dir.c_str());
        return kExitUsage;
    }
    std::string preload = conf["kernelsim_lib"] + ":" + conf["nss_wrapper_lib"];
    setenv("ORVA_PLATFORM_ROOT", (dir + "/root").c_str(), 1);
    setenv("KERNELSIM_STATE", (dir + "/kernel.state").c_str(), 1);
    setenv("NSS_WRAPPER_PASSWD", (dir + "/passwd").c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", (dir + "/group").c_str(), 1);
    // The dynamic loader reads this only at program start, which is why the process must be
    // executed anew instead of carrying on. It replaces a value that was set before.
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kMarkerEnv, dir.c_str(), 1);
    // The link names the running binary itself, so neither argv[0] nor PATH matters, and argv
    // passes on unchanged. A successful call does not return, so the lines after it handle only
    // failure.
    execv("/proc/self/exe", argv);
    fprintf(stderr, "orvaquota: cannot run inside the sandbox: %s\n", strerror(errno));
    return kExitFailed;
}

}  // namespace orvacli
