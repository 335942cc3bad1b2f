#include "pages/entry/pgcondi.h"

#include "ui/common/pageshell.h"

namespace vorn {

void pgcondi::initialize()
{
    vari = shared().vari;
    initialized = true;
}

void pgcondi::Page_Created(QWidget *root)
{
    buildTitleOnlyPage(this, root, QStringLiteral("Condiciones del servicio"));
}

} // namespace vorn
