#include "pages/menu/pgmenu.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "pages/menu/clsusuarios.h"
#include "pages/entry/mainpage.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/clsvari.h"

#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QSysInfo>

#include <exception>

namespace vorn {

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

void pgmenu::Page_Created(QWidget *rootView)
{
    Layouts::loadAndBind(rootView, QStringLiteral("Form_Menu"), this, shellViews());
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Menú principal"));
    if (!footerMenu || !sombra) {
        log::line(QStringLiteral("pgmenu: the layout Form_Menu lacks its views"));
        return;
    }
    footerMenu->clearTabs();
    footerMenu->addTab(QStringLiteral("Cuenta Vorn"), 0xF1E6, 24);
    footerMenu->addTab(QStringLiteral("Ajustes"), 0xF0AD, 24);
    footerMenu->addTab(QStringLiteral("Rutas"), 0xF21C, 24);
    footerMenu->addTab(QStringLiteral("Usuarios"), 0xF0C0, 24);
    footerMenu->addTab(QStringLiteral("Mas"), 0xF0CA, 24);
    footerMenu->connectHandlers(this, QStringLiteral("footerMenu"));
    footerMenu->select(3, true);
}

// ------------------------------------------------------------- tab switch

QCoro::Task<bool> pgmenu::tabSwitch(QString layout)
{
    QPointer<pgmenu> self(this);
    const Ticket load = m_tabLoads.next();
    if (!sombra)
        co_return false;
    sombra->hide();
    anim::clearPanel(sombra);
    co_await async::yieldTurn();
    if (!self || !load.current() || !sombra)
        co_return false;
    if (!layout.isEmpty())
        Layouts::load(layout, sombra, this);
    // From transparent, also when an earlier fade left the effect opaque.
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(sombra->graphicsEffect()))
        effect->setOpacity(0.0);
    anim::fade(sombra, true, 1000);
    co_return true;
}

void pgmenu::footerMenu_Tab1Click()
{
    accountTab();
}

void pgmenu::footerMenu_Tab2Click()
{
    emptyTab(QStringLiteral("Ajustes"));
}

void pgmenu::footerMenu_Tab3Click()
{
    emptyTab(QStringLiteral("Rutas"));
}

void pgmenu::footerMenu_Tab4Click()
{
    emptyTab(QStringLiteral("Usuarios"));
}

void pgmenu::footerMenu_Tab5Click()
{
    emptyTab(QStringLiteral("Mas Módulos"));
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

// ------------------------------------------------------------ account tab

QCoro::Task<void> pgmenu::accountTab()
{
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QStringLiteral("Form_Mnu_KWX"));
    if (!self || !current || !sombra)
        co_return;
    Layouts::bind(sombra.data(), QStringLiteral("Form_Mnu_KWX"), this, accountViews());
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
    const auto text = [accesos](QString (clsaccesos::*getter)()) {
        return accesos ? (accesos->*getter)() : QString();
    };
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
        if (!self || code != answer::Positive)
            co_return;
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
        if (mainpage *main = mainpage::instance())
            main->returnFromLogout();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the logout failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

// --------------------------------------------------------------- helpers

void pgmenu::EnConstruccion()
{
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
