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

extern "C" int OLIBCExecv(const char * szPath, char *const * argv, int flags) {
    static const auto next = platformseam::Real<decltype(OLIBCExecv)>("OLIBCExecv");
    return platformseam::detail::Dispatch<decltype(OLIBCExecv)>::Run("OLIBCExecv", next, szPath, argv, flags);
}

extern "C" int OLIBCPclose(FILE * fp) {
    static const auto next = platformseam::Real<decltype(OLIBCPclose)>("OLIBCPclose");
    return platformseam::detail::Dispatch<decltype(OLIBCPclose)>::Run("OLIBCPclose", next, fp);
}

extern "C" POLIBCSZLIST OLIBCSzListAlloc(int size) {
    static const auto next = platformseam::Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc");
    return platformseam::detail::Dispatch<decltype(OLIBCSzListAlloc)>::Run("OLIBCSzListAlloc", next, size);
}

extern "C" int OLIBCSzListPush(POLIBCSZLIST * ppList, const char * szText) {
    static const auto next = platformseam::Real<decltype(OLIBCSzListPush)>("OLIBCSzListPush");
    return platformseam::detail::Dispatch<decltype(OLIBCSzListPush)>::Run("OLIBCSzListPush", next, ppList, szText);
}

extern "C" const char * OLIBCSzListGet(POLIBCSZLIST pList, int index) {
    static const auto next = platformseam::Real<decltype(OLIBCSzListGet)>("OLIBCSzListGet");
    return platformseam::detail::Dispatch<decltype(OLIBCSzListGet)>::Run("OLIBCSzListGet", next, pList, index);
}

extern "C" int OLIBCFileExist(const char * szPath) {
    static const auto next = platformseam::Real<decltype(OLIBCFileExist)>("OLIBCFileExist");
    return platformseam::detail::Dispatch<decltype(OLIBCFileExist)>::Run("OLIBCFileExist", next, szPath);
}

extern "C" int ORVAGroupGetByGID(unsigned int gid, ORVAGROUP ** ppGroup) {
    static const auto next = platformseam::Real<decltype(ORVAGroupGetByGID)>("ORVAGroupGetByGID");
    return platformseam::detail::Dispatch<decltype(ORVAGroupGetByGID)>::Run("ORVAGroupGetByGID", next, gid, ppGroup);
}

extern "C" void ORVAGroupFree(ORVAGROUP * pGroup) {
    static const auto next = platformseam::Real<decltype(ORVAGroupFree)>("ORVAGroupFree");
    platformseam::detail::Dispatch<decltype(ORVAGroupFree)>::Run("ORVAGroupFree", next, pGroup);
}

extern "C" int ORVAGroupListMember(const char * szGroup, POLIBCSZLIST * ppList) {
    static const auto next = platformseam::Real<decltype(ORVAGroupListMember)>("ORVAGroupListMember");
    return platformseam::detail::Dispatch<decltype(ORVAGroupListMember)>::Run("ORVAGroupListMember", next, szGroup, ppList);
}

extern "C" int OLIBGroupIsAdminGroupMem(const char * szUser, int flags) {
    static const auto next = platformseam::Real<decltype(OLIBGroupIsAdminGroupMem)>("OLIBGroupIsAdminGroupMem");
    return platformseam::detail::Dispatch<decltype(OLIBGroupIsAdminGroupMem)>::Run("OLIBGroupIsAdminGroupMem", next, szUser, flags);
}

extern "C" int ORVAShareEnumByMntPathAndEnumType(POLIBCSZLIST * ppList, const char * szMountPath, int type) {
    static const auto next = platformseam::Real<decltype(ORVAShareEnumByMntPathAndEnumType)>("ORVAShareEnumByMntPathAndEnumType");
    return platformseam::detail::Dispatch<decltype(ORVAShareEnumByMntPathAndEnumType)>::Run("ORVAShareEnumByMntPathAndEnumType", next, ppList, szMountPath, type);
}

extern "C" ORVAVOLInfo * ORVAMountVolInfoEnum(int flags, int kind) {
    static const auto next = platformseam::Real<decltype(ORVAMountVolInfoEnum)>("ORVAMountVolInfoEnum");
    return platformseam::detail::Dispatch<decltype(ORVAMountVolInfoEnum)>::Run("ORVAMountVolInfoEnum", next, flags, kind);
}

extern "C" void ORVAMountVolInfoFree(ORVAVOLInfo * pList) {
    static const auto next = platformseam::Real<decltype(ORVAMountVolInfoFree)>("ORVAMountVolInfoFree");
    platformseam::detail::Dispatch<decltype(ORVAMountVolInfoFree)>::Run("ORVAMountVolInfoFree", next, pList);
}

extern "C" int VolumePathParseEx(const char * szPath, ORVAVOLPATHINFO * pInfo) {
    static const auto next = platformseam::Real<decltype(VolumePathParseEx)>("VolumePathParseEx");
    return platformseam::detail::Dispatch<decltype(VolumePathParseEx)>::Run("VolumePathParseEx", next, szPath, pInfo);
}

extern "C" int FSInfoGet(const char * szMountPoint, ORVAFSINFO ** ppInfo) {
    static const auto next = platformseam::Real<decltype(FSInfoGet)>("FSInfoGet");
    return platformseam::detail::Dispatch<decltype(FSInfoGet)>::Run("FSInfoGet", next, szMountPoint, ppInfo);
}

extern "C" void FSInfoFree(ORVAFSINFO * pInfo) {
    static const auto next = platformseam::Real<decltype(FSInfoFree)>("FSInfoFree");
    platformseam::detail::Dispatch<decltype(FSInfoFree)>::Run("FSInfoFree", next, pInfo);
}
