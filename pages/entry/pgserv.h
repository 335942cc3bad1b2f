#pragma once
#include "core/local/shared.h"
#include "platform/page.h"

namespace vorn {

// The "Servidor" page.
class pgserv : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsapi_php *api_vorn = nullptr;
    bool initialized = false;

    void initialize();
    void Page_Created(QWidget *root) override;
};

} // namespace vorn
