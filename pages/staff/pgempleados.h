#pragma once
#include "core/local/shared.h"
#include "platform/page.h"

namespace vorn {

// The "Empleados" page. It shows its title until its content is built.
class pgempleados : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsaccesos *accesos = nullptr;
    bool initialized = false;

    void initialize();
    void Page_Created(QWidget *root) override;
};

} // namespace vorn
