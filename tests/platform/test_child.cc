// The child program of the exec helper tests. Its first argument says what to
// do:
//   record ...        write argv[0] and every argument, each ended by a NUL
//                     byte, to the file named by ORVA_TEST_OUT; exit 0
//   print N lines...  print each line to standard output, then exit N
//   fds               print the numbers of its open descriptors above 2
//   exit N            exit N
//   kill              end by SIGKILL
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc < 2) return 100;
    const char *mode = argv[1];
    if (strcmp(mode, "record") == 0) {
        const char *out = getenv("ORVA_TEST_OUT");
        if (out == nullptr) return 101;
        FILE *fp = fopen(out, "w");
        if (fp == nullptr) return 102;
        for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, fp);
        return fclose(fp) == 0 ? 0 : 103;
    }
    if (strcmp(mode, "print") == 0 && argc >= 3) {
        for (int i = 3; i < argc; ++i) printf("%s\n", argv[i]);
        return atoi(argv[2]);
    }
    if (strcmp(mode, "fds") == 0) {
        DIR *dir = opendir("/proc/self/fd");
        if (dir == nullptr) return 104;
        struct dirent *e;
        while ((e = readdir(dir)) != nullptr) {
            if (e->d_name[0] == '.') continue;
            int fd = atoi(e->d_name);
            if (fd > 2 && fd != dirfd(dir)) printf("%d\n", fd);
        }
        closedir(dir);
        return 0;
    }
    if (strcmp(mode, "exit") == 0 && argc >= 3) return atoi(argv[2]);
    if (strcmp(mode, "kill") == 0) raise(SIGKILL);
    return 105;
}
