#include "platform_seam.h"

#include <cstdarg>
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

namespace {
thread_local int t_bookkeeping = 0;
}  // namespace

bool InBookkeeping() { return t_bookkeeping != 0; }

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

Bookkeeping::Bookkeeping() { ++t_bookkeeping; }
Bookkeeping::~Bookkeeping() { --t_bookkeeping; }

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

// The two functions with a variable list: their words are collected up to
// the null pointer that ends them.
namespace {

constexpr size_t kMaxWords = 16;

std::vector<char *> CollectWords(const char *fn, va_list ap) {
    std::vector<char *> words;
    for (char *w = va_arg(ap, char *); w != nullptr; w = va_arg(ap, char *)) {
        if (words.size() == kMaxWords) {
            fprintf(stderr, "platform seam: %s with more than %zu words\n", fn, kMaxWords);
            abort();
        }
        words.push_back(w);
    }
    return words;
}

std::vector<std::string> Strings(const std::vector<char *> &words) {
    return std::vector<std::string>(words.begin(), words.end());
}

// What the interposed fn runs once its words are collected: records the call,
// then the answer (of type Ans, given the words as one vector) or the
// platform's own fn, to which the words go in the first slots of a fixed list
// whose other slots are null; the callee stops at the first null.
template <typename Ans, typename R, typename Second>
R RunVariadic(const char *fn, R (*next)(const char *, Second, ...), const char *szPath,
              Second second, const std::vector<char *> &words) {
    std::any *answer = nullptr;
    {
        platformseam::detail::Bookkeeping b;
        std::vector<std::string> args{platformseam::Arg(szPath), platformseam::Arg(second)};
        for (char *w : words) args.push_back(platformseam::Arg(static_cast<const char *>(w)));
        platformseam::detail::Record(fn, std::move(args));
        if constexpr (std::is_same<R, int>::value) {
            if (const char *fixed =
                    std::getenv(("ORVA_SEAM_RESULT_" + std::string(fn)).c_str())) {
                return std::atoi(fixed);
            }
        }
        answer = platformseam::detail::FindAnswer(fn);
    }
    if (answer != nullptr) {
        return std::any_cast<std::function<Ans> &>(*answer)(szPath, second, Strings(words));
    }
    char *w[kMaxWords + 1] = {};
    for (size_t i = 0; i < words.size(); ++i) w[i] = words[i];
    return next(szPath, second, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                w[10], w[11], w[12], w[13], w[14], w[15], w[16]);
}

}  // namespace

// One interposed function with a variable list: the path, a second argument,
// then the words up to a null pointer.
#define ORVA_SEAM_VARIADIC(ret, name, secondType, second, answerType)                   \
    extern "C" ret name(const char *szPath, secondType second, ...) {                   \
        static const auto next = platformseam::Real<decltype(name)>(#name);             \
        va_list ap;                                                                     \
        va_start(ap, second);                                                           \
        const std::vector<char *> words = CollectWords(#name, ap);                      \
        va_end(ap);                                                                     \
        return RunVariadic<answerType>(#name, next, szPath, second, words);             \
    }

ORVA_SEAM_VARIADIC(int, OLIBCExecl, int, flags, platformseam::ExeclAnswer)
ORVA_SEAM_VARIADIC(FILE *, OLIBCPopen, const char *, szMode, platformseam::PopenAnswer)
