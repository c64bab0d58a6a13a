/* The executable of fixture application bundles: runs until a signal ends
   it, whatever its arguments. */
#include <unistd.h>

int main(void)
{
    for (;;)
        pause();
}
