/* The durable work of one default run of the program, done by a small C
 * program the plain way, file by file: for the script (as many bytes as the
 * program's) and the 52-byte sample message, a new file beside the name,
 * written, flushed, renamed over the name, the folder flushed; then one line
 * appended to the log. What the program's time is measured against.
 *   durable_reference SCRIPT-BYTES */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0) return -1;
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

static int replace_durably(const char *name, const char *text, size_t size)
{
    char temporary[256];
    snprintf(temporary, sizeof temporary, ".%s.%ld.tmp", name, (long)getpid());
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (write_all(fd, text, size) != 0 || fsync(fd) != 0) {
        close(fd);
        unlink(temporary);
        return -1;
    }
    if (close(fd) != 0 || rename(temporary, name) != 0) {
        unlink(temporary);
        return -1;
    }
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    fsync(folder);
    close(folder);
    return 0;
}

int main(int argc, char **argv)
{
    size_t size = argc > 1 ? (size_t)strtoul(argv[1], NULL, 10) : 16939;
    char *script = malloc(size);
    if (script == NULL) return 1;
    for (size_t i = 0; i < size; ++i) script[i] = (i % 64 == 63) ? '\n' : 'x';
    static const char sample[] = "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]";
    static const char line[] = "10:00:00.000 LogRec.Trace=900 SendPageViaKAVIIMS.js created\r\n";
    int failed = replace_durably("SendPageViaKAVIIMS.js", script, size) != 0 ||
                 replace_durably("PagerMessage.json", sample, sizeof sample - 1) != 0;
    int log = open("D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt",
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (log >= 0) {
        failed |= write_all(log, line, sizeof line - 1) != 0;
        close(log);
    }
    free(script);
    puts(failed ? " Failed!" : " Done!");
    return 0;
}
