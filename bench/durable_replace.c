/* The floor of nodefix: the durable calls that a safe replacement of
   alias.cfg needs, and nothing else.  Reads alias.cfg, writes it with line
   2 replaced by the argument into a temporary file beside it, syncs that
   file, renames it over alias.cfg and syncs the directory, so that the
   rename itself is on disk.  No lock, no owner, mode or attributes kept,
   no messages: what nodefix does beyond this is its own cost. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fail(const char* what)
{
    perror(what);
    return 1;
}

int main(int argc, char** argv)
{
    static char old[65536], out[65536 + 256];
    char temp[] = "./.alias.cfg.XXXXXX";
    if (argc != 2 || strlen(argv[1]) > 200) return 2;
    int fd = open("alias.cfg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("alias.cfg");
    ssize_t n = read(fd, old, sizeof old);
    close(fd);
    if (n < 0) return fail("read");
    /* Line 1 as it is, the new line 2, then line 3 on. */
    char* end1 = memchr(old, '\n', (size_t)n);
    char* end2 = end1 ? memchr(end1 + 1, '\n', (size_t)(old + n - end1 - 1)) : NULL;
    if (!end2) return 1;
    size_t head = (size_t)(end1 + 1 - old), tail = (size_t)(old + n - end2 - 1);
    size_t len = 0;
    memcpy(out, old, head);
    len += head;
    len += (size_t)sprintf(out + len, "%s\r\n", argv[1]);
    memcpy(out + len, end2 + 1, tail);
    len += tail;

    int t = mkstemp(temp);
    if (t < 0) return fail("mkstemp");
    if (write(t, out, len) != (ssize_t)len || fsync(t) != 0 || close(t) != 0) {
        unlink(temp);
        return fail("write");
    }
    if (rename(temp, "alias.cfg") != 0) {
        unlink(temp);
        return fail("rename");
    }
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) return fail("fsync of the directory");
    close(dir);
    return 0;
}
