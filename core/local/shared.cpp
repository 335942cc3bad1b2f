/*
 * Holds the Shared set in force; setShared(nullptr) restores the empty default set.
 */
#include "core/local/shared.h"

namespace vorn {

static Shared g_default;
static Shared *g_current = &g_default;

Shared &shared()
{
    return *g_current;
}

void setShared(Shared *s)
{
    g_current = s ? s : &g_default;
}

} // namespace vorn
