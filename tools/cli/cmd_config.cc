// Commands that change what is configured: user set, group set (one, --batch,
// --dry-run) and restore. Each change goes through the library's setters,
// which store the row and write the effective quotas that follow from it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/store_lock.h"
#include "cli/text.h"
#include "orva_errors.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota_db.h"

namespace orvacli {

namespace {

enum class Kind { kUser, kGroup };

// The platform's code for a gid without a group.
constexpr int kErrNoSuchGroup = 0xF300;

const char *Noun(Kind k) { return k == Kind::kUser ? "user" : "group"; }

int Apply(Target &t, Kind k, unsigned int id, unsigned long long mb) {
    if (k == Kind::kUser) {
        return t.isShare ? ORVAQuotaUsrQuotaSet(t.share.get(), id, mb)
                         : ORVAQuotaUsrQuotaSet(&t.vol, id, mb);
    }
    return t.isShare ? ORVAQuotaGrpQuotaSet(t.share.get(), id, mb)
                     : ORVAQuotaGrpQuotaSet(&t.vol, id, mb);
}

// One change: the id, its display, the new quota.
struct Change {
    Kind kind;
    Who who;
    unsigned long long mb;
};

// Parses "USER SIZE" (or "GROUP SIZE") into a change; false with why, the
// error code that goes with it, and lookUp set when the name is unknown (a
// failed look-up rather than a malformed argument).
bool ParseChange(Kind kind, const std::string &idText, const std::string &sizeText, Change &c,
                 std::string &why, int &code, bool &lookUp) {
    c.kind = kind;
    lookUp = false;
    code = orva::kErrBadArgument;
    std::string sizeWhy;
    if (!ParseSizeMB(sizeText, c.mb, sizeWhy)) {
        why = "bad size '" + TableCell(sizeText) + "': " + sizeWhy;
        return false;
    }
    bool found = kind == Kind::kUser ? LookUpUser(idText, false, c.who)
                                     : LookUpGroup(idText, false, c.who);
    if (!found) {
        why = std::string("unknown ") + Noun(kind) + " '" + TableCell(idText) + "'";
        // One code per kind for a name or an id the database does not know,
        // in a single set and a batch alike: the user database's own code
        // (no such user, unless the look-up itself failed); a group name is
        // looked up outside the platform, which gives no code.
        code = kind == Kind::kUser ? OLIBCErrGet() : kErrNoSuchGroup;
        if (code == 0) code = orva::kErrNoSuchUser;
        lookUp = true;
        return false;
    }
    if (kind == Kind::kUser && !ORVAQuotaIsUidConfigurable(c.who.id)) {
        why = "uid " + std::to_string(c.who.id) +
              " may not carry a quota (only uids above 1024, except 50000)";
        return false;
    }
    // An id the user (group) database does not know is refused: the library's
    // writers look every user up by id, so its row would be stored but its
    // quota never written (and a later sync would enforce it once the id
    // exists).
    if (c.who.name.empty() &&
        (kind == Kind::kUser ? UserName(c.who.id) : GroupName(c.who.id)).empty()) {
        why = std::string("no ") + Noun(kind) + " with id " + std::to_string(c.who.id);
        code = kind == Kind::kUser ? orva::kErrNoSuchUser : kErrNoSuchGroup;
        lookUp = true;
        return false;
    }
    return true;
}

// The largest quota the ext volume's kernel quotas take: the library refuses
// a limit at or above 4096 GB (its limit in KB must stay below 2^32).
constexpr unsigned long long kExtLimitMB = 4096ULL * 1024;

// Refuses a change the filesystem of the target cannot hold, before anything
// is changed; false with the refusal printed.
bool FitsTarget(const Target &target, const Change &c, const std::string &what) {
    if (target.onBtrfs) {
        if (FitsLibraryFloat(c.mb)) return true;
        Refuse(orva::kErrQuotaExceeded,
               what + ": " + HumanMB(c.mb) + " is beyond what " + target.Label() +
                   " can enforce (a btrfs limit is passed as a float of MB: at most " +
                   HumanMB(kMaxFloatQuotaMB) + ")",
               kExitFailed);
        return false;
    }
    if (c.mb < kExtLimitMB) return true;
    Refuse(orva::kErrQuotaExceeded,
           what + ": " + HumanMB(c.mb) + " is beyond what " + target.Label() +
               " can enforce (an ext quota is less than 4096G)",
           kExitFailed);
    return false;
}

unsigned long long RowOf(const StoreRows &rows, const Change &c) {
    const auto &table = c.kind == Kind::kUser ? rows.users : rows.groups;
    auto row = table.find(c.who.id);
    return row == table.end() ? 0 : row->second;
}

void SetRow(StoreRows &rows, const Change &c) {
    auto &table = c.kind == Kind::kUser ? rows.users : rows.groups;
    if (c.mb == 0) {
        table.erase(c.who.id);
    } else {
        table[c.who.id] = c.mb;
    }
}

// The users whose effective quota a change can move.
std::vector<unsigned int> Affected(const Change &c) {
    if (c.kind == Kind::kUser) return {c.who.id};
    std::string name = c.who.name.empty() ? GroupName(c.who.id) : c.who.name;
    return name.empty() ? std::vector<unsigned int>() : GroupMembers(name);
}

// Prints each user whose effective quota the changes would move, from what to
// what, applying nothing.
void DryRun(const Target &target, StoreRows rows, const std::vector<Change> &changes) {
    std::set<unsigned int> users;
    for (const Change &c : changes) {
        for (unsigned int uid : Affected(c)) users.insert(uid);
    }
    std::map<unsigned int, Effective> before;
    std::map<unsigned int, std::string> names;
    for (unsigned int uid : users) {
        names[uid] = UserName(uid);
        before[uid] = ComputeEffective(rows, uid);
    }
    for (const Change &c : changes) SetRow(rows, c);
    size_t moved = 0;
    for (unsigned int uid : users) {
        if (!ORVAQuotaIsUidConfigurable(uid)) continue;
        const Effective after = ComputeEffective(rows, uid);
        // A user the rule cannot be applied to is not written, before or after.
        if (!after.known || !before[uid].known) continue;
        if (after.effective == before[uid].effective) continue;
        printf("%s: %s (%u): %s -> %s\n", target.Label().c_str(),
               TableCell(names[uid].empty() ? std::to_string(uid) : names[uid]).c_str(), uid,
               HumanMB(before[uid].effective).c_str(), HumanMB(after.effective).c_str());
        ++moved;
    }
    if (moved == 0) printf("%s: no user's effective quota would change\n", target.Label().c_str());
    printf("(dry run: nothing was changed)\n");
}

// After a setter failed: when the store holds the new row, sets the row back
// to what before held (0 removes it) through the same setter, and says on
// standard error what the store holds now.
void PutBack(const Context &ctx, Target &target, const Change &c, const StoreRows &before) {
    const std::string who = std::string(Noun(c.kind)) + " " + TableCell(c.who.Display());
    StoreRows now;
    if (!ReadStore(ctx, target, now)) {
        fprintf(stderr, "orvaquota: %s: the store could not be read again; run verify\n",
                target.Label().c_str());
        return;
    }
    const unsigned long long old = RowOf(before, c);
    if (RowOf(now, c) == old) {
        fprintf(stderr, "orvaquota: %s: the store is unchanged (%s: %s)\n",
                target.Label().c_str(), who.c_str(), HumanMB(old).c_str());
        return;
    }
    // The setter also writes the effective quotas of the old row again.
    const bool written = Apply(target, c.kind, c.who.id, old) == 0;
    if (ReadStore(ctx, target, now) && RowOf(now, c) == old) {
        fprintf(stderr, "orvaquota: %s: the store was put back as it was (%s: %s)%s\n",
                target.Label().c_str(), who.c_str(), HumanMB(old).c_str(),
                written ? "" : "; writing the old quotas failed as well: run verify --fix");
        return;
    }
    fprintf(stderr, "orvaquota: %s: the store could not be put back: %s holds %s, was %s\n",
            target.Label().c_str(), who.c_str(), HumanMB(RowOf(now, c)).c_str(),
            HumanMB(old).c_str());
}

// A note on standard error when c gives a quota to administrators: it is
// stored, but the effective-quota rule gives administrators no limit, so it
// is never enforced for them. rows is what the store holds after c.
void NoteAdministrators(const Target &target, const Change &c, const StoreRows &rows) {
    if (c.mb == 0) return;
    if (c.kind == Kind::kUser) {
        if (!ComputeEffective(rows, c.who.id).admin) return;
        fprintf(stderr,
                "orvaquota: note: %s: user %s (%u) is an administrator: the quota is stored "
                "but never enforced (administrators have no limit)\n",
                target.Label().c_str(), TableCell(c.who.Display()).c_str(), c.who.id);
        return;
    }
    const std::vector<unsigned int> members = Affected(c);
    std::string admins;
    size_t count = 0;
    for (unsigned int uid : members) {
        if (!ComputeEffective(rows, uid).admin) continue;
        const std::string name = UserName(uid);
        if (++count <= 5) {
            admins += (admins.empty() ? "" : ", ") + TableCell(name.empty() ? std::to_string(uid)
                                                                            : name);
        }
    }
    if (count == 0) return;
    if (count > 5) admins += ", ...";
    const std::string group = TableCell(c.who.Display());
    if (count == members.size()) {
        fprintf(stderr,
                "orvaquota: note: %s: every member of group %s (%u) is an administrator (%s): "
                "the quota is stored but never enforced (administrators have no limit)\n",
                target.Label().c_str(), group.c_str(), c.who.id, admins.c_str());
    } else {
        fprintf(stderr,
                "orvaquota: note: %s: group %s (%u): the quota is never enforced for its %s "
                "(%s): administrators have no limit\n",
                target.Label().c_str(), group.c_str(), c.who.id,
                count == 1 ? "administrator" : "administrators", admins.c_str());
    }
}

// Applies c; rows holds what the store holds and follows the change. With
// putBack a failed change is taken back out of the store.
int ApplyOne(const Context &ctx, Target &target, const Change &c, StoreRows &rows,
             bool putBack) {
    if (Apply(target, c.kind, c.who.id, c.mb) != 0) {
        const int rc = Fail(ctx, std::string("setting the quota of ") + Noun(c.kind) + " " +
                                     TableCell(c.who.Display()) + " on " + target.Label() +
                                     " failed");
        if (putBack) PutBack(ctx, target, c, rows);
        return rc;
    }
    SetRow(rows, c);
    // Exactly what is stored: 2049M, never a rounded 2G.
    printf("%s: %s %s (%u): quota %s\n", target.Label().c_str(), Noun(c.kind),
           TableCell(c.who.Display()).c_str(), c.who.id, HumanMB(c.mb).c_str());
    fflush(stdout);
    NoteAdministrators(target, c, rows);
    return kExitOk;
}

// After a change of a --check-first batch failed: sets the changes applied
// before it back, the last first, each to the row it replaced (was[i]), so
// that the store holds what it held before the batch.
void TakeBack(const Context &ctx, Target &target, const std::vector<Change> &applied,
              const std::vector<unsigned long long> &was, const std::vector<size_t> &lineOf) {
    for (size_t i = applied.size(); i-- > 0;) {
        const Change &c = applied[i];
        const std::string who = std::string(Noun(c.kind)) + " " + TableCell(c.who.Display());
        if (Apply(target, c.kind, c.who.id, was[i]) != 0) {
            Fail(ctx, "line " + std::to_string(lineOf[i]) + ": taking back " + who + " failed");
            continue;
        }
        fprintf(stderr, "orvaquota: %s: line %zu taken back (%s: %s)\n", target.Label().c_str(),
                lineOf[i], who.c_str(), HumanMB(was[i]).c_str());
    }
}

// Lines "name-or-id size" from standard input; '#' lines and blank lines are
// skipped. Every bad line is reported with its number. Without checkFirst the
// other lines are applied; with it nothing is applied when any line is bad,
// and when a write fails the lines applied before it are taken back.
int Batch(const Context &ctx, Kind kind, Target &target, bool dryRun, bool checkFirst) {
    std::vector<Change> changes;
    std::vector<size_t> lineOf;
    size_t bad = 0;
    std::string line;
    for (size_t n = 1; std::getline(std::cin, line); ++n) {
        std::string id, size;
        const BatchLine form = ParseBatchLine(line, id, size);
        if (form == BatchLine::kSkip) continue;
        Change c;
        std::string why;
        int code = 0;
        bool lookUp = false;
        if (form == BatchLine::kMalformed) {
            why = "expected \"name-or-id size\"";
            code = orva::kErrBadArgument;
        } else if (ParseChange(kind, id, size, c, why, code, lookUp)) {
            if (!FitsTarget(target, c, "line " + std::to_string(n))) {
                ++bad;
                continue;
            }
            changes.push_back(c);
            lineOf.push_back(n);
            continue;
        }
        Refuse(code, "line " + std::to_string(n) + ": " + why, kExitFailed);
        ++bad;
    }
    if (checkFirst && bad != 0) {
        fprintf(stderr, "orvaquota: --check-first: %s bad, nothing %s\n",
                Count(bad, "line").c_str(), dryRun ? "would be applied" : "applied");
        return kExitFailed;
    }
    // The store's lock only once the whole batch is read: a batch typed at a
    // terminal keeps no other run waiting.
    StoreLock lock;
    if (!dryRun && !lock.Take(ctx, target)) return kExitFailed;
    StoreRows rows;
    if (!ReadStore(ctx, target, rows)) return kExitFailed;
    if (dryRun) {
        DryRun(target, rows, changes);
        StoreRows after = rows;
        for (const Change &c : changes) SetRow(after, c);
        for (const Change &c : changes) NoteAdministrators(target, c, after);
        return bad != 0 ? kExitFailed : kExitOk;
    }
    std::vector<Change> applied;
    std::vector<unsigned long long> was;
    for (size_t i = 0; i < changes.size(); ++i) {
        const unsigned long long before = RowOf(rows, changes[i]);
        if (ApplyOne(ctx, target, changes[i], rows, true) == kExitOk) {
            applied.push_back(changes[i]);
            was.push_back(before);
            continue;
        }
        fprintf(stderr, "orvaquota: line %zu: not applied\n", lineOf[i]);
        ++bad;
        if (checkFirst) {
            TakeBack(ctx, target, applied, was,
                     std::vector<size_t>(lineOf.begin(), lineOf.begin() + applied.size()));
            fprintf(stderr, "orvaquota: --check-first: line %zu failed, the batch was taken back\n",
                    lineOf[i]);
            return kExitFailed;
        }
    }
    return bad != 0 ? kExitFailed : kExitOk;
}

int Set(Context &ctx, const ParsedArgs &args, Kind kind) {
    const std::string cmd = std::string(Noun(kind)) + " set";
    bool batch = args.Has("batch"), dryRun = args.Has("dry-run");
    const bool checkFirst = args.Has("check-first");
    if (checkFirst && !batch) return UsageError(cmd + ": --check-first goes with --batch");
    if (batch ? !args.operands.empty() : args.operands.size() != 2) {
        return UsageError(cmd + (batch ? ": --batch reads its lines from standard input"
                                       : ": name one " + std::string(Noun(kind)) + " and a size"));
    }
    Change c;
    std::string why;
    int code = 0;
    bool lookUp = false;
    if (!batch && !ParseChange(kind, args.operands[0], args.operands[1], c, why, code, lookUp)) {
        return Refuse(code, cmd + ": " + why, lookUp ? kExitFailed : kExitUsage);
    }
    Target target;
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    if (!dryRun && !CheckWriteRights(cmd)) return kExitFailed;
    if (batch) return Batch(ctx, kind, target, dryRun, checkFirst);
    StoreLock lock;
    if (!dryRun && !lock.Take(ctx, target)) return kExitFailed;
    if (!FitsTarget(target, c, cmd)) return kExitFailed;
    StoreRows rows;
    if (!ReadStore(ctx, target, rows)) return kExitFailed;
    if (dryRun) {
        DryRun(target, rows, {c});
        StoreRows after = rows;
        SetRow(after, c);
        NoteAdministrators(target, c, after);
        return kExitOk;
    }
    return ApplyOne(ctx, target, c, rows, true);
}

// The whole of file ("-" for standard input); false with the system's reason
// in why when it cannot be opened or read (a directory opens, but reading it
// fails).
bool ReadStream(FILE *in, std::string &text, std::string &why) {
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    bool ok = ferror(in) == 0;
    if (!ok) why = strerror(errno);
    return ok;
}

bool ReadAll(const std::string &file, std::string &text, std::string &why) {
    if (file.empty() || file == "-") return ReadStream(stdin, text, why);
    orva::UniqueFile in(fopen(file.c_str(), "r"));
    if (!in) {
        why = strerror(errno);
        return false;
    }
    return ReadStream(in.get(), text, why);
}

// The rows of one table of a dump; false with why. The dump is refused as a
// whole when a row is ambiguous: an id twice, or a recorded name that is not
// the id's name today (the id now has another name, or the name now has
// another id), since applying it would give the quota to someone the dump
// did not mean. A row without a name (a dump taken with -n) is taken by id.
bool DumpRows(const JsonValue &dump, Kind kind, std::map<unsigned int, unsigned long long> &rows,
              std::string &why, bool &ambiguous) {
    const char *key = kind == Kind::kUser ? "users" : "groups";
    const char *idKey = kind == Kind::kUser ? "uid" : "gid";
    ambiguous = false;
    const JsonValue *list = dump.Member(key);
    if (list == nullptr || list->kind != JsonValue::kArray) {
        why = std::string("\"") + key + "\" is not a list";
        return false;
    }
    for (size_t i = 0; i < list->items.size(); ++i) {
        const JsonValue &row = list->items[i];
        const std::string entry = std::string(key) + " entry " + std::to_string(i + 1) + ": ";
        const JsonValue *id = row.Member(idKey), *mb = row.Member("quota_mb");
        const JsonValue *name = row.Member("name");
        unsigned long long idValue = 0, mbValue = 0;
        if (id == nullptr || mb == nullptr || !id->AsCount(0xFFFFFFFFull, idValue) ||
            !mb->AsCount(kMaxQuotaMB - 1, mbValue)) {
            why = entry + "needs \"" + idKey + "\" and \"quota_mb\" as whole numbers, quota_mb below " +
                  std::to_string(kMaxQuotaMB);
            return false;
        }
        if (name != nullptr && name->kind != JsonValue::kNull && name->kind != JsonValue::kString) {
            why = entry + "\"name\" is neither a string nor null";
            return false;
        }
        const unsigned int idNum = static_cast<unsigned int>(idValue);
        const std::string idText = std::string(idKey) + " " + std::to_string(idNum);
        if (rows.count(idNum) != 0) {
            why = entry + idText + " is in the dump twice";
            ambiguous = true;
            return false;
        }
        if (name != nullptr && name->kind == JsonValue::kString) {
            const std::string today = kind == Kind::kUser ? UserName(idNum) : GroupName(idNum);
            if (!today.empty() && today != name->text) {
                why = entry + idText + " is " + TableCell(today) + " today, the dump says " +
                      TableCell(name->text);
                ambiguous = true;
                return false;
            }
            Who who;
            const bool found = kind == Kind::kUser ? LookUpUser(name->text, false, who)
                                                   : LookUpGroup(name->text, false, who);
            if (found && !who.name.empty() && who.id != idNum) {
                why = entry + Noun(kind) + " " + TableCell(name->text) + " is " + idKey + " " +
                      std::to_string(who.id) + " today, the dump says " + std::to_string(idNum);
                ambiguous = true;
                return false;
            }
        }
        rows[idNum] = mbValue;
    }
    return true;
}

}  // namespace

int CmdUserSet(Context &ctx, const ParsedArgs &args) { return Set(ctx, args, Kind::kUser); }
int CmdGroupSet(Context &ctx, const ParsedArgs &args) { return Set(ctx, args, Kind::kGroup); }

int CmdRestore(Context &ctx, const ParsedArgs &args) {
    const bool dryRun = args.Has("dry-run"), force = args.Has("force");
    std::string file = args.operands.empty() ? "-" : args.operands[0];
    std::string text, why;
    if (!ReadAll(file, text, why)) {
        return Refuse(orva::kErrOpenFailed, "restore: cannot read " + TableCell(file) + ": " + why,
                      kExitFailed);
    }
    // The whole dump is checked before anything is applied.
    JsonValue dump;
    StoreRows wanted;
    if (!ParseJson(text, dump, why)) return BadArgument("restore: not JSON: " + why);
    const JsonValue *format = dump.Member("format");
    if (format == nullptr || format->text != "orvaquota-dump") {
        return BadArgument("restore: not made by orvaquota dump");
    }
    const JsonValue *version = dump.Member("version");
    unsigned long long versionValue = 0;
    if (version == nullptr || !version->AsCount(0xFFFFFFFFull, versionValue) || versionValue != 1) {
        return Refuse(orva::kErrBadArgument,
                      "restore: the dump's version is " +
                          (version == nullptr ? std::string("missing")
                                              : TableCell(version->kind == JsonValue::kString
                                                              ? "\"" + version->text + "\""
                                                              : version->text)) +
                          "; this tool reads version 1",
                      kExitFailed);
    }
    for (Kind kind : {Kind::kUser, Kind::kGroup}) {
        bool ambiguous = false;
        if (!DumpRows(dump, kind, kind == Kind::kUser ? wanted.users : wanted.groups, why,
                      ambiguous)) {
            if (ambiguous) return Refuse(orva::kErrBadArgument, "restore: " + why, kExitFailed);
            return BadArgument("restore: " + why);
        }
    }
    for (const auto &u : wanted.users) {
        if (!CheckConfigurable(u.first)) return kExitUsage;
    }
    // The share's own limit: absent leaves it as it is, null removes it.
    const JsonValue *limit = dump.Member("share_quota_mb");
    unsigned long long limitMB = 0;
    if (limit != nullptr && limit->kind != JsonValue::kNull &&
        !limit->AsCount(kMaxQuotaMB - 1, limitMB)) {
        return BadArgument("restore: \"share_quota_mb\" needs a whole number below " +
                           std::to_string(kMaxQuotaMB) + " or null");
    }
    Target target;
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    // A dump belongs to the target it was taken from; another one only when
    // the administrator says so.
    const JsonValue *from = dump.Member("target");
    const JsonValue *fromKind = from == nullptr ? nullptr : from->Member("kind");
    const JsonValue *fromName = from == nullptr ? nullptr : from->Member("name");
    const bool named = fromKind != nullptr && fromKind->kind == JsonValue::kString &&
                       fromName != nullptr && fromName->kind == JsonValue::kString;
    const bool same = named && fromKind->text == (target.isShare ? "share" : "volume") &&
                      fromName->text == target.name;
    if (!same && !force) {
        return Refuse(orva::kErrBadArgument,
                      "restore: " +
                          (named ? "the dump was taken from " + TableCell(fromKind->text) + " " +
                                       TableCell(fromName->text) + ", not " + target.Label()
                                 : std::string("the dump does not say what it was taken from")) +
                          "; give --force to restore it onto " + target.Label(),
                      kExitFailed);
    }
    if (limit != nullptr && !FitsLibraryFloat(limitMB)) {
        return Refuse(orva::kErrQuotaExceeded,
                      "restore: a share limit of " + HumanMB(limitMB) +
                          " is beyond what a btrfs share can enforce (at most " +
                          HumanMB(kMaxFloatQuotaMB) + ")",
                      kExitFailed);
    }
    if (limit != nullptr && !(target.isShare && target.onBtrfs)) {
        return Refuse(orva::kErrNotSupported,
                      "restore: the dump carries a share limit and " + target.Label() +
                          " is not a btrfs share",
                      kExitFailed);
    }
    if (!dryRun && !CheckWriteRights("restore")) return kExitFailed;
    StoreLock lock;
    if (!dryRun && !lock.Take(ctx, target)) return kExitFailed;
    StoreRows now;
    if (!ReadStore(ctx, target, now)) return kExitFailed;
    unsigned long long limitNow = 0;
    if (limit != nullptr) {
        ORVA_QUOTA q = {0, 0, 0};
        if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
            return Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
        }
        limitNow = q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
    }
    const bool limitChanges = limit != nullptr && limitNow != limitMB;
    // The store ends with exactly the dump's rows: rows that the dump lacks are
    // removed (quota 0), so that moving quotas from one share to another does
    // not keep what the target had.
    std::vector<Change> changes;
    std::vector<unsigned long long> before;
    auto add = [&](Kind kind, unsigned int id, unsigned long long was, unsigned long long mb) {
        changes.push_back({kind, {id, kind == Kind::kUser ? UserName(id) : GroupName(id)}, mb});
        before.push_back(was);
    };
    for (const auto &r : now.groups) {
        if (!wanted.groups.count(r.first)) add(Kind::kGroup, r.first, r.second, 0);
    }
    for (const auto &r : now.users) {
        if (!wanted.users.count(r.first)) add(Kind::kUser, r.first, r.second, 0);
    }
    for (const auto &r : wanted.groups) {
        auto it = now.groups.find(r.first);
        if (it == now.groups.end() || it->second != r.second) {
            add(Kind::kGroup, r.first, it == now.groups.end() ? 0 : it->second, r.second);
        }
    }
    for (const auto &r : wanted.users) {
        auto it = now.users.find(r.first);
        if (it == now.users.end() || it->second != r.second) {
            add(Kind::kUser, r.first, it == now.users.end() ? 0 : it->second, r.second);
        }
    }
    // A row that sets a quota for an id the user (group) database does not
    // know is refused before any is applied, as in a set: it would be stored
    // and its quota never written. Removing such a row is taken.
    for (const Change &c : changes) {
        if (c.mb == 0 || !c.who.name.empty()) continue;
        return Refuse(c.kind == Kind::kUser ? orva::kErrNoSuchUser : kErrNoSuchGroup,
                      "restore: no " + std::string(Noun(c.kind)) + " with id " +
                          std::to_string(c.who.id) + "; nothing was changed",
                      kExitFailed);
    }
    // Every row must fit the target's filesystem before any is applied.
    for (const Change &c : changes) {
        if (!FitsTarget(target, c, "restore: " + std::string(Noun(c.kind)) + " " +
                                       TableCell(c.who.Display()))) {
            return kExitFailed;
        }
    }
    if (dryRun) {
        for (size_t i = 0; i < changes.size(); ++i) {
            const Change &c = changes[i];
            printf("%s: %s %s (%u): quota %s -> %s\n", target.Label().c_str(), Noun(c.kind),
                   TableCell(c.who.Display()).c_str(), c.who.id, HumanMB(before[i]).c_str(),
                   HumanMB(c.mb).c_str());
        }
        if (limitChanges) {
            printf("%s: limit %s -> %s\n", target.Label().c_str(), HumanMB(limitNow).c_str(),
                   HumanMB(limitMB).c_str());
        }
        if (changes.empty() && !limitChanges) {
            printf("%s: the store already holds the dump\n", target.Label().c_str());
        }
        printf("(dry run: nothing was changed)\n");
        return kExitOk;
    }
    bool failed = false;
    // A row the dump lacks stays removed when writing its user's quota fails
    // (a user that no longer exists): the store then holds what the dump says.
    for (const Change &c : changes) failed |= ApplyOne(ctx, target, c, now, false) != kExitOk;
    if (limitChanges) {
        if (ORVAQuotaShareQuotaSet(target.share.get(), limitMB) != 0) {
            Fail(ctx, "setting the limit of " + target.Label() + " failed");
            failed = true;
        } else {
            printf("%s: limit %s\n", target.Label().c_str(), HumanMB(limitMB).c_str());
        }
    }
    const size_t count = changes.size() + (limitChanges ? 1 : 0);
    printf("%s: %s applied from the dump%s\n", target.Label().c_str(),
           Count(count, "change").c_str(), failed ? ", some failed" : "");
    return failed ? kExitFailed : kExitOk;
}

}  // namespace orvacli
