#include "pages/reports/pgrsg_caja.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgrsg_caja::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgrsg_caja::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Caja"));
}

} // namespace vorn
