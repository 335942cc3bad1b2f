#pragma once
#include "core/local/shared.h"
#include "platform/page.h"

#include <QPointer>
#include <QCoro/QCoroTask>

namespace vorn {

class WebView;

// The "Condiciones del servicio" page: the server's conditions of service
// and the support contact.
class pgcondi : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    bool initialized = false;

    QPointer<WebView> infocondi;

    void initialize();
    void Page_Created(QWidget *root) override;

public Q_SLOTS:
    void btnCWpp_Click();
    void btn2_Click();

private:
    QCoro::Task<void> supportFlow();
};

} // namespace vorn
