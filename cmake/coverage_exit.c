/* Coverage builds only: programs that leave through _Exit (test binaries whose threads still run, the
 * daemon's fatal paths) skip gcov's write at exit, so their counts are written first. Linked with
 * -Wl,--wrap=_Exit. */
#include <stdlib.h>

void __gcov_dump(void);
void __real__Exit(int status) __attribute__((noreturn));
void __wrap__Exit(int status) __attribute__((noreturn));

void __wrap__Exit(int status)
{
    __gcov_dump();
    __real__Exit(status);
}
