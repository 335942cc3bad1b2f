/*
 * Runs the main menu page: a shell form holding a tab bar and a content panel, sombra, that each
 * tab refills. Every tab handler starts a coroutine that first awaits tabSwitch. tabSwitch takes a
 * new ticket, empties the panel, yields one turn and reports whether it is still the newest
 * switch; the handler then binds that layout's views, fills the panel and sets the title. The
 * settings tab lists fixed module rows and the modules tab lists rows downloaded through
 * clsaccesos; each row's button carries its Map, and openModule looks up cod_mnu to find a
 * mainpage starter and a page name. The account tab renders session data as HTML, and logout asks,
 * closes the session and returns through mainpage. After every await, a coroutine checks its
 * QPointer to the page, and often its ticket, before touching members.
 */
#include "pages/menu/pgmenu.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "pages/menu/clsusuarios.h"
#include "pages/entry/mainpage.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>

#include <exception>

namespace vorn {

// The user service is created only on the first call; a repeated initialize keeps the existing one
// and only refreshes the cached pointers.
void pgmenu::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    if (!usuarios) {
        usuarios = new clsusuarios(this);
        usuarios->initialize();
    }
    initialized = true;
}

// Each list is built once and shared by every pgmenu object; it pairs a view's object name with
// the member that receives it.
const QList<Layouts::View<pgmenu>> &pgmenu::shellViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("footermenu", &pgmenu::footerMenu),
        Layouts::view("sombra", &pgmenu::sombra),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::accountViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("infocuentavorn", &pgmenu::infocuentavorn),
        Layouts::view("btnclosesesion", &pgmenu::btnclosesesion),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::moduleListViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("listmas", &pgmenu::listmas),
    };
    return views;
}

void pgmenu::Page_Created(QWidget *rootView)
{
    // Binding fills footerMenu and sombra; either one can stay null if the layout lacks that view,
    // which the next check catches.
    Layouts::loadAndBind(rootView, QStringLiteral("Form_Menu"), this, shellViews());
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Menú principal"));
    if (!footerMenu || !sombra) {
        log::line(QStringLiteral("pgmenu: the layout Form_Menu lacks its views"));
        return;
    }
    // The tabs are cleared first, so a second Page_Created does not add the five tabs twice.
    footerMenu->clearTabs();
    footerMenu->addTab(QStringLiteral("Cuenta Vorn"), 0xF1E6, 24);
    footerMenu->addTab(QStringLiteral("Ajustes"), 0xF0AD, 24);
    footerMenu->addTab(QStringLiteral("Rutas"), 0xF21C, 24);
    footerMenu->addTab(QStringLiteral("Usuarios"), 0xF0C0, 24);
    footerMenu->addTab(QStringLiteral("Mas"), 0xF0CA, 24);
    // Connects the bar to this page's slots under the name "footerMenu"; the five tab slots follow
    // the order in which the tabs were added.
    footerMenu->connectHandlers(this, QStringLiteral("footerMenu"));
    footerMenu->select(3, true);
}

// ------------------------------------------------------------- tab switch

QCoro::Task<bool> pgmenu::tabSwitch(QString layout)
{
    QPointer<pgmenu> self(this);
    // Each switch takes a new ticket and records it as the newest; modulesTab reads it back from
    // m_tabLoad.
    const Ticket load = m_tabLoads.next();
    m_tabLoad = load;
    if (!sombra)
        co_return false;
    // The old content is hidden and removed before the yield, so it never shows under the new tab.
    sombra->hide();
    anim::clearPanel(sombra);
    co_await async::yieldTurn();
    // Example: tapping Ajustes and then Mas within one turn gives the first switch a stale ticket,
    // so it returns false here and only the Mas layout is loaded.
    if (!self || !load.current() || !sombra)
        co_return false;
    // An empty name, as emptyTab passes, leaves the panel blank but still fades it in.
    if (!layout.isEmpty())
        Layouts::load(layout, sombra, this);
    // From transparent, also when an earlier fade left the effect opaque.
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(sombra->graphicsEffect()))
        effect->setOpacity(0.0);
    anim::fade(sombra, true, 1000);
    co_return true;
}

// Each tab slot starts its coroutine without awaiting it; overlapping taps are settled by the tab
// tickets.
void pgmenu::footerMenu_Tab1Click()
{
    accountTab();
}

void pgmenu::footerMenu_Tab2Click()
{
    settingsTab();
}

void pgmenu::footerMenu_Tab3Click()
{
    routesTab();
}

void pgmenu::footerMenu_Tab4Click()
{
    usersTab();
}

void pgmenu::footerMenu_Tab5Click()
{
    modulesTab();
}

// Tabs whose content is not built yet: the switch steps and the title.
QCoro::Task<void> pgmenu::emptyTab(QString title)
{
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QString());
    if (!self || !current)
        co_return;
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, title);
}

// ------------------------------------------------------ module list tabs

namespace {

// Builds a row with the keys that itemsmasmenu and openModule read: title, info and cod_mnu.
Map modulo(const QString &cod, const QString &title, const QString &info)
{
    Map m;
    m.put(QStringLiteral("title"), title);
    m.put(QStringLiteral("info"), info);
    m.put(QStringLiteral("cod_mnu"), cod);
    return m;
}

// Used both to size the row's panel and as the height given to the list.
constexpr int kModuleRowHeight = 80;

} // namespace

// Each code here needs an entry in openModule's table, except UPSYSTEM, which is handled before
// the lookup; other codes fall through to the under-construction message.
QList<Map> pgmenu::settingsModules()
{
    return {
        modulo(QStringLiteral("BACKUP"), QStringLiteral("Copias de seguridad"),
               QStringLiteral("Almacena en este equipo, copias de seguridad de las rutas.")),
        modulo(QStringLiteral("UPSYSTEM"), QStringLiteral("Actualizar App"),
               QStringLiteral("Mantenga su sistema actualizado")),
        modulo(QStringLiteral("BATALLARTA"), QStringLiteral("Batalla de rutas"),
               QStringLiteral("Toma un valor y que gane el mejor")),
        modulo(QStringLiteral("SERV"), QStringLiteral("Servidor"), QStringLiteral("Cambiar dominio del servidor")),
        modulo(QStringLiteral("RASTREAR"), QStringLiteral("Rastrear Ruta"),
               QStringLiteral("Muestra en el mapa donde está el cobrador.")),
        modulo(QStringLiteral("AYU"), QStringLiteral("Ayuda"), QStringLiteral("Videos tutoriales, para aprender a usar")),
        modulo(QStringLiteral("CON"), QStringLiteral("Condiciones"), QStringLiteral("Normas del servicio")),
    };
}

// An unknown code gives 0, and itemsmasmenu then leaves the icon label's text unchanged.
char32_t pgmenu::moduleGlyph(const QString &cod)
{
    static const QHash<QString, char32_t> glyphs = {
        {QStringLiteral("CLT"), 0xF2BB},      {QStringLiteral("RSG"), 0xF080},    {QStringLiteral("MVD"), 0xF0B0},
        {QStringLiteral("BLT"), 0xF145},      {QStringLiteral("CON"), 0xF0E3},    {QStringLiteral("EMP"), 0xF2C1},
        {QStringLiteral("COF"), 0xF0AD},      {QStringLiteral("UPSYSTEM"), 0xF0E7},
        {QStringLiteral("BATALLARTA"), 0xF11E}, {QStringLiteral("RASTREAR"), 0xF041},
        {QStringLiteral("AYU"), 0xF16A},      {QStringLiteral("NEM"), 0xF044},    {QStringLiteral("SERV"), 0xF1C0},
        {QStringLiteral("BACKUP"), 0xF0C2},
    };
    return glyphs.value(cod, 0);
}

// Two codes get their own colour and every other code shares the last one.
quint32 pgmenu::moduleColor(const QString &cod)
{
    if (cod == QLatin1String("CON"))
        return 0xFFFFA500u;
    if (cod == QLatin1String("AYU"))
        return 0xFFFF0000u;
    return 0xFF32B4E5u;
}

void pgmenu::bindModuleList()
{
    if (!sombra)
        return;
    // Runs after tabSwitch has loaded "Form_mnu_mas" into sombra, so listmas is found among the
    // new widgets.
    Layouts::bind(sombra.data(), QStringLiteral("Form_mnu_mas"), this, moduleListViews());
    if (listmas) {
        listmas->setFrameShape(QFrame::NoFrame);
        listmas->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        listmas->clear();
    }
}

void pgmenu::addModuleRow(const Map &m)
{
    if (!listmas)
        return;
    // The width is read from the viewport when each row is added, so the rows fit the list as it
    // is shown.
    const int width = listmas->viewport()->width();
    listmas->add(itemsmasmenu(m, width, kModuleRowHeight), kModuleRowHeight, 0, m.text(QStringLiteral("title")));
}

QCoro::Task<void> pgmenu::settingsTab()
{
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QStringLiteral("Form_mnu_mas"));
    if (!self || !current)
        co_return;
    bindModuleList();
    for (const Map &m : settingsModules())
        addModuleRow(m);
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, QStringLiteral("Ajustes"));
}

QCoro::Task<void> pgmenu::modulesTab()
{
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QStringLiteral("Form_mnu_mas"));
    if (!self || !current)
        co_return;
    // A later tab switch supersedes this load: it ends without touching the
    // panel or the title.
    const Ticket load = m_tabLoad;
    bindModuleList();
    clsvari *v = vari ? vari : shared().vari;
    clsaccesos *accesos = shared().accesos;
    // Without the access service, the list stays bound but empty and the title is not changed.
    if (!accesos)
        co_return;
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
    const Map result = co_await accesos->dwMenu();
    // The download may outlast the page or a newer tab; in either case the panel is not filled.
    if (!self)
        co_return;
    if (!load.current())
        co_return;
    // When the server sets err, its msj text is shown and the list stays empty.
    if (values::toBool(result.get(QStringLiteral("err")))) {
        busy.release();
        if (v)
            co_await v->MsgboxError(result.text(QStringLiteral("msj")));
        co_return;
    }
    const QVariantList modules = result.list(QStringLiteral("dataResult"));
    if (listmas)
        listmas->clear();
    // Rows are added one per turn so that the interface stays responsive. Example: with 30 modules
    // and a tab switch while row 10 is being added, the loop stops after row 10 and leaves the
    // title alone.
    for (const QVariant &row : modules) {
        addModuleRow(values::toMap(row));
        co_await async::yieldTurn();
        if (!self || !load.current())
            co_return;
    }
    // The busy indicator is released before any message box is shown.
    busy.release();
    // An empty list still gets the title after the alert, as long as no newer tab has started.
    if (modules.isEmpty() && v) {
        co_await v->MsgboxAlert(QStringLiteral("No tienes accesos a estos módulos."));
        if (!self || !load.current())
            co_return;
    }
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, QStringLiteral("Mas Módulos"));
}

QWidget *pgmenu::itemsmasmenu(const Map &m, int width, int height)
{
    auto *panel = new QWidget();
    panel->resize(width, height);
    Layouts::load(QStringLiteral("Form_mnu_mas_items"), panel, this);
    const QString cod = m.text(QStringLiteral("cod_mnu"));
    if (auto *lbmas2 = panel->findChild<QLabel *>(QStringLiteral("lbmas2"))) {
        QFont f = lbmas2->font();
        f.setPointSize(14);
        lbmas2->setFont(f);
        lbmas2->setText(m.text(QStringLiteral("title")));
    }
    if (auto *lbmas3 = panel->findChild<QLabel *>(QStringLiteral("lbmas3"))) {
        QFont f = lbmas3->font();
        f.setPointSize(12);
        lbmas3->setFont(f);
        lbmas3->setText(m.text(QStringLiteral("info")));
    }
    if (auto *lbmas1 = panel->findChild<QLabel *>(QStringLiteral("lbmas1"))) {
        const QColor colour = QColor::fromRgba(moduleColor(cod));
        lbmas1->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexRgb)));
        // Code 0 means no glyph, so the label keeps the colour but not an icon.
        if (const char32_t glyph = moduleGlyph(cod)) {
            iconfont::load();
            lbmas1->setFont(iconfont::font(28));
            lbmas1->setText(iconfont::glyph(glyph));
        }
    }
    if (auto *btnmas = panel->findChild<QPushButton *>(QStringLiteral("btnmas"))) {
        btnmas->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        btnmas->setAccessibleName(m.text(QStringLiteral("title")));
        // The row's whole Map rides on the button; btnMas_Click reads it back through the "tag"
        // property.
        btnmas->setProperty("tag", QVariant::fromValue(m));
        // The transparent button covers the entire row and is raised above the labels, so a tap
        // anywhere on the row opens the module.
        btnmas->setGeometry(0, 0, width, height);
        btnmas->raise();
        connect(btnmas, &QPushButton::clicked, this, &pgmenu::btnMas_Click);
    }
    return panel;
}

void pgmenu::btnMas_Click()
{
    // Every row's button is connected to this slot, so the sender tells which row was tapped; a
    // direct call without a sender does nothing.
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    openModule(button->property("tag").value<Map>());
}

QCoro::Task<void> pgmenu::openModule(Map m)
{
    QPointer<pgmenu> self(this);
    const QString cod = m.text(QStringLiteral("cod_mnu"));
    mainpage *main = mainpage::instance();
    using Start = QCoro::Task<bool> (mainpage::*)();
    // Maps cod_mnu to the mainpage coroutine that prepares the module and to the page name that
    // ShowPage then displays.
    static const QHash<QString, QPair<Start, QString>> pages = {
        {QStringLiteral("RSG"), {&mainpage::startRSMiOS, QStringLiteral("RSMiOS")}},
        {QStringLiteral("BATALLARTA"), {&mainpage::startBatallaRutas, QStringLiteral("BatallaRutas")}},
        {QStringLiteral("CON"), {&mainpage::startCondi, QStringLiteral("Condi")}},
        {QStringLiteral("SERV"), {&mainpage::startpServ, QStringLiteral("pServ")}},
        {QStringLiteral("AYU"), {&mainpage::startHelp, QStringLiteral("Help")}},
        {QStringLiteral("CLT"), {&mainpage::starpClt, QStringLiteral("pClt")}},
        {QStringLiteral("MVD"), {&mainpage::starpMovimientoDiario, QStringLiteral("MoviDiario")}},
        {QStringLiteral("BACKUP"), {&mainpage::startBackup, QStringLiteral("Backup")}},
        {QStringLiteral("BLT"), {&mainpage::startBoletas, QStringLiteral("Boletas")}},
        {QStringLiteral("NEM"), {&mainpage::startNomVorn, QStringLiteral("NomVorn")}},
        {QStringLiteral("RASTREAR"), {&mainpage::startRastreo, QStringLiteral("pRastreo")}},
        {QStringLiteral("EMP"), {&mainpage::startEmpleados, QStringLiteral("Empleados")}},
    };
    // UPSYSTEM opens through its own mainpage call and skips ShowPage.
    if (main && cod == QLatin1String("UPSYSTEM")) {
        main->openActualizarSystem();
        co_return;
    }
    const auto it = pages.constFind(cod);
    // A code missing from the table, or a missing main page, shows the under-construction message
    // and logs the row as JSON.
    if (!main || it == pages.constEnd()) {
        EnConstruccion();
        log::line(QStringLiteral("pgmenu: module without a page: ") + base64::createjson(m, false));
        co_return;
    }
    QPointer<mainpage> mainGuard(main);
    // ShowPage runs only after the starter completes and only while both the menu and the main
    // page still exist.
    co_await (main->*(it->first))();
    if (!self || !mainGuard)
        co_return;
    if (auto *pm = PageManager::instance())
        pm->ShowPage(it->second);
}

// ------------------------------------------------------------ account tab

QCoro::Task<void> pgmenu::accountTab()
{
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QStringLiteral("Form_Mnu_KWX"));
    if (!self || !current || !sombra)
        co_return;
    Layouts::bind(sombra.data(), QStringLiteral("Form_Mnu_KWX"), this, accountViews());
    // The button comes from the layout that tabSwitch has just loaded, so each opening of the tab
    // connects its own new button.
    if (btnclosesesion)
        connect(btnclosesesion.data(), &QPushButton::clicked, this, &pgmenu::btnclosesesion_click);
    if (infocuentavorn)
        infocuentavorn->loadHtml(base64::createhtml(QString(), infocuentahtml()));
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, QStringLiteral("Tu Cuenta"));
}

QString pgmenu::infocuentahtml()
{
    clsaccesos *accesos = shared().accesos;
    // Returns an empty value for every field when there is no access service, so the table is
    // still built.
    const auto text = [accesos](QString (clsaccesos::*getter)()) {
        return accesos ? (accesos->*getter)() : QString();
    };
    // Captions, and the labels and values below, are HTML-escaped, so characters such as "<" in
    // account data appear as text rather than as markup.
    const auto title = [](const QString &caption) {
        return QStringLiteral("<tr><th colspan=\"2\" class=\"fila_title\">") + base64::htmlEscape(caption) +
               QStringLiteral("</th></tr>\n");
    };
    const auto item = [](const QString &label, const QString &value) {
        return QStringLiteral("<tr>\n<th class=\"col1\">") + base64::htmlEscape(label) +
               QStringLiteral("</th>\n<th class=\"col2\">") + base64::htmlEscape(value) +
               QStringLiteral("</th></tr>\n");
    };
    QString html = QStringLiteral("\n<table>\n");
    html += title(QStringLiteral("Datos de la empresa"));
    html += item(QStringLiteral("Nombre de empresa"), text(&clsaccesos::getnom_em));
    html += item(QStringLiteral("Código de empresa"), text(&clsaccesos::getcod_vn));
    html += title(QStringLiteral("Datos del usuario"));
    html += item(QStringLiteral("Código de usuario"), text(&clsaccesos::getcod_user));
    html += item(QStringLiteral("Correo"), text(&clsaccesos::getcorreo));
    html += item(QStringLiteral("Rango"), text(&clsaccesos::getrango));
    html += title(QStringLiteral("Información del Software"));
    html += item(QStringLiteral("Sistema Operativo"), QSysInfo::prettyProductName());
    html += item(QStringLiteral("Versión Vorn"), QString::number(shared().vorn_version));
    html += item(QStringLiteral("Pack"), QString::number(shared().vorn_pack));
    html += QStringLiteral("</table>");
    return html;
}

// ----------------------------------------------------------------- logout

void pgmenu::btnclosesesion_click()
{
    cerraSesion();
}

QCoro::Task<void> pgmenu::cerraSesion()
{
    QPointer<pgmenu> self(this);
    try {
        const int code = co_await MsgBox::show(
            QStringLiteral("Cerrar sesión"),
            QStringLiteral("Su sistema se cerrará, debe poner sus datos de acceso en el próximo acceso.\n\n¿Continuar?"),
            QStringLiteral("Si"), QStringLiteral("No"));
        // Any answer other than Positive, or a page destroyed while the dialog was open, ends the
        // logout with nothing changed.
        if (!self || code != answer::Positive)
            co_return;
        // Without an access service there is no session to close, and the flow goes straight on to
        // returnFromLogout.
        if (clsaccesos *accesos = shared().accesos) {
            const bool closed = co_await accesos->Close();
            if (!self)
                co_return;
            if (!closed) {
                // The session is still there: the user stays on the menu.
                if (clsvari *v = vari ? vari : shared().vari)
                    co_await v->MsgboxError(QStringLiteral("No se pudo cerrar la sesión: el archivo de la sesión no "
                                                           "se pudo borrar.\n\nIntente de nuevo."));
                co_return;
            }
        }
        // Reached only after the user confirmed and either the session closed or there was none to
        // close.
        if (mainpage *main = mainpage::instance())
            main->returnFromLogout();
    } catch (const std::exception &e) {
        // Any std::exception from the dialogs or the close is logged, and the user stays on the
        // menu.
        log::line(QStringLiteral("pgmenu: the logout failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

// --------------------------------------------------------------- helpers

void pgmenu::EnConstruccion()
{
    // Starts the message coroutine without awaiting it, so callers go on right away.
    enConstruccionFlow();
}

QCoro::Task<void> pgmenu::enConstruccionFlow()
{
    clsvari *v = vari ? vari : shared().vari;
    if (v)
        co_await v->MsgboxInfo(QStringLiteral("Estamos construyendo esta funcionalidad, pronto será liberada."));
}

void pgmenu::sombra_touch(int, double, double) {}

} // namespace vorn
