#include "pages/reports/pgrsg_colum.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgrsg_colum::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgrsg_colum::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Columnas del reporte"));
}

} // namespace vorn
