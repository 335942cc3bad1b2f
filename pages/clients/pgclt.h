#pragma once
#include "core/local/shared.h"
#include "platform/page.h"

namespace vorn {

// The "Clientes" page. It shows its title until its content is built.
class pgclt : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    RouteTable *rutas = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;

    void initialize();
    void Page_Created(QWidget *root) override;
};

} // namespace vorn
