#include "OrvaniTest.h"

// The build's sanitizer time factor is defined for this file alone (tests/CMakeLists.txt).
int OrvaniTest::timeFactor()
{
    return ORVANI_SANITIZER_TIME_FACTOR;
}
