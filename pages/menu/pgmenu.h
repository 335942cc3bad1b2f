#pragma once
#include "core/local/shared.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;

namespace vorn {

class TabBar;
class ViewList;
class WebView;
class clsusuarios;

// The "Menú principal" page, the home of a logged-in user: a content panel
// above a five-tab bar (account, settings, routes, users, further modules).
// Each login makes a new object of it; the logout removes it.
class pgmenu : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    // The user data service of this menu page (a new one with each login).
    clsusuarios *usuarios = nullptr;
    bool initialized = false;

    // Views of the shell and of the tab on screen.
    QPointer<QWidget> sombra;
    QPointer<TabBar> footerMenu;
    QPointer<WebView> infocuentavorn;
    QPointer<QPushButton> btnclosesesion;
    // The module list of the settings and further-modules tabs.
    QPointer<ViewList> listmas;

    // The views the page binds: of its shell "Form_Menu" and of the account
    // tab's "Form_Mnu_KWX".
    static const QList<Layouts::View<pgmenu>> &shellViews();
    static const QList<Layouts::View<pgmenu>> &accountViews();
    static const QList<Layouts::View<pgmenu>> &moduleListViews();

    // The fixed rows of the settings tab, in their order.
    static QList<Map> settingsModules();
    // The icon-font glyph of a module code (0: none) and its icon colour.
    static char32_t moduleGlyph(const QString &codMnu);
    static quint32 moduleColor(const QString &codMnu);

    void initialize();
    void Page_Created(QWidget *root) override;

    // The account information table of the logged-in user (the body given to
    // base64::createhtml).
    QString infocuentahtml();

    // One row of a module list: icon, title and description over a button
    // that opens the row's module.
    QWidget *itemsmasmenu(const Map &modulo, int width, int height);

    // Shows the under-construction message; callers do not wait for it.
    void EnConstruccion();

public Q_SLOTS:
    void footerMenu_Tab1Click();
    void footerMenu_Tab2Click();
    void footerMenu_Tab3Click();
    void footerMenu_Tab4Click();
    void footerMenu_Tab5Click();
    void btnclosesesion_click();
    void btnMas_Click();
    void sombra_touch(int action, double x, double y);

public:
    // The logout: asks, deletes the session and returns to the main page.
    QCoro::Task<void> cerraSesion();

private:
    // The tab switch every tab begins with: empties the content panel, yields
    // one turn, loads the layout (none when empty) and fades the panel in.
    // False when a later tab switch has superseded this one.
    QCoro::Task<bool> tabSwitch(QString layout);
    QCoro::Task<void> accountTab();
    QCoro::Task<void> emptyTab(QString title);
    QCoro::Task<void> enConstruccionFlow();
    QCoro::Task<void> settingsTab();
    QCoro::Task<void> modulesTab();
    QCoro::Task<void> openModule(Map modulo);
    // Binds the list of "Form_mnu_mas" and makes its background transparent.
    void bindModuleList();
    void addModuleRow(const Map &modulo);

    // -------------------------------------------------------- routes tab
    // The routes tab, its route dialog, access password and permissions
    // (pgmenu_rutas.cpp).
    QCoro::Task<void> routesTab();
    // ---------------------------------------------------- end routes tab

    // --------------------------------------------------------- users tab
    // The users tab, its user options and grants (pgmenu_usuarios.cpp).
    QCoro::Task<void> usersTab();
    // ----------------------------------------------------- end users tab

    TicketCounter m_tabLoads;
    // The newest tab switch's ticket.
    Ticket m_tabLoad;
};

} // namespace vorn
