#include "pages/reports/pgrsmios.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgrsmios::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgrsmios::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Resumen General"));
}

} // namespace vorn
