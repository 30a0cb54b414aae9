// orvaquota: a command-line front end to liborvaquota for administrators and
// for the sandbox demo. Each command calls one exported function and prints its
// result, or the error code with its text and where it was raised. The share
// commands take a share by name and look its record up with the platform.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"

namespace {

using Args = std::vector<std::string>;
using ShareHolder = orva::Owned<ORVASHARE, ORVAShareFree>;

int Fail(const char *what) {
    int code = OLIBCErrGet();
    const char *text = orva::ErrorText(code);
    fprintf(stderr, "%s failed: error 0x%04X (%s) at %s:%d\n", what, code,
            text != nullptr ? text : "platform error", OLIBCErrorGetFile(), OLIBCErrorGetLine());
    return 1;
}

bool ParseU64(const std::string &s, unsigned long long &out) {
    if (s.empty() || s[0] == '-') return false;
    errno = 0;
    char *end = nullptr;
    out = strtoull(s.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

bool ParseUid(const std::string &s, unsigned int &out) {
    unsigned long long v = 0;
    if (!ParseU64(s, v) || v > 0xFFFFFFFFull) return false;
    out = static_cast<unsigned int>(v);
    return true;
}

bool ParseFloat(const std::string &s, float &out) {
    errno = 0;
    char *end = nullptr;
    out = strtof(s.c_str(), &end);
    return !s.empty() && errno == 0 && end != nullptr && *end == '\0';
}

int CmdSupport(const Args &) {
    printf("classic quota supported: %s\n", ORVASupportQUOTA() == 1 ? "yes" : "no");
    return 0;
}

int CmdFormat(const Args &a) {
    int fmt = ORVAQuotaFmtGet(a[0].c_str());
    if (fmt < 0) return Fail("ORVAQuotaFmtGet");
    printf("%s: quota format %d%s\n", a[0].c_str(), fmt, fmt == 2 ? " (vfsv0)" : "");
    return 0;
}

int CmdUserGet(const Args &a) {
    unsigned int uid = 0;
    ORVA_QUOTA q = {0, 0, 0};
    int rc;
    if (ParseUid(a[1], uid)) {
        rc = ORVAQuotaGetByUID(uid, a[0].c_str(), &q);
    } else {
        rc = ORVAQuotaGet(a[1].c_str(), a[0].c_str(), &q);
    }
    if (rc != 0) return Fail("quota read");
    printf("%s user %s: limit %.3f MB, used %llu bytes\n", a[0].c_str(), a[1].c_str(),
           static_cast<double>(q.quota), q.used);
    return 0;
}

int CmdUserSet(const Args &a) {
    unsigned int uid = 0;
    float mb = 0;
    if (!ParseUid(a[1], uid) || !ParseFloat(a[2], mb)) {
        fprintf(stderr, "usage: user-set DEVICE UID MB [sync]\n");
        return 2;
    }
    ORVA_QUOTA q = {mb, 0, 0};
    int sync = a.size() > 3 && a[3] == "sync" ? 1 : 0;
    if (ORVAQuotaSetByUID(uid, a[0].c_str(), &q, sync) != 0) return Fail("ORVAQuotaSetByUID");
    printf("%s uid %u: limit set to %.3f MB%s\n", a[0].c_str(), uid, static_cast<double>(mb),
           sync ? " and synced" : "");
    return 0;
}

int CmdSync(const Args &a) {
    if (ORVAQuotaSync(0, a[0].c_str()) != 0) return Fail("ORVAQuotaSync");
    printf("%s: user quotas synced\n", a[0].c_str());
    return 0;
}

// The platform's record of the share named name; reports the failure and
// leaves the holder empty when there is none.
bool GetShare(const std::string &name, ShareHolder &share) {
    if (ORVAShareGet(name.c_str(), share.out()) < 0 || !share) {
        share.reset();
        Fail("ORVAShareGet");
        return false;
    }
    return true;
}

int CmdShareUserGet(const Args &a) {
    ShareHolder share;
    if (!GetShare(a[0], share)) return 1;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareUserQuotaGet(share.get(), a[1].c_str(), &q) != 0) {
        return Fail("ORVAQuotaShareUserQuotaGet");
    }
    printf("share %s user %s: limit %.3f MB, used %llu bytes\n", a[0].c_str(), a[1].c_str(),
           static_cast<double>(q.quota), q.used);
    return 0;
}

int CmdShareUserReport(const Args &a) {
    ShareHolder share;
    if (!GetShare(a[0], share)) return 1;
    // The library prints its three lines on our standard output.
    int rc = ORVAQuotaShareUserQuotaReservedGet(share.get(), a[1].c_str());
    fflush(stdout);
    return rc != 0 ? Fail("ORVAQuotaShareUserQuotaReservedGet") : 0;
}

int CmdShareUserSet(const Args &a) {
    unsigned long long mb = 0;
    if (!ParseU64(a[2], mb)) {
        fprintf(stderr, "usage: share-user-set SHARE USER MB\n");
        return 2;
    }
    ShareHolder share;
    if (!GetShare(a[0], share)) return 1;
    if (ORVAQuotaShareUserQuotaSet(share.get(), a[1].c_str(), mb) != 0) {
        return Fail("ORVAQuotaShareUserQuotaSet");
    }
    printf("share %s user %s: limit set to %llu MB\n", a[0].c_str(), a[1].c_str(), mb);
    return 0;
}

int CmdDbPath(const Args &a) {
    char path[4096] = {};
    if (ORVAQuotaDbPathGet(a[0].c_str(), path, sizeof(path)) != 0) {
        return Fail("ORVAQuotaDbPathGet");
    }
    printf("%s: quota store %s\n", a[0].c_str(), path);
    return 0;
}

struct Command {
    size_t minArgs;
    const char *usage;
    std::function<int(const Args &)> run;
};

const std::map<std::string, Command> &Commands() {
    static const std::map<std::string, Command> commands = {
        {"support", {0, "support", CmdSupport}},
        {"format", {1, "format DEVICE", CmdFormat}},
        {"user-get", {2, "user-get DEVICE UID|NAME", CmdUserGet}},
        {"user-set", {3, "user-set DEVICE UID MB [sync]", CmdUserSet}},
        {"sync", {1, "sync DEVICE", CmdSync}},
        {"share-user-get", {2, "share-user-get SHARE USER", CmdShareUserGet}},
        {"share-user-report", {2, "share-user-report SHARE USER", CmdShareUserReport}},
        {"share-user-set", {3, "share-user-set SHARE USER MB", CmdShareUserSet}},
        {"db-path", {1, "db-path PATH", CmdDbPath}},
    };
    return commands;
}

int Usage() {
    fprintf(stderr, "usage: orvaquota COMMAND [ARGS]\n");
    for (const auto &c : Commands()) fprintf(stderr, "  orvaquota %s\n", c.second.usage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) return Usage();
    Args args(argv + 2, argv + argc);
    if (args.size() < it->second.minArgs) {
        fprintf(stderr, "usage: orvaquota %s\n", it->second.usage);
        return 2;
    }
    return it->second.run(args);
}
