/*
 * Shows the conditions of service page. Page_Created loads the form, applies the standard header,
 * lets servcondi style the form and points the infocondi web view at the server's conditions
 * address. The support button runs servcondi's contact flow, and btn2 asks the page manager to
 * close the page.
 */
#include "pages/entry/pgcondi.h"

#include "core/net/clsapi_php.h"
#include "pages/entry/servcondi.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/clsvari.h"

namespace vorn {

void pgcondi::initialize()
{
    vari = shared().vari;
    initialized = true;
}

void pgcondi::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::load(QStringLiteral("Form_Config_Condi"), rootView, this);
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Condiciones del servicio"));
    if (!form)
        return;
    servcondi::dressConditionsForm(form);
    infocondi = form->findChild<WebView *>(QStringLiteral("infocondi"));
    if (infocondi && shared().api_vorn)
        infocondi->loadUrl(shared().api_vorn->geturl_codi());
}

void pgcondi::btnCWpp_Click()
{
    supportFlow();
}

QCoro::Task<void> pgcondi::supportFlow()
{
    co_await servcondi::contactSupport(vari);
}

void pgcondi::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

} // namespace vorn
