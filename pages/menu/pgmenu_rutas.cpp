#include "pgmenu.h"

namespace vorn {

QCoro::Task<void> pgmenu::routesTab()
{
    co_await emptyTab(QStringLiteral("Rutas"));
}

} // namespace vorn
