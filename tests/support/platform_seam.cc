#include "platform_seam.h"

#include <map>
#include <mutex>

#include "orvacore.h"
#include "orvafileop.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

namespace platformseam {

namespace {

// Made on first use and never destroyed: the library calls the platform while
// it is loaded, before this unit's static objects exist, and may call it during
// exit.
struct State {
    std::recursive_mutex lock;
    std::vector<Call> calls;
    std::map<std::string, std::any> answers;
};

State &S() {
    static State *s = new State;
    return *s;
}

}  // namespace

std::vector<Call> Calls() {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    return S().calls;
}

std::vector<std::vector<std::string>> CallsOf(const std::string &fn) {
    std::vector<std::vector<std::string>> out;
    for (const Call &c : Calls()) {
        if (c.fn == fn) out.push_back(c.args);
    }
    return out;
}

void Reset() {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().calls.clear();
    S().answers.clear();
}

namespace detail {

void Record(const char *fn, std::vector<std::string> args) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().calls.push_back({fn, std::move(args)});
}

// Answers are set and cleared from the test's own thread, between calls.
std::any *FindAnswer(const std::string &fn) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    auto it = S().answers.find(fn);
    return it == S().answers.end() ? nullptr : &it->second;
}

void SetAnswer(const std::string &fn, std::any answer) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().answers[fn] = std::move(answer);
}

}  // namespace detail

}  // namespace platformseam

// The interposed platform functions. The test binary exports them, so the
// library's calls bind here first; the platform's own come next. A function
// of void result returns its Run, which C++ allows.
#define ORVA_SEAM_ARGS(...) __VA_ARGS__
#define ORVA_SEAM(ret, name, params, args)                                              \
    extern "C" ret name params {                                                        \
        static const auto next = platformseam::Real<decltype(name)>(#name);             \
        return platformseam::detail::Dispatch<decltype(name)>::Run(#name, next,         \
                                                                   ORVA_SEAM_ARGS args); \
    }

ORVA_SEAM(int, ORVAMountVolInfoGet, (const char *szPath, ORVAVOLInfo *pInfo), (szPath, pInfo))
ORVA_SEAM(int, ORVAGetFSType, (const char *szPath, int flags), (szPath, flags))
ORVA_SEAM(int, ORVABtrfsIsSubVol, (const char *szPath), (szPath))
ORVA_SEAM(int, ORVAShareNamePathGet, (const char *szPath, char *szName, size_t cbName, char *szDir, size_t cbDir), (szPath, szName, cbName, szDir, cbDir))
ORVA_SEAM(int, ORVAShareGet, (const char *szName, ORVASHARE **ppShare), (szName, ppShare))
ORVA_SEAM(ORVASHARE *, ORVAShareAlloc, (const ORVASHARE *pShare), (pShare))
ORVA_SEAM(void, ORVAShareFree, (ORVASHARE *pShare), (pShare))
ORVA_SEAM(int, OLIBShareIsEncryptionGet, (const ORVASHARE *pShare, int *pFlag), (pShare, pFlag))
ORVA_SEAM(int, OLIBShareEncryptPathGet, (const char *szSharePath, char *szBuf, size_t cbBuf), (szSharePath, szBuf, cbBuf))
ORVA_SEAM(int, ORVAEADirPath, (int flags, const char *szPath, char *szBuf, size_t cbBuf), (flags, szPath, szBuf, cbBuf))
ORVA_SEAM(int, ORVAEAMKDir, (int flags, const char *szDir), (flags, szDir))
ORVA_SEAM(int, ORVAUserGetByUID, (unsigned int uid, ORVAUSER **ppUser), (uid, ppUser))
ORVA_SEAM(int, ORVAUserGetUGID, (const char *szName, unsigned int *pUid, unsigned int *pGid), (szName, pUid, pGid))
ORVA_SEAM(void, ORVAUserFree, (ORVAUSER *pUser), (pUser))
ORVA_SEAM(POLIBCSZLIST, OLIBGroupInfoListGet, (const char *szUser, int flags), (szUser, flags))
ORVA_SEAM(void, OLIBCSzListFree, (POLIBCSZLIST pList), (pList))
ORVA_SEAM(int, OLIBCFileGetKeyValue, (const char *szFile, const char *szKey, char *szValue, size_t cbValue, int flags), (szFile, szKey, szValue, cbValue, flags))
ORVA_SEAM(int, OLIBCSupportGet, (const char *szKey), (szKey))
ORVA_SEAM(int, OLIBCExecv, (const char *szPath, char *const *argv, int flags), (szPath, argv, flags))
ORVA_SEAM(int, OLIBCPclose, (FILE *fp), (fp))
ORVA_SEAM(POLIBCSZLIST, OLIBCSzListAlloc, (int size), (size))
ORVA_SEAM(int, OLIBCSzListPush, (POLIBCSZLIST *ppList, const char *szText), (ppList, szText))
ORVA_SEAM(const char *, OLIBCSzListGet, (POLIBCSZLIST pList, int index), (pList, index))
ORVA_SEAM(int, OLIBCFileExist, (const char *szPath), (szPath))
ORVA_SEAM(int, ORVAGroupGetByGID, (unsigned int gid, ORVAGROUP **ppGroup), (gid, ppGroup))
ORVA_SEAM(void, ORVAGroupFree, (ORVAGROUP *pGroup), (pGroup))
ORVA_SEAM(int, ORVAGroupListMember, (const char *szGroup, POLIBCSZLIST *ppList), (szGroup, ppList))
ORVA_SEAM(int, OLIBGroupIsAdminGroupMem, (const char *szUser, int flags), (szUser, flags))
ORVA_SEAM(int, ORVAShareEnumByMntPathAndEnumType, (POLIBCSZLIST *ppList, const char *szMountPath, int type), (ppList, szMountPath, type))
ORVA_SEAM(ORVAVOLInfo *, ORVAMountVolInfoEnum, (int flags, int kind), (flags, kind))
ORVA_SEAM(void, ORVAMountVolInfoFree, (ORVAVOLInfo *pList), (pList))
ORVA_SEAM(int, VolumePathParseEx, (const char *szPath, ORVAVOLPATHINFO *pInfo), (szPath, pInfo))
ORVA_SEAM(int, FSInfoGet, (const char *szMountPoint, ORVAFSINFO **ppInfo), (szMountPoint, ppInfo))
ORVA_SEAM(void, FSInfoFree, (ORVAFSINFO *pInfo), (pInfo))
