#include "pages/menu/pgbatallarutas.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgbatallarutas::initialize()
{
    vari = shared().vari;
    initialized = true;
}

void pgbatallarutas::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Batalla de rutas"));
}

} // namespace vorn
