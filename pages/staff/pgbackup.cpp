#include "pages/staff/pgbackup.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgbackup::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgbackup::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Copias de Seguridad"));
}

} // namespace vorn
