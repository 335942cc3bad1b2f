#pragma once
#include "core/local/shared.h"
#include "platform/page.h"

namespace vorn {

// The "Columnas del reporte" page. It shows its title until its content is built.
class pgrsg_colum : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;

    void initialize();
    void Page_Created(QWidget *root) override;
};

} // namespace vorn
