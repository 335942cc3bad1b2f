#include "pgmenu.h"

namespace vorn {

QCoro::Task<void> pgmenu::usersTab()
{
    co_await emptyTab(QStringLiteral("Usuarios"));
}

} // namespace vorn
