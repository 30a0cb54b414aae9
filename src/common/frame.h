// The library frame: how every exported function checks its arguments, records
// a failure in the platform error state and writes its log lines.
//
// Log formats are written out whole at the place that raises them, beginning
// with "%s:%d"; ORVA_LOG supplies the source unit and line for that prefix, and
// ORVA_ERR_TRIPLE the three values of a "[0x%04X %s:%d]" error triple.
#ifndef ORVA_COMMON_FRAME_H
#define ORVA_COMMON_FRAME_H

#include <syslog.h>

#include "orva_errors.h"
#include "orvacore.h"

namespace orva {

// The file name part of a source path, so that log lines and the error state
// name the unit rather than the build machine's tree.
constexpr const char *UnitName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

}  // namespace orva

#define ORVA_UNIT (::orva::UnitName(__FILE__))

// Makes code the current error, recorded with this unit and line.
#define ORVA_ERR_SET(code) OLIBCErrSetEx((code), ORVA_UNIT, __LINE__)

// Keeps the current code and replaces its location with this unit and line.
#define ORVA_ERR_RERAISE() OLIBCErrSetEx(OLIBCErrGet(), ORVA_UNIT, __LINE__)

// The values of a "[0x%04X %s:%d]" triple: the current code and its location.
#define ORVA_ERR_TRIPLE OLIBCErrGet(), OLIBCErrorGetFile(), OLIBCErrorGetLine()

// syslog at LOG_ERR; fmt begins with "%s:%d".
#define ORVA_LOG(fmt, ...) syslog(LOG_ERR, fmt, ORVA_UNIT, __LINE__, ##__VA_ARGS__)
#define ORVA_LOG_AT(prio, fmt, ...) syslog((prio), fmt, ORVA_UNIT, __LINE__, ##__VA_ARGS__)

// Logged argument check: when cond is false, logs the check's text, sets 0x0D00
// and returns ret. text is the check as the log line names it.
#define ORVA_CHECK_ARG(cond, text, ret)                                          \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ORVA_LOG("%s:%d Invaild Argument (%s)=[%d]\n", text, 0);             \
            ORVA_ERR_SET(::orva::kErrBadArgument);                               \
            return ret;                                                          \
        }                                                                        \
    } while (0)

// Silent argument check: 0x0D00 and ret, no log line.
#define ORVA_CHECK_ARG_SILENT(cond, ret)                                         \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ORVA_ERR_SET(::orva::kErrBadArgument);                               \
            return ret;                                                          \
        }                                                                        \
    } while (0)

// Bare argument check of the quota tool wrappers: a log line, no code.
#define ORVA_CHECK_ARG_BARE(cond, ret)                                           \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ORVA_LOG("%s:%d bad parameter");                                     \
            return ret;                                                          \
        }                                                                        \
    } while (0)

#endif
