#include "pages/movements/pgmovidiario.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgmovidiario::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
    api_vorn = shared().api_vorn;
    progressbar = shared().progressbar;
    accesos = shared().accesos;
    initialized = true;
}

void pgmovidiario::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Movimientos Diarios"));
}

} // namespace vorn
