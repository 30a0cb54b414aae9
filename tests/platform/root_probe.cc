// A program that reports how the platform root reaches it: whether the kernel
// started it in secure mode (set-user-id or set-group-id, AT_SECURE), whether
// the stand-in finds the file /root-probe-marker, which exists only under the
// test's platform root, whether it runs the program /sbin/root-probe-tool,
// which also exists only there, and whether it finds "/" at all (which any
// root that is taken holds). Prints "secure=<0|1> found=<0|1> ran=<0|1>
// any=<0|1>". The stand-in's log lines go to standard error as well.
#include <stdio.h>
#include <sys/auxv.h>
#include <syslog.h>

#include "orvacore.h"

int main() {
    openlog("root-probe", LOG_PERROR, LOG_USER);
    const int found = OLIBCFileExist("/root-probe-marker") != 0 ? 1 : 0;
    const int ran =
        OLIBCExecl("/sbin/root-probe-tool", 0, static_cast<char *>(nullptr)) == 0 ? 1 : 0;
    const int any = OLIBCFileExist("/") != 0 ? 1 : 0;
    printf("secure=%lu found=%d ran=%d any=%d\n", getauxval(AT_SECURE) != 0 ? 1UL : 0UL, found,
           ran, any);
    return 0;
}
