/* Declarations of the platform core library (liborvacore.so.7): the per-thread
 * error state, child processes, string lists, key-value files and support flags.
 * Every function has C linkage. */
#ifndef ORVA_PLATFORM_ORVACORE_H
#define ORVA_PLATFORM_ORVACORE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error state, kept per thread. OLIBCErrSetEx makes code the current error and
 * records file and line with it; the getters read back what the last call on the
 * same thread stored (0, "" and 0 before any). */
int OLIBCErrSetEx(int code, const char *szFile, int line);
int OLIBCErrGet(void);
const char *OLIBCErrorGetFile(void);
int OLIBCErrorGetLine(void);

/* Child processes. The program is run directly (never through a shell), so each
 * argument reaches it as one word. The call waits for the child; 0 means it
 * exited with status 0, anything else is a failure with the error state set:
 * the exit status itself when it is not 0, -1 when the child could not be
 * started or was killed by a signal. argv is null-terminated and argv[0] is the
 * program path. */
int OLIBCExecv(const char *szPath, char *const argv[], int flags);
/* As OLIBCExecv; the arguments after flags are the child's argv[1..], ended by
 * a null pointer. */
int OLIBCExecl(const char *szPath, int flags, ...);
/* Starts the program with the null-terminated argument list and returns a stream
 * of its standard output (mode "r"), or null with the error state set. */
FILE *OLIBCPopen(const char *szPath, const char *szMode, ...);
/* Closes a stream of OLIBCPopen and waits for the child; negative on failure
 * (including a non-zero exit status). */
int OLIBCPclose(FILE *fp);

/* String list. The item count and the item texts are read directly by callers.
 * Every text is a copy owned by the list. */
typedef struct _tag_OLIBCSZLIST {
    int nAlloc;     /* slots in pszItem */
    int nItem;      /* items in use */
    char **pszItem; /* the items, pszItem[0 .. nItem-1] */
} OLIBCSZLIST, *POLIBCSZLIST;

/* An empty list with room for size items; null on failure. */
POLIBCSZLIST OLIBCSzListAlloc(int size);
/* Appends a copy of szText; *ppList may be replaced. Negative on failure. */
int OLIBCSzListPush(POLIBCSZLIST *ppList, const char *szText);
/* The item at index, or null when index is out of range. */
const char *OLIBCSzListGet(POLIBCSZLIST pList, int index);
/* Releases the list and its texts; accepts null. */
void OLIBCSzListFree(POLIBCSZLIST pList);

/* Reads key="value" (or key=value) lines of szFile. Positive when the key was
 * found: its value, cut to cbValue - 1 bytes, is NUL-terminated in szValue.
 * 0 when the key is absent, negative when the file cannot be read. */
int OLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue,
                         size_t cbValue, int flags);
/* Non-zero when the path exists. */
int OLIBCFileExist(const char *szPath);
/* 1 when the platform flag szKey is set to "yes", 0 otherwise. */
int OLIBCSupportGet(const char *szKey);

#ifdef __cplusplus
}
#endif

#endif
