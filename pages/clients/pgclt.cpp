#include "pages/clients/pgclt.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgclt::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgclt::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Clientes"));
}

} // namespace vorn
