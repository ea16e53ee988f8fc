/* Built with the web server's C sources and their settings: the build fails
   where their time_t, and with it every date and file time they handle,
   would be 32 bits. */
#include <time.h>

_Static_assert(sizeof(time_t) == 8, "the web server's time is 64 bits");
