#include "pages/entry/pgserv.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgserv::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    initialized = true;
}

void pgserv::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Servidor"));
}

} // namespace vorn
