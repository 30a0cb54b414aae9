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
// library's calls bind here first; the platform's own come next.

extern "C" int ORVAMountVolInfoGet(const char * szPath, ORVAVOLInfo * pInfo) {
    static const auto next = platformseam::Real<decltype(ORVAMountVolInfoGet)>("ORVAMountVolInfoGet");
    return platformseam::detail::Dispatch<decltype(ORVAMountVolInfoGet)>::Run("ORVAMountVolInfoGet", next, szPath, pInfo);
}

extern "C" int ORVAGetFSType(const char * szPath, int flags) {
    static const auto next = platformseam::Real<decltype(ORVAGetFSType)>("ORVAGetFSType");
    return platformseam::detail::Dispatch<decltype(ORVAGetFSType)>::Run("ORVAGetFSType", next, szPath, flags);
}

extern "C" int ORVABtrfsIsSubVol(const char * szPath) {
    static const auto next = platformseam::Real<decltype(ORVABtrfsIsSubVol)>("ORVABtrfsIsSubVol");
    return platformseam::detail::Dispatch<decltype(ORVABtrfsIsSubVol)>::Run("ORVABtrfsIsSubVol", next, szPath);
}

extern "C" int ORVAShareNamePathGet(const char * szPath, char * szName, size_t cbName, char * szDir, size_t cbDir) {
    static const auto next = platformseam::Real<decltype(ORVAShareNamePathGet)>("ORVAShareNamePathGet");
    return platformseam::detail::Dispatch<decltype(ORVAShareNamePathGet)>::Run("ORVAShareNamePathGet", next, szPath, szName, cbName, szDir, cbDir);
}

extern "C" int ORVAShareGet(const char * szName, ORVASHARE ** ppShare) {
    static const auto next = platformseam::Real<decltype(ORVAShareGet)>("ORVAShareGet");
    return platformseam::detail::Dispatch<decltype(ORVAShareGet)>::Run("ORVAShareGet", next, szName, ppShare);
}

extern "C" ORVASHARE * ORVAShareAlloc(const ORVASHARE * pShare) {
    static const auto next = platformseam::Real<decltype(ORVAShareAlloc)>("ORVAShareAlloc");
    return platformseam::detail::Dispatch<decltype(ORVAShareAlloc)>::Run("ORVAShareAlloc", next, pShare);
}

extern "C" void ORVAShareFree(ORVASHARE * pShare) {
    static const auto next = platformseam::Real<decltype(ORVAShareFree)>("ORVAShareFree");
    platformseam::detail::Dispatch<decltype(ORVAShareFree)>::Run("ORVAShareFree", next, pShare);
}

extern "C" int OLIBShareIsEncryptionGet(const ORVASHARE * pShare, int * pFlag) {
    static const auto next = platformseam::Real<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet");
    return platformseam::detail::Dispatch<decltype(OLIBShareIsEncryptionGet)>::Run("OLIBShareIsEncryptionGet", next, pShare, pFlag);
}

extern "C" int OLIBShareEncryptPathGet(const char * szSharePath, char * szBuf, size_t cbBuf) {
    static const auto next = platformseam::Real<decltype(OLIBShareEncryptPathGet)>("OLIBShareEncryptPathGet");
    return platformseam::detail::Dispatch<decltype(OLIBShareEncryptPathGet)>::Run("OLIBShareEncryptPathGet", next, szSharePath, szBuf, cbBuf);
}

extern "C" int ORVAEADirPath(int flags, const char * szPath, char * szBuf, size_t cbBuf) {
    static const auto next = platformseam::Real<decltype(ORVAEADirPath)>("ORVAEADirPath");
    return platformseam::detail::Dispatch<decltype(ORVAEADirPath)>::Run("ORVAEADirPath", next, flags, szPath, szBuf, cbBuf);
}

extern "C" int ORVAEAMKDir(int flags, const char * szDir) {
    static const auto next = platformseam::Real<decltype(ORVAEAMKDir)>("ORVAEAMKDir");
    return platformseam::detail::Dispatch<decltype(ORVAEAMKDir)>::Run("ORVAEAMKDir", next, flags, szDir);
}

extern "C" int ORVAUserGetByUID(unsigned int uid, ORVAUSER ** ppUser) {
    static const auto next = platformseam::Real<decltype(ORVAUserGetByUID)>("ORVAUserGetByUID");
    return platformseam::detail::Dispatch<decltype(ORVAUserGetByUID)>::Run("ORVAUserGetByUID", next, uid, ppUser);
}

extern "C" int ORVAUserGetUGID(const char * szName, unsigned int * pUid, unsigned int * pGid) {
    static const auto next = platformseam::Real<decltype(ORVAUserGetUGID)>("ORVAUserGetUGID");
    return platformseam::detail::Dispatch<decltype(ORVAUserGetUGID)>::Run("ORVAUserGetUGID", next, szName, pUid, pGid);
}

extern "C" void ORVAUserFree(ORVAUSER * pUser) {
    static const auto next = platformseam::Real<decltype(ORVAUserFree)>("ORVAUserFree");
    platformseam::detail::Dispatch<decltype(ORVAUserFree)>::Run("ORVAUserFree", next, pUser);
}

extern "C" POLIBCSZLIST OLIBGroupInfoListGet(const char * szUser, int flags) {
    static const auto next = platformseam::Real<decltype(OLIBGroupInfoListGet)>("OLIBGroupInfoListGet");
    return platformseam::detail::Dispatch<decltype(OLIBGroupInfoListGet)>::Run("OLIBGroupInfoListGet", next, szUser, flags);
}

extern "C" void OLIBCSzListFree(POLIBCSZLIST pList) {
    static const auto next = platformseam::Real<decltype(OLIBCSzListFree)>("OLIBCSzListFree");
    platformseam::detail::Dispatch<decltype(OLIBCSzListFree)>::Run("OLIBCSzListFree", next, pList);
}

extern "C" int OLIBCFileGetKeyValue(const char * szFile, const char * szKey, char * szValue, size_t cbValue, int flags) {
    static const auto next = platformseam::Real<decltype(OLIBCFileGetKeyValue)>("OLIBCFileGetKeyValue");
    return platformseam::detail::Dispatch<decltype(OLIBCFileGetKeyValue)>::Run("OLIBCFileGetKeyValue", next, szFile, szKey, szValue, cbValue, flags);
}

extern "C" int OLIBCSupportGet(const char * szKey) {
    static const auto next = platformseam::Real<decltype(OLIBCSupportGet)>("OLIBCSupportGet");
    return platformseam::detail::Dispatch<decltype(OLIBCSupportGet)>::Run("OLIBCSupportGet", next, szKey);
}
