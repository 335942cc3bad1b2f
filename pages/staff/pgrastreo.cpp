#include "pages/staff/pgrastreo.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgrastreo::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    initialized = true;
}

void pgrastreo::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Rastreo"));
}

} // namespace vorn
