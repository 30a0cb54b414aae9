// The per-thread error state: the current code and the source location that
// set it. The file name is copied, so a caller may pass a buffer of its own.
#include <string.h>

#include "internal/api.h"
#include "orvacore.h"

namespace {

struct ErrorState {
    int code;
    int line;
    char file[256];
};

thread_local ErrorState t_error = {0, 0, {0}};

}  // namespace

ORVAPLAT_API int OLIBCErrSetEx(int code, const char *szFile, int line) {
    t_error.code = code;
    t_error.line = line;
    if (szFile == nullptr) szFile = "";
    strncpy(t_error.file, szFile, sizeof t_error.file - 1);
    t_error.file[sizeof t_error.file - 1] = '\0';
    return 0;
}

ORVAPLAT_API int OLIBCErrGet(void) { return t_error.code; }

ORVAPLAT_API const char *OLIBCErrorGetFile(void) { return t_error.file; }

ORVAPLAT_API int OLIBCErrorGetLine(void) { return t_error.line; }
