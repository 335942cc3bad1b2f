/*
 * Registers the bundled resource files once; the function-local static makes every later call do
 * nothing.
 */
#include "core/util/resources.h"

#include <QtGlobal>
#include <QDir>

static void initAll()
{
    Q_INIT_RESOURCE(assets);
    Q_INIT_RESOURCE(layouts);
}

namespace vorn {
void initResources()
{
    static const bool done = (initAll(), true);
    Q_UNUSED(done);
}
} // namespace vorn
