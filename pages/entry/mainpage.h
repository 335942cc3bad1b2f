#pragma once
#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "pages/menu/clsrutas.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QPixmap>
#include <QPointer>
#include <QCoro/QCoroTask>

class QWidget;

namespace vorn {

class HintTextField;
class RadioButton;
class TabBar;
class WebView;
class boton;

class pgactualizarsystem;
class pgbackup;
class pgbatallarutas;
class pgboleta;
class pgcltinfo;
class pgclt;
class pgcondi;
class pgempleados;
class pghelp;
class pgmenu;
class pgmovidiario;
class pgnomvorn;
class pgrastreo;
class pgrsg_caja;
class pgrsg_colum;
class pgrsmios;
class pgserv;

namespace servcondi {
struct ServerPlace;
}

// The first page of the application and the owner of everything the pages
// share: the version constants, the shared service instances and one object
// of every page class opened by id. On screen it is the login shell: a
// content panel and a five-tab bar (sign-up, password recovery, login,
// server, conditions).
class mainpage : public Page
{
    Q_OBJECT
public:
    explicit mainpage(QObject *parent = nullptr);
    ~mainpage() override;

    // The main page of the running application (through the page manager).
    static mainpage *instance();

    const int vorn_version = 4;
    const int vorn_pack = 1;

    // Shared services.
    clsvari vari;
    clsprogressbar progressbar;
    clsaccesos accesos;
    clsapi_php api_vorn;
    clsrutas rutas;
    QPixmap logo_png;

    // Page objects, made with the main page, initialised by their start subs.
    pgrsmios *rsmios = nullptr;
    pgbatallarutas *batallarutas = nullptr;
    pgcondi *condi = nullptr;
    pgserv *pserv = nullptr;
    pghelp *help = nullptr;
    pgclt *pclt = nullptr;
    pgmovidiario *movidiario = nullptr;
    pgbackup *backup = nullptr;
    pgboleta *boletas = nullptr;
    pgnomvorn *nomvorn = nullptr;
    pgrastreo *prastreo = nullptr;
    pgempleados *empleados = nullptr;
    pgrsg_colum *rsg_colum = nullptr;
    pgrsg_caja *rsg_caja = nullptr;
    pgactualizarsystem *actualizarsystem = nullptr;
    // The credit detail the clients grid opens.
    pgcltinfo *cltinfo = nullptr;

    void Initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

    // Start subs: initialise and register the page on first use; complete
    // with true on a later turn of the event loop.
    QCoro::Task<bool> startRSMiOS();
    QCoro::Task<bool> startBatallaRutas();
    QCoro::Task<bool> startCondi();
    QCoro::Task<bool> startpServ();
    QCoro::Task<bool> startHelp();
    QCoro::Task<bool> starpClt();
    QCoro::Task<bool> starpMovimientoDiario();
    QCoro::Task<bool> startBackup();
    QCoro::Task<bool> startBoletas();
    QCoro::Task<bool> startNomVorn();
    QCoro::Task<bool> startRastreo();
    QCoro::Task<bool> startEmpleados();
    QCoro::Task<bool> startPColum();
    QCoro::Task<bool> startPCaja();
    // Registers the credit detail on first use, shows it and opens the credit.
    QCoro::Task<bool> startCltInfo(Map credit);
    // Initialises and registers the update page when needed, then shows it.
    void openActualizarSystem();

    // A new menu page for this login, alone on the navigation stack.
    void openMenu();
    // After a logout: the main page alone on the stack, the menu page gone.
    void returnFromLogout();

    // Views of the shell and of the form on screen (bound when a form loads).
    QWidget *root = nullptr;
    TabBar *footerMenu = nullptr;
    QWidget *sombra = nullptr;
    HintTextField *txcorreo = nullptr;
    HintTextField *txpass = nullptr;
    boton *btn_acceso = nullptr;
    QWidget *img_logo = nullptr;
    WebView *infocorreo = nullptr;
    HintTextField *txem = nullptr;
    HintTextField *txcorreo1 = nullptr;
    HintTextField *txcorreo2 = nullptr;
    QWidget *btnreg1 = nullptr;
    HintTextField *txurl = nullptr;
    WebView *infocondi = nullptr;
    QWidget *btn2 = nullptr;

    // The views the main page binds: of its shell "Form_AIni" and of each
    // form its tabs load.
    static const QList<Layouts::View<mainpage>> &shellViews();
    static const QList<Layouts::View<mainpage>> &loginViews();      // Form_AIni_Ingresar
    static const QList<Layouts::View<mainpage>> &signUpViews();     // Form_Registrar
    static const QList<Layouts::View<mainpage>> &recoveryViews();   // Form_RecuperarClave
    static const QList<Layouts::View<mainpage>> &serverViews();     // Form_AIni_Serv
    static const QList<Layouts::View<mainpage>> &conditionsViews(); // Form_Config_Condi

    // E-mail plausibility: 12 characters or more without apostrophes, and "@".
    static bool iscorreo(const QString &correo);

public Q_SLOTS:
    // Tab handlers (tabs 1-3: sign-up, recovery, login).
    void footerMenu_Tab1Click();
    void footerMenu_Tab2Click();
    void footerMenu_Tab3Click();
    // Tabs 4-5: server form and conditions form (mainpage_servcondi.cpp).
    void footerMenu_Tab4Click();
    void footerMenu_Tab5Click();

    void btn_acceso_Click();
    void txcorreo_enterpressed();
    void txpass_enterpressed();
    void btnReg1_Click();
    void btnRecu1_Click();
    // Server tab (mainpage_servcondi.cpp).
    void btn1_Click();
    void btnCWpp_Click();
    // A login or a logout: at a logout the login form keeps the e-mail and
    // forgets the password.
    void accesos_SessionChanged();

public:
    QCoro::Task<Map> RegistraEm();
    QCoro::Task<Map> RecuperarPass();
    QCoro::Task<void> Conec();

private:
    QCoro::Task<void> loginFlow();
    QCoro::Task<void> signUpFlow();
    QCoro::Task<void> recoveryFlow();
    QCoro::Task<void> loadTab(int tab);
    // The steps every tab load begins with: the content panel hidden and
    // emptied, then one turn of the event loop. False when a newer load began
    // meanwhile (the load's ticket is no longer current) or the panel went
    // away.
    QCoro::Task<bool> beginTabLoad(Ticket load);
    // Sends an accesos function that answers nothing but success: {err 0} or
    // {err 1, msj}.
    QCoro::Task<Map> sendAccesos(QString function, Map parametros);
    QCoro::Task<void> loadServerTab();
    QCoro::Task<void> loadConditionsTab();
    QCoro::Task<void> testAndStoreFlow();
    QCoro::Task<void> supportFlow();
    void bindFormViews();
    // The server form of tab 4 as the shared server flows see it.
    servcondi::ServerPlace serverPlace();

    Shared m_shared;
    QPointer<pgmenu> m_menu;
    TicketCounter m_tabLoads; // the newest tab load; an older one stops
    // A second tap while one of these runs starts nothing.
    InFlight m_login;
    InFlight m_serverTest;
    // The address field of the server tab while its form is on screen (the
    // form goes away when another tab loads).
    QPointer<HintTextField> m_servUrl;
};

} // namespace vorn
