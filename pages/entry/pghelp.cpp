#include "pages/entry/pghelp.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pghelp::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    initialized = true;
}

void pghelp::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Ayuda Tutoriales"));
}

} // namespace vorn
