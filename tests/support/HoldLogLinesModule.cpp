// Where the tests' build put the module that holds the test server's log lines. The path is a
// definition of this one file only, so that the shared precompiled header stays usable by the
// rest of the test support; a benchmark that shares the server goes without the module.
#include "WebdavTestServer.h"

const char* WebdavTestServer::holdLogLinesModule()
{
#ifdef ORVANI_HOLD_LOG_LINES_MODULE
    return ORVANI_HOLD_LOG_LINES_MODULE;
#else
    return "";
#endif
}
