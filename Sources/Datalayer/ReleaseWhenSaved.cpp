#include "ReleaseWhenSaved.h"

namespace {
// How deep this thread's scopes are.
thread_local int t_scopes = 0;
} // namespace

ReleaseWhenSaved::ReleaseWhenSaved()
{
    ++t_scopes;
}

ReleaseWhenSaved::~ReleaseWhenSaved()
{
    --t_scopes;
}

bool ReleaseWhenSaved::isActive()
{
    return t_scopes > 0;
}
