#pragma once
#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "pages/menu/clsrutas.h"
#include "platform/page.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QPixmap>

namespace vorn {

// The first page of the application and the owner of everything the pages
// share: the version constants and the shared service instances.
class mainpage : public Page
{
    Q_OBJECT
public:
    explicit mainpage(QObject *parent = nullptr);
    ~mainpage() override;

    static mainpage *instance();

    const int vorn_version = 4;
    const int vorn_pack = 1;

    clsvari vari;
    clsprogressbar progressbar;
    clsaccesos accesos;
    clsapi_php api_vorn;
    clsrutas rutas;
    QPixmap logo_png;

    void Initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

private:
    Shared m_shared;
    QWidget *m_root = nullptr;
};

} // namespace vorn
