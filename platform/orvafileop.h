/* Declarations of the platform file library (liborvafileop.so.7): the "@eaDir"
 * metadata directories. C linkage; negative on failure with the error state set. */
#ifndef ORVA_PLATFORM_ORVAFILEOP_H
#define ORVA_PLATFORM_ORVAFILEOP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes into szBuf the metadata directory ("@eaDir") of szPath. */
int ORVAEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf);
/* Makes sure the directory szDir exists (flags 1: with its parents). */
int ORVAEAMKDir(int flags, const char *szDir);

#ifdef __cplusplus
}
#endif

#endif
