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
class ModalDialog;
class clsusuarios;
struct RouteRow;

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
public:
    // Views of the routes tab ("Form_mnu_rutas"); the rows of listrutas are
    // painted items whose tag (routerows::Tag) is the row's FilaRuta.
    QPointer<ItemList> listrutas;
    QPointer<HintTextField> txbuscarutas;
    QPointer<QPushButton> btnrefreshrutas;
    QPointer<QPushButton> btngrafrutas;
    QPointer<QLabel> lbrutascol2;
    // The route dialog ("Form_mnu_rutas_opciones").
    QPointer<class ModalDialog> modalrutas;
    QPointer<WebView> inforuta;
    QPointer<QPushButton> oprutas1;
    QPointer<QPushButton> oprutas2;
    QPointer<QPushButton> oprutas3;
    // The access-password dialog ("Form_mnu_rutas_acc").
    QPointer<ModalDialog> modalaccrutas;
    QPointer<QWidget> pnlcontenacc;
    QPointer<QLabel> lbaccesos;
    QPointer<HintTextField> txnewpass1;
    QPointer<HintTextField> txnewpass2;
    QPointer<QPushButton> btnsavepass;
    QPointer<QPushButton> btnregreacc;
    // The permissions dialog ("Form_mnu_rutas_per").
    QPointer<ModalDialog> modalpermisosrutas;
    QPointer<QWidget> pnlcontenper;
    QPointer<QLabel> lbpernomruta;
    QPointer<QAbstractButton> perall;
    QPointer<ViewList> listperm;
    QPointer<QPushButton> btnperregre;
    // How many times the route list was filled (each fill starts empty).
    int routeFills = 0;

    static const QList<Layouts::View<pgmenu>> &routesViews();
    static const QList<Layouts::View<pgmenu>> &routeDialogViews();
    static const QList<Layouts::View<pgmenu>> &accessViews();
    static const QList<Layouts::View<pgmenu>> &permissionViews();

    // Fills the route list from the local table, downloading first when
    // asked; a later fill supersedes one still waiting.
    QCoro::Task<void> RefreshRutas(bool download);
    // Fills listrutas with the routes in the order given (every fill starts
    // empty).
    void fillRoutes(const QList<RouteRow> &rows, const QString &criterion);
    // One row of the route list (FilaRuta: index, nom, dato, cod_ruta).
    QListWidgetItem *itemsrutas(const Map &fila, int width, int height);
    // The body of the route information page.
    QString createhtmlinforuta(const Map &info);
    // One row of the permissions list.
    QWidget *itemspermisos(const Map &row, int width, int height);
    // Applies one permission change; false when it failed.
    QCoro::Task<bool> UpdatePermiso(Map row, QPointer<QWidget> control);

public Q_SLOTS:
    void txBuscaRutas_TextChanged(const QString &text);
    void btnrefreshrutas_click();
    void btngrafrutas_click();
    void itemsRutaBTN_Click(int index, const QVariant &value);
    void opRutas1_Click();
    void oprutas2_click();
    void oprutas3_click();
    void btnSavePass_Click();
    void btnregreacc_click();
    void btnPer1_Click();
    void opPer_Click();
    void txPer_EnterPressed();
    void btnperregre_click();

private:
    QCoro::Task<void> filterRoutes(QString text);
    QCoro::Task<void> routeDialog(Map fila);
    QCoro::Task<void> savePass(Map info);
    QCoro::Task<void> permissionsDialog(Map info);
    QCoro::Task<void> permissionInfo(Map row);
    QCoro::Task<void> permissionNumber(Map row, QPointer<HintTextField> field);
    TicketCounter m_routeFillTickets;
    InFlight m_routeDialogFlow;
    InFlight m_savePassFlow;
    // ---------------------------------------------------- end routes tab

    // --------------------------------------------------------- users tab
    // The users tab, its user options and grants (pgmenu_usuarios.cpp,
    // pgmenu_permisos.cpp).
    QCoro::Task<void> usersTab();

public:
    // Views of the users tab ("Form_mnu_usuarios").
    QPointer<ViewList> listusuarios;
    QPointer<QPushButton> btnnewuser;
    QPointer<QPushButton> btnuserrefresh;
    // The user's options dialog, the add-user form, and the dialog that
    // holds either the change-password form or the grants form.
    QPointer<ModalDialog> modalusuarios;
    QPointer<ModalDialog> modaladduser;
    QPointer<ModalDialog> modalpermisosuser;
    // Views of the options dialog ("Form_mnu_usuarios_opciones").
    QPointer<WebView> infousuario;
    QPointer<QPushButton> opuser0, opuser1, opuser2, opuser3, opuser4;
    // Views of the add-user form ("Form_mnu_usuarios_add").
    QPointer<QWidget> pnlcontenuseradd;
    QPointer<HintTextField> txnewuser, txnewuserpass;
    QPointer<RadioButton> userrango1, userrango2;
    QPointer<QPushButton> btnuseradd, btnuseraddregre;
    // Views of the change-password form ("Form_mnu_usuarios_pass") and of
    // the grants form ("Form_mnu_usuarios_per").
    QPointer<QWidget> pnlcontenperuser; // the view "pnlcontenper" of the grants form
    QPointer<QLabel> lbpernomuser;
    QPointer<QPushButton> btnuserregre;
    QPointer<HintTextField> txpass1, txpass2;
    QPointer<QPushButton> btncambiapass;
    QPointer<ViewList> listpermuser;

    static const QList<Layouts::View<pgmenu>> &usersViews();
    static const QList<Layouts::View<pgmenu>> &userOptionsViews();
    static const QList<Layouts::View<pgmenu>> &userAddViews();
    static const QList<Layouts::View<pgmenu>> &userPassViews();
    static const QList<Layouts::View<pgmenu>> &userGrantsViews();

    // One row of the users list.
    QWidget *itemsusuario(const Map &usuario, int width, int height);
    // The information page of a user (the whole HTML text).
    static QString createhtmlinfousuario(const Map &usuario);
    // One row of a grants list (a module or a route).
    QWidget *itemspermisosuser(const Map &fila, int width, int height);
    // Module codes whose grant can never be changed here.
    static bool moduloBloqueado(const QString &codMnu);
    // The characters of a text that the server's text cleaning would drop,
    // each once, in their order.
    static QString caracteresQuitados(const QString &text);
    // The kind chosen in the add-user form: 1 Admin, 0 Básico.
    int qrango() const;

public Q_SLOTS:
    void btnuserrefresh_click();
    void btnUser_Click();
    void opUser0_Click();
    void opUser1_Click();
    void opUser2_Click();
    void opUser3_Click();
    void opuser4_click();
    void btnNewUser_Click();
    void userRango1_CheckedChange();
    void userRango2_CheckedChange();
    void btnUserAdd_Click();
    void btnuseraddregre_click();
    void btnCambiaPass_Click();
    void btnuserregre_click();
    void opperuser_click();
    void btnPer1User_Click();

private:
    // A new dialog of the users tab over the page, with the form's layout in
    // a panel 95 % of the page's width by the given share of its height; it
    // replaces the dialog of an earlier opening kept in `slot`.
    ModalDialog *userDialog(QPointer<ModalDialog> &slot, const QString &layout, double heightShare);
    QCoro::Task<void> opcionesUsuario(Map usuario);
    QCoro::Task<void> opcionClave(Map usuario, QString caption);
    QCoro::Task<void> reenviarActivacion(Map usuario);
    QCoro::Task<void> eliminarUsuario(Map usuario);
    QCoro::Task<void> formularioNuevo();
    QCoro::Task<void> agregarUsuario();
    QCoro::Task<void> guardarClave(Map usuario);
    QCoro::Task<void> explicarRango(QString text);
    QCoro::Task<void> permisosUsuario(Map usuario, bool modulos);
    QCoro::Task<void> setearAsignacion(Map fila, QPointer<QPushButton> toggle, QPointer<QWidget> indicator);
    QCoro::Task<void> infoModulo(Map fila);
    // Flows that a second tap must not start again while they run.
    InFlight m_userAdd;
    InFlight m_userPass;
    InFlight m_userResend;
    InFlight m_userDelete;
    // ----------------------------------------------------- end users tab

    TicketCounter m_tabLoads;
    // The newest tab switch's ticket.
    Ticket m_tabLoad;
};

} // namespace vorn
