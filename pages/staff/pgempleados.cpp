#include "pages/staff/pgempleados.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgempleados::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    progressbar = shared().progressbar;
    accesos = shared().accesos;
    initialized = true;
}

void pgempleados::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Empleados"));
}

} // namespace vorn
