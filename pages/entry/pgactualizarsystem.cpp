#include "pages/entry/pgactualizarsystem.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgactualizarsystem::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    initialized = true;
}

void pgactualizarsystem::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Actualizar Sistema"));
}

} // namespace vorn
