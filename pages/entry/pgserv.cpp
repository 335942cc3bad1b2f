/*
 * Serves the "Servidor" page: on creation it binds Form_AIni_Serv, captions the buttons and shows
 * the stored server address, and each time the page is shown it probes that address. The test
 * button and the preset option both run servcondi's test-and-store on the field's text. Each call
 * packs the page's services and views into a fresh ServerPlace, so a flow that is still waiting
 * finds out when any of them has gone away.
 */
#include "pages/entry/pgserv.h"

#include "core/net/clsapi_php.h"
#include "pages/entry/servcondi.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"
#include "vorn_settings.h"

#include <QLabel>

namespace vorn {

void pgserv::initialize()
{
    // The services come from the shared registry; Page_Created and the flows check each one, so a
    // missing service skips its step rather than stopping the page.
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    initialized = true;
}

const QList<Layouts::View<pgserv>> &pgserv::formViews()
{
    static const QList<Layouts::View<pgserv>> views = {
        Layouts::view("txurl", &pgserv::txurl), Layouts::view("lb1", &pgserv::lb1),
        Layouts::view("btn1", &pgserv::btn1),   Layouts::view("btn2", &pgserv::btn2),
        Layouts::view("op1", &pgserv::op1),     Layouts::view("op2", &pgserv::op2),
    };
    return views;
}

void pgserv::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_AIni_Serv"), this, formViews());
    // Runs before the form check, so the page gets its standard setup and title even when the
    // layout could not be loaded.
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Servidor"));
    if (!form)
        return;
    servcondi::dressServerForm(form);
    if (btn2)
        btn2->setVisible(true);
    // With no client the field and label show an empty address.
    const QString address = api_vorn ? api_vorn->getservidor() : QString();
    if (txurl)
        txurl->setText(address);
    if (lb1)
        lb1->setText(servcondi::currentServerText(address));
    if (op1)
        connect(op1, &RadioButton::checkedByUser, this, &pgserv::op1_checked);
    if (op2)
        connect(op2, &RadioButton::checkedByUser, this, &pgserv::op2_checked);
}

void pgserv::Page_Appear()
{
    Conec();
}

servcondi::ServerPlace pgserv::serverPlace()
{
    servcondi::ServerPlace place;
    place.vari = vari;
    place.progressbar = progressbar;
    place.api = api_vorn;
    place.overlayParent = root();
    place.txurl = txurl;
    return place;
}

QCoro::Task<void> pgserv::Conec()
{
    servcondi::ServerPlace place = serverPlace();
    // Each probe takes a new ticket, so an earlier probe still waiting for its answer is
    // superseded and shows nothing of its outcome.
    place.ticket = m_probes.next();
    co_await servcondi::testStored(place);
}

QCoro::Task<void> pgserv::testAndStoreFlow()
{
    // The button's click is posted: a second tap comes before the overlay.
    const FlowGuard flow = m_serverTest.tryStart();
    if (!flow)
        co_return;
    co_await servcondi::testAndStore(serverPlace());
}

void pgserv::btn1_Click()
{
    // The returned task is dropped; the flow runs on by itself, and its guard turns away a second
    // tap while it runs.
    testAndStoreFlow();
}

void pgserv::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgserv::op1_checked()
{
    if (!txurl)
        return;
    // The preset address cannot be edited; the field stays disabled until the other option is
    // chosen.
    txurl->setEnabled(false);
    txurl->setText(QString::fromUtf8(settings::PresetServerUrl));
    // Choosing the preset tests and stores it at once, through the same guarded flow as the
    // button.
    btn1_Click();
}

void pgserv::op2_checked()
{
    if (txurl)
        txurl->setEnabled(true);
}

} // namespace vorn
