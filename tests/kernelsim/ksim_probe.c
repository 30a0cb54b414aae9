/* Asks the kernel before main, as a program's constructors may: the stat of
 * KSIM_PROBE_PATH and the quota format of KSIM_PROBE_DEV. It does not link the
 * simulator; only a preloaded one can answer. Prints "ino=N fmt=RESULT:FORMAT". */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/quota.h>
#include <sys/stat.h>

static long long g_ino = -1;
static int g_fmt_result = -2;
static uint32_t g_fmt;

__attribute__((constructor)) static void before_main(void) {
    const char *path = getenv("KSIM_PROBE_PATH");
    const char *dev = getenv("KSIM_PROBE_DEV");
    struct stat st;
    if (path != NULL && stat(path, &st) == 0) g_ino = (long long)st.st_ino;
    /* The command word written out: QCMD shifts a signed int into its sign bit. */
    if (dev != NULL) g_fmt_result = quotactl((int)0x80000400u, dev, 0, (caddr_t)&g_fmt);
}

int main(void) {
    printf("ino=%lld fmt=%d:%u\n", g_ino, g_fmt_result, g_fmt);
    return 0;
}
