/*
 * The application's entry page: it holds the shared services as members, publishes their addresses
 * in m_shared through setShared so that other pages reach them with shared(), and creates every
 * sub-page object as its child. Most pages are initialised and registered with the page manager
 * only when their start function is first called. With a live session, each appearance builds a
 * new menu, and a logout rebinds the login form and clears the password.
 */
#include "pages/entry/mainpage.h"

#include "core/util/fechas.h"
#include "core/util/resources.h"
#include "pages/clients/pgboleta.h"
#include "pages/clients/pgcltinfo.h"
#include "pages/clients/pgclt.h"
#include "pages/entry/pgactualizarsystem.h"
#include "pages/entry/pgcondi.h"
#include "pages/entry/pghelp.h"
#include "pages/entry/pgnomvorn.h"
#include "pages/entry/pgserv.h"
#include "pages/menu/pgbatallarutas.h"
#include "pages/menu/pgmenu.h"
#include "pages/movements/pgmovidiario.h"
#include "pages/reports/pgrsg_caja.h"
#include "pages/reports/pgrsg_colum.h"
#include "pages/reports/pgrsmios.h"
#include "pages/staff/pgbackup.h"
#include "pages/staff/pgempleados.h"
#include "pages/staff/pgrastreo.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "ui/common/viewregistry.h"

namespace vorn {

mainpage::mainpage(QObject *parent) : Page(parent)
{
    registerAllViews();
    m_shared.vorn_version = vorn_version;
    m_shared.vorn_pack = vorn_pack;
    m_shared.vari = &vari;
    m_shared.progressbar = &progressbar;
    m_shared.accesos = &accesos;
    m_shared.api_vorn = &api_vorn;
    m_shared.rutas = &rutas;
    // The hooks set below, startBatallaRutas and startCltInfo, let other pages open these pages
    // through shared() alone.
    setShared(&m_shared);

    rsmios = new pgrsmios(this);
    batallarutas = new pgbatallarutas(this);
    condi = new pgcondi(this);
    pserv = new pgserv(this);
    help = new pghelp(this);
    pclt = new pgclt(this);
    movidiario = new pgmovidiario(this);
    backup = new pgbackup(this);
    boletas = new pgboleta(this);
    nomvorn = new pgnomvorn(this);
    prastreo = new pgrastreo(this);
    empleados = new pgempleados(this);
    rsg_colum = new pgrsg_colum(this);
    rsg_caja = new pgrsg_caja(this);
    actualizarsystem = new pgactualizarsystem(this);
    connect(&accesos, &clsaccesos::sessionChanged, this, &mainpage::accesos_SessionChanged);
    // Pages that keep a user's choices forget them when the user changes.
    connect(&accesos, &clsaccesos::sessionChanged, batallarutas, &pgbatallarutas::forgetSession);
    m_shared.batallarutas = batallarutas;
    m_shared.startBatallaRutas = [this]() { return startBatallaRutas(); };
    cltinfo = new pgcltinfo(this);
    m_shared.startCltInfo = [this](Map credit) { return startCltInfo(credit); };
}

mainpage::~mainpage()
{
    // The shared pointer is cleared only when it still points at this page's m_shared, so a
    // registration made later is not undone.
    if (&shared() == &m_shared)
        setShared(nullptr);
}

mainpage *mainpage::instance()
{
    // Nothing when there is no page manager or its main page is not a mainpage.
    auto *pm = PageManager::instance();
    return pm ? qobject_cast<mainpage *>(pm->mainPage()) : nullptr;
}

void mainpage::Initialize()
{
    if (auto *pm = PageManager::instance())
        pm->setLogEvents(true);
    // The date pattern is set before the services are initialised.
    fechas::setDatePattern(QStringLiteral("yyyy-MM-dd"));
    vari.initialize();
    progressbar.initialize();
    accesos.initialize();
    api_vorn.initialize();
    rutas.initialize();
    logo_png = QPixmap(QStringLiteral(":/assets/logo.png"));
}

void mainpage::accesos_SessionChanged()
{
    // A login in progress changes nothing here; only a session that has ended resets the login
    // form.
    if (accesos.getstate())
        return;
    // The form may have been replaced by another tab's meanwhile.
    bindFormViews();
    if (txpass)
        txpass->clear();
}

void mainpage::Page_Appear()
{
    // With a live session, the login form is skipped and a new menu opens.
    log::line(QStringLiteral("mainpage: Page_Appear ") + vari.getcolorazar());
    if (accesos.getstate())
        openMenu();
}

// ----------------------------------------------------------- start subs

// Initialises and registers a page object on its first use; the completion
// reaches the caller on a later turn of the event loop.
template <typename P>
static QCoro::Task<bool> startPage(P *page, QString id)
{
    // Initialises and registers the page only once; the result is true in every case, also for a
    // null page.
    if (page && !page->initialized) {
        page->initialize();
        if (auto *pm = PageManager::instance())
            pm->AddPageAndCreate(id, page);
    }
    co_await async::yieldTurn();
    co_return true;
}

QCoro::Task<bool> mainpage::startRSMiOS() { return startPage(rsmios, QStringLiteral("RSMiOS")); }
QCoro::Task<bool> mainpage::startBatallaRutas() { return startPage(batallarutas, QStringLiteral("BatallaRutas")); }
QCoro::Task<bool> mainpage::startCondi() { return startPage(condi, QStringLiteral("Condi")); }
QCoro::Task<bool> mainpage::startpServ() { return startPage(pserv, QStringLiteral("pServ")); }
QCoro::Task<bool> mainpage::startHelp() { return startPage(help, QStringLiteral("Help")); }
QCoro::Task<bool> mainpage::starpClt() { return startPage(pclt, QStringLiteral("pClt")); }
QCoro::Task<bool> mainpage::starpMovimientoDiario() { return startPage(movidiario, QStringLiteral("MoviDiario")); }
QCoro::Task<bool> mainpage::startBackup() { return startPage(backup, QStringLiteral("Backup")); }
QCoro::Task<bool> mainpage::startBoletas() { return startPage(boletas, QStringLiteral("Boletas")); }
QCoro::Task<bool> mainpage::startNomVorn() { return startPage(nomvorn, QStringLiteral("NomVorn")); }
QCoro::Task<bool> mainpage::startRastreo() { return startPage(prastreo, QStringLiteral("pRastreo")); }
QCoro::Task<bool> mainpage::startEmpleados() { return startPage(empleados, QStringLiteral("Empleados")); }
QCoro::Task<bool> mainpage::startPColum() { return startPage(rsg_colum, QStringLiteral("RSG_Colum")); }
QCoro::Task<bool> mainpage::startPCaja() { return startPage(rsg_caja, QStringLiteral("RSG_Caja")); }
// Unlike the others, this goes through pgcltinfo::start, which also shows the page and opens the
// given credit.
QCoro::Task<bool> mainpage::startCltInfo(Map credit) { return pgcltinfo::start(cltinfo, credit); }

void mainpage::openActualizarSystem()
{
    auto *pm = PageManager::instance();
    if (!pm)
        return;
    // The same one-time registration as startPage, after which the page is shown at once.
    if (!actualizarsystem->initialized) {
        actualizarsystem->initialize();
        pm->AddPageAndCreate(QStringLiteral("ActualizarSystem"), actualizarsystem);
    }
    pm->ShowPage(QStringLiteral("ActualizarSystem"));
}

// ------------------------------------------------------------ menu page

void mainpage::openMenu()
{
    auto *pm = PageManager::instance();
    if (!pm)
        return;
    // Owned by the main page, so that it goes with it also when the
    // application quits while the menu shows.
    auto *menu = new pgmenu(this);
    menu->initialize();
    pm->ReplacePageAndCreate(QStringLiteral("pgMenu"), menu);
    m_menu = menu;
    pm->ShowPageAndRemovePreviousPages(QStringLiteral("pgMenu"));
}

void mainpage::returnFromLogout()
{
    auto *pm = PageManager::instance();
    if (!pm)
        return;
    // The main page is shown before the menu page is removed.
    pm->ShowPageAndRemovePreviousPages(QStringLiteral("MainPage"));
    pm->RemovePage(QStringLiteral("pgMenu"));
}

} // namespace vorn
