// The server and conditions tabs of the main page.
#include "pages/entry/mainpage.h"

#include "pages/entry/servcondi.h"
#include "platform/async.h"
#include "platform/views.h"
#include "platform/webview.h"

#include <QGraphicsOpacityEffect>

namespace vorn {

namespace {

// Fades the content panel in from transparent.
void fadeIn(QWidget *panel, int ms)
{
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect()))
        effect->setOpacity(0.0);
    anim::fade(panel, true, ms);
}

} // namespace

void mainpage::footerMenu_Tab4Click()
{
    // Not awaited, like the other tab handlers; the load's ticket decides whether it finishes.
    loadServerTab();
}

void mainpage::footerMenu_Tab5Click()
{
    loadConditionsTab();
}

void mainpage::btn1_Click()
{
    testAndStoreFlow();
}

void mainpage::btnCWpp_Click()
{
    supportFlow();
}

servcondi::ServerPlace mainpage::serverPlace()
{
    servcondi::ServerPlace place;
    place.vari = &vari;
    place.progressbar = &progressbar;
    place.api = &api_vorn;
    // The overlay of the shared flows is placed on the page's root view.
    place.overlayParent = Page::root();
    // Empty from the start of each server or conditions tab load until the server form has been
    // bound.
    place.txurl = m_servUrl;
    return place;
}

QCoro::Task<void> mainpage::Conec()
{
    co_await servcondi::testStored(serverPlace());
}

QCoro::Task<void> mainpage::testAndStoreFlow()
{
    // The button's click is posted: a second tap comes before the overlay.
    const FlowGuard flow = m_serverTest.tryStart();
    // The guard lives until testAndStore finishes, so taps during the test start nothing.
    if (!flow)
        co_return;
    co_await servcondi::testAndStore(serverPlace());
}

QCoro::Task<void> mainpage::supportFlow()
{
    co_await servcondi::contactSupport(&vari);
}

QCoro::Task<void> mainpage::loadServerTab()
{
    QPointer<mainpage> self(this);
    // Cleared before the panel empties, so a running server flow does not reach into the old form.
    m_servUrl = nullptr;
    const bool current = co_await beginTabLoad(m_tabLoads.next());
    if (!self || !current)
        co_return;
    QPointer<QWidget> panel(sombra);

    QWidget *form = Layouts::loadAndBind(panel.data(), QStringLiteral("Form_AIni_Serv"), this, serverViews());
    // The panel fades in even when the layout failed to load, and then shows empty.
    fadeIn(panel, 1000);
    if (!form)
        co_return;
    servcondi::dressServerForm(form);
    m_servUrl = txurl;
    // The field starts with the stored server address, which the Conec test below then checks
    // without being awaited.
    if (txurl)
        txurl->setText(api_vorn.getservidor());
    // The stored address is tested while the form is already usable.
    Conec();
}

QCoro::Task<void> mainpage::loadConditionsTab()
{
    QPointer<mainpage> self(this);
    m_servUrl = nullptr;
    const bool current = co_await beginTabLoad(m_tabLoads.next());
    if (!self || !current)
        co_return;
    QPointer<QWidget> panel(sombra);

    QWidget *form = Layouts::loadAndBind(panel.data(), QStringLiteral("Form_Config_Condi"), this, conditionsViews());
    fadeIn(panel, 1000);
    if (!form)
        co_return;
    servcondi::dressConditionsForm(form);
    if (infocondi)
        infocondi->loadUrl(api_vorn.geturl_codi());
    if (btn2)
        btn2->setVisible(false);
}

} // namespace vorn
