#include "Startup.h"

// The edition this program is: the configured one, or the one its target names (a second
// program of another edition links the same libraries).
#ifndef ORVANI_PROGRAM_EDITION
#define ORVANI_PROGRAM_EDITION ORVANI_BUILD_EDITION
#endif

int main(int argc, char* argv[])
{
    return Startup::run(argc, argv, ORVANI_PROGRAM_EDITION);
}
