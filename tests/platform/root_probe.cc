// A program that reports how the platform root reaches it: whether the kernel
// started it in secure mode (set-user-id or set-group-id, AT_SECURE), and
// whether the stand-in finds the file /root-probe-marker, which exists only
// under the test's platform root. Prints "secure=<0|1> found=<0|1>".
#include <stdio.h>
#include <sys/auxv.h>

#include "orvacore.h"

int main() {
    printf("secure=%lu found=%d\n", getauxval(AT_SECURE) != 0 ? 1UL : 0UL,
           OLIBCFileExist("/root-probe-marker") != 0 ? 1 : 0);
    return 0;
}
