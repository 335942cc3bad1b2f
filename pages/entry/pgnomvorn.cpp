#include "pages/entry/pgnomvorn.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgnomvorn::initialize()
{
    vari = shared().vari;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgnomvorn::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Nuevo nombre"));
}

} // namespace vorn
