// Linked into every executable of the AddressSanitizer build, and only there.
//
// The leak check runs when the process ends, after Qt has unloaded its plugins and Mesa its
// drivers (dlclose). Memory such a library kept for the life of the process is then reported
// with its allocation stack in "<unknown module>": nothing names the library, so neither a
// suppression nor a reader can tell a platform leak from one of ours. This dlclose in front of
// glibc's leaves every library mapped until the process ends, so each frame keeps its library's
// name. Nothing else changes: a library that is never unloaded runs its own clean-up at exit.

#include <dlfcn.h>

extern "C" int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
