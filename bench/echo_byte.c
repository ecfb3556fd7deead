/* The floor of a key's way to the screen: a program that takes its
   terminal raw, says "ready", and then writes back each byte it reads, one
   read and one write a key, until it reads a q.  bench/run times a byte's
   echo on the same kind of pseudo-terminal as setup's keys. */
#include <termios.h>
#include <unistd.h>

int main(void)
{
    struct termios old, raw;
    char c;
    if (tcgetattr(0, &old) != 0) return 1;
    raw = old;
    cfmakeraw(&raw);
    if (tcsetattr(0, TCSANOW, &raw) != 0) return 1;
    if (write(1, "ready", 5) != 5) return 1;
    while (read(0, &c, 1) == 1) {
        if (write(1, &c, 1) != 1) break;
        if (c == 'q') break;
    }
    tcsetattr(0, TCSANOW, &old);
    return 0;
}
