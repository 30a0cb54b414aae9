/* A library that says it was loaded: its constructor appends a line to the
 * file that ORVA_TEST_PRELOAD_MARK names. The sandbox tests name it where a
 * sandbox could once name libraries to preload, and see whether anything
 * loaded it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMark(void) {
    const char *path = getenv("ORVA_TEST_PRELOAD_MARK");
    if (path == NULL || *path == '\0') return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, "loaded\n", 7) != 7) {
        /* nothing to do: the mark is the file's existence */
    }
    close(fd);
}
