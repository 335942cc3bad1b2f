#include "pages/menu/pgmenu.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgmenu::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    initialized = true;
}

void pgmenu::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Menú principal"));
}

} // namespace vorn
