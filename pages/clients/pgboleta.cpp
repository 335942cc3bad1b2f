#include "pages/clients/pgboleta.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgboleta::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgboleta::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Boleta Ganador"));
}

} // namespace vorn
