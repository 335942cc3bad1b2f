// The menu page's shell: its tab bar and tab switch, the account tab with the
// account table, and the logout back to the main page.
#include "boxes.h"
#include "entryhelpers.h"

#include "pages/menu/pgmenu.h"
#include "platform/files.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// The exact text of the logout confirmation, compared against the text recorded in the box
// history.
const QString kLogoutText =
    QStringLiteral("Su sistema se cerrará, debe poner sus datos de acceso en el próximo acceso.\n\n¿Continuar?");

} // namespace

// init() gives every test a fresh harness, a fresh m_api and a fresh LogCapture. cleanup() also
// closes this test's own connection to the route table.
class TstMenuShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shellOpensOnRoutesTab();
    void tabsSwitchAndSetTitles_data();
    void tabsSwitchAndSetTitles();
    void accountTable_data();
    void accountTable();
    void accountTableWithoutSession();
    void tabContentByUserKind_data();
    void tabContentByUserKind();
    void underConstructionMessage();
    void logoutAnsweredNoKeepsEverything_data();
    void logoutAnsweredNoKeepsEverything();
    void logoutReturnsToLoginAndNextLoginMakesNewMenu();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<LogCapture> m_log;

    // Starts with a session of the account and waits for the menu page.
    void startOnMenu(const Account &account = Account());
    // The page is looked up under the id "pgMenu". qobject_cast yields null for a null pointer or
    // for a page of another kind, so callers check the result before they use it.
    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    // Searches every descendant of the panel sombra by object name (findChild is recursive by
    // default). It returns null while the page or its panel is missing, or once a tab switch has
    // dropped the widget.
    QWidget *menuView(const char *name) const
    {
        return menu() && menu()->sombra ? menu()->sombra->findChild<QWidget *>(QLatin1String(name)) : nullptr;
    }
    void openAccountTab();
    int logCount(const QString &line) const { return int(m_log->lines().count(line)); }

    // Route rows of the local route table, by user.
    QSqlDatabase routeDb();
    void addRoute(const QString &codUser, const QString &nom);
    int routeCount(const QString &codUser);
};

void TstMenuShell::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstMenuShell::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
    m_log = std::make_unique<LogCapture>();
}

void TstMenuShell::cleanup()
{
    // The test's named connection is closed and then removed before the harness goes, so the next
    // test opens a new connection to the file.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    {
        const QString name = QStringLiteral("tst_menushell_rutas");
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
    m_app.reset();
    m_api.reset();
    m_log.reset();
    MsgBox::clearAnswers();
}

void TstMenuShell::startOnMenu(const Account &account)
{
    m_app->writeSession(sessionOf(account));
    m_app->start();
    // The panel of the layout is visible before the routes tab the page
    // selects is loaded (a queued step): ready means the routes tab has been
    // put in and titled.
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("pgmenu") && menu() && menu()->sombra && menu()->footerMenu &&
               menu()->footerMenu->selected() == 3 && menu()->sombra->isVisible() &&
               navTitle(*m_app) == QStringLiteral("Rutas") && menu()->routeFills == 1 &&
               !m_app->main()->progressbar.isShowing();
    }));
    // The routes tab's download of the user's routes is over: what follows
    // counts only the requests of the step under test.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("getRutas")), 1);
    m_app->server().clearRequests();
}

// The logout button "btnclosesesion" marks the account tab as built. The "Tu Cuenta" title is
// waited for separately by the tests that need it.
void TstMenuShell::openAccountTab()
{
    QTest::mouseClick(menu()->footerMenu->button(1), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menuView("btnclosesesion") && menu()->sombra->isVisible(); }));
}

// Reuses the named connection if it is already registered. Otherwise it adds a QSQLITE connection
// to rutas.dll under files::docPath and opens it; the result of open() is not checked, so any
// error only shows when a query runs.
QSqlDatabase TstMenuShell::routeDb()
{
    const QString name = QStringLiteral("tst_menushell_rutas");
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(files::docPath(QStringLiteral("rutas.dll")));
    db.open();
    return db;
}

void TstMenuShell::addRoute(const QString &codUser, const QString &nom)
{
    QSqlQuery q(routeDb());
    // Each route is stored with a fixed info JSON, batalla 0 and cod_ruta built as nom + "-id", so
    // ("U1", "Centro") gets cod_ruta "Centro-id". A failing QVERIFY2 here returns only from
    // addRoute, and the caller's later checks then fail.
    q.prepare(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, 0)"));
    q.addBindValue(QStringLiteral("{\"correo\":\"ruta@example.com\"}"));
    q.addBindValue(nom);
    q.addBindValue(nom + QStringLiteral("-id"));
    q.addBindValue(codUser);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

int TstMenuShell::routeCount(const QString &codUser)
{
    QSqlQuery q(routeDb());
    q.prepare(QStringLiteral("select count(*) from rutas where cod_user = ?"));
    q.addBindValue(codUser);
    // Returns -1 when the query fails or yields no row, so a broken table is not mistaken for a
    // count of 0.
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

// ------------------------------------------------------------------ shell

void TstMenuShell::shellOpensOnRoutesTab()
{
    startOnMenu();
    pgmenu *m = menu();
    // The menu page holds the main page's own vari and progressbar, which the test checks by
    // comparing addresses.
    QVERIFY(m->initialized);
    QCOMPARE(m->vari, &m_app->main()->vari);
    QCOMPARE(m->progressbar, &m_app->main()->progressbar);
    QVERIFY(m->root()->findChild<QWidget *>(QStringLiteral("pnl1")));
    QVERIFY(m->root()->findChild<QWidget *>(QStringLiteral("line")));
    QCOMPARE(m->footerMenu->objectName(), QStringLiteral("footermenu"));
    const QStringList texts{QStringLiteral("Cuenta Vorn"), QStringLiteral("Ajustes"), QStringLiteral("Rutas"),
                            QStringLiteral("Usuarios"), QStringLiteral("Mas")};
    QCOMPARE(m->footerMenu->count(), 5);
    // Buttons 1 to 5 carry the texts in order, each with an icon.
    for (int i = 1; i <= 5; ++i) {
        QCOMPARE(m->footerMenu->button(i)->text(), texts.at(i - 1));
        QVERIFY(!m->footerMenu->button(i)->icon().isNull());
    }
    QCOMPARE(m->footerMenu->selected(), 3);
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Rutas"); }));
    // Exactly one menu page was created during the start.
    QCOMPARE(logCount(QStringLiteral("PageManager: Page_Created pgmenu")), 1);
    // The panel ends above the tab bar, so the two do not overlap.
    QVERIFY(m->sombra->geometry().bottom() <= m->footerMenu->geometry().top());
}

void TstMenuShell::tabsSwitchAndSetTitles_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("title");
    QTest::newRow("account") << 1 << "Tu Cuenta";
    QTest::newRow("settings") << 2 << "Ajustes";
    QTest::newRow("routes") << 3 << "Rutas";
    QTest::newRow("users") << 4 << "Usuarios";
    QTest::newRow("further modules") << 5 << "Mas Módulos";
}

void TstMenuShell::tabsSwitchAndSetTitles()
{
    QFETCH(int, tab);
    QFETCH(QString, title);
    // A single granted row, so the further-modules tab must end with one row.
    QJsonObject granted;
    granted.insert(QStringLiteral("title"), QStringLiteral("Clientes"));
    granted.insert(QStringLiteral("info"), QStringLiteral("Cartera"));
    granted.insert(QStringLiteral("cod_mnu"), QStringLiteral("CLT"));
    m_api->menuRows = QJsonArray{granted};
    startOnMenu();
    // Start from the account tab so that every switch has a layout to discard.
    openAccountTab();
    // Watched through a QPointer so the test can see that the account layout's widget is
    // destroyed, not only hidden, once another tab is shown.
    QPointer<QWidget> before = menuView("btnclosesesion");
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Tu Cuenta"); }));

    QTest::mouseClick(menu()->footerMenu->button(tab), Qt::LeftButton);
    QCOMPARE(menu()->footerMenu->selected(), tab);
    // The switch empties the panel at once and fills it a turn later.
    QVERIFY(!menu()->sombra->isVisible());
    QVERIFY(!menuView("btnclosesesion"));
    QVERIFY(waitUntil([&] { return menu()->sombra->isVisible() && navTitle(*m_app) == title; }));
    QVERIFY(waitUntil([&] { return before.isNull(); }));
    if (tab == 1) {
        QVERIFY(menuView("btnclosesesion"));
        QVERIFY(menuView("infocuentavorn"));
        // The page's infocuentavorn member is the very widget named "infocuentavorn" in the panel.
        QCOMPARE(menu()->infocuentavorn.data(), static_cast<WebView *>(menuView("infocuentavorn")));
    } else if (tab == 2 || tab == 5) {
        // The module lists: seven fixed settings, or what the server grants.
        QVERIFY(menu()->listmas);
        QCOMPARE(menu()->listmas.data(), static_cast<ViewList *>(menuView("listmas")));
        QVERIFY(waitUntil([&] { return menu()->listmas->count() == (tab == 2 ? 7 : 1); }));
    } else if (tab == 4) {
        // The users list: the company's users (none here).
        QVERIFY(menu()->listusuarios);
        QCOMPARE(menu()->listusuarios.data(), static_cast<ViewList *>(menuView("listusuarios")));
        QCOMPARE(menu()->listusuarios->count(), 0);
    } else if (tab == 3) {
        // The routes tab: its list, filter and header, read from the local
        // table (which the start's download left empty).
        QVERIFY(menu()->listrutas);
        QCOMPARE(menu()->listrutas.data(), static_cast<ItemList *>(menuView("listrutas")));
        QVERIFY(menuView("txbuscarutas"));
        QCOMPARE(menu()->lbrutascol2->text(), QStringLiteral("ABONOS"));
        // The second routes fill, the one made when this tab was entered again.
        QVERIFY(waitUntil([&] { return menu()->routeFills == 2; }));
        QCOMPARE(menu()->listrutas->count(), 0);
    } else {
        QCOMPARE(menu()->sombra->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
    }
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    // Only the users tab and the further-modules tab ask the server, once;
    // the routes tab, finding no route row of the user, downloads the routes
    // again.
    QCOMPARE(int(m_app->server().requests().size()), tab == 3 || tab == 4 || tab == 5 ? 1 : 0);
    // Each server function is counted on its own, and only the matching tab may have called it
    // once.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("menu")), tab == 5 ? 1 : 0);
    QCOMPARE(apiCalls(*m_app, QStringLiteral("ObtenerUsuarios")), tab == 4 ? 1 : 0);
    QCOMPARE(apiCalls(*m_app, QStringLiteral("getRutas")), tab == 3 ? 1 : 0);
}

// ---------------------------------------------------------- account tab

void TstMenuShell::accountTable_data()
{
    // Only rango 1 shows Admin: 2 and 0 both show Básico. The last row puts markup characters in
    // the company name to check that they are escaped.
    QTest::addColumn<int>("rango");
    QTest::addColumn<QString>("nom_em");
    QTest::addColumn<QString>("rangoShown");
    QTest::newRow("administrator") << 1 << "Tienda Sol" << "Admin";
    QTest::newRow("basic user") << 2 << "Tienda Sol" << "Básico";
    QTest::newRow("rango 0") << 0 << "Tienda Sol" << "Básico";
    QTest::newRow("name with markup characters") << 1 << "<&Sol \"Luz\" 'x'>" << "Admin";
}

void TstMenuShell::accountTable()
{
    QFETCH(int, rango);
    QFETCH(QString, nom_em);
    QFETCH(QString, rangoShown);
    Account a;
    a.rango = rango;
    a.nom_em = nom_em;
    // The e-mail contains "<b>" so that escaping is checked in the user block too.
    a.correo = QStringLiteral("ana<b>@example.com");
    startOnMenu(a);
    openAccountTab();
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Tu Cuenta"); }));

    // The "&" is replaced first, so the entities made by the later replacements are not escaped
    // twice. For example, "<" becomes "&lt;" and not "&amp;lt;".
    const auto esc = [](QString s) {
        return s.replace(QLatin1Char('&'), QLatin1String("&amp;"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"))
            .replace(QLatin1Char('"'), QLatin1String("&quot;"))
            .replace(QLatin1Char('\''), QLatin1String("&#39;"));
    };
    const auto item = [&](const QString &label, const QString &value) {
        return QStringLiteral("<tr>\n<th class=\"col1\">") + label + QStringLiteral("</th>\n<th class=\"col2\">") +
               esc(value) + QStringLiteral("</th></tr>\n");
    };
    const auto title = [](const QString &t) {
        return QStringLiteral("<tr><th colspan=\"2\" class=\"fila_title\">") + t + QStringLiteral("</th></tr>\n");
    };
    const QString html = menu()->infocuentahtml();
    // Only the prefix up to the Sistema Operativo value cell is checked, because that value
    // depends on the machine running the test.
    QVERIFY2(html.startsWith(QStringLiteral("\n<table>\n") + title(QStringLiteral("Datos de la empresa")) +
                             item(QStringLiteral("Nombre de empresa"), nom_em) +
                             item(QStringLiteral("Código de empresa"), a.cod_vn) +
                             title(QStringLiteral("Datos del usuario")) +
                             item(QStringLiteral("Código de usuario"), a.cod_user) +
                             item(QStringLiteral("Correo"), a.correo) + item(QStringLiteral("Rango"), rangoShown) +
                             title(QStringLiteral("Información del Software")) +
                             QStringLiteral("<tr>\n<th class=\"col1\">Sistema Operativo</th>\n<th class=\"col2\">")),
             qPrintable(html));
    QVERIFY(html.endsWith(item(QStringLiteral("Versión Vorn"), QStringLiteral("4")) +
                          item(QStringLiteral("Pack"), QStringLiteral("1")) + QStringLiteral("</table>")));
    // 11 rows: 3 title rows plus 5 company and user items (name, company code, user code, e-mail,
    // rango) plus 3 software items (system, version, pack).
    QCOMPARE(html.count(QStringLiteral("<tr>")), 11);

    // What the web view shows: the values literally, in table order.
    auto *view = menu()->infocuentavorn.data();
    QVERIFY(view);
    // Runs script in the web view that joins the text of every th.col2 cell with "|". The 8 values
    // are the 5 company and user items plus the 3 software items; index 5 is the operating system
    // and is not compared.
    const QString cells = pageText(view, QStringLiteral(
        "Array.from(document.querySelectorAll('th.col2')).map(function(e){return e.textContent;}).join('|')"));
    const QStringList values = cells.split(QLatin1Char('|'));
    QCOMPARE(values.size(), 8);
    QCOMPARE(values.at(0), nom_em);
    QCOMPARE(values.at(1), a.cod_vn);
    QCOMPARE(values.at(2), a.cod_user);
    QCOMPARE(values.at(3), a.correo);
    QCOMPARE(values.at(4), rangoShown);
    QCOMPARE(values.at(6), QStringLiteral("4"));
    QCOMPARE(values.at(7), QStringLiteral("1"));
    const QString titles = pageText(view, QStringLiteral(
        "Array.from(document.querySelectorAll('th.fila_title')).map(function(e){return e.textContent;}).join('|')"));
    QCOMPARE(titles, QStringLiteral("Datos de la empresa|Datos del usuario|Información del Software"));
    // Building and showing the account table sends no request.
    QVERIFY(m_app->server().requests().empty());
}

void TstMenuShell::tabContentByUserKind_data()
{
    QTest::addColumn<int>("rango");
    QTest::addColumn<int>("tab");
    // The table gives 10 data rows, from "administrator, tab 1" to "basic user, tab 5".
    const struct {
        const char *name;
        int rango;
    } kinds[] = {{"administrator", 1}, {"basic user", 2}};
    for (const auto &k : kinds)
        for (int tab = 1; tab <= 5; ++tab)
            QTest::addRow("%s, tab %d", k.name, tab) << k.rango << tab;
}

void TstMenuShell::tabContentByUserKind()
{
    QFETCH(int, rango);
    QFETCH(int, tab);
    QJsonObject granted;
    granted.insert(QStringLiteral("title"), QStringLiteral("Clientes"));
    granted.insert(QStringLiteral("info"), QStringLiteral("Cartera"));
    granted.insert(QStringLiteral("cod_mnu"), QStringLiteral("CLT"));
    m_api->menuRows = QJsonArray{granted};
    // The rango is set on m_api->account as well as in the session written below.
    m_api->account.rango = rango;
    // The user's routes are on this device already: the routes tab lists
    // them without a download.
    QVERIFY(QDir().mkpath(QFileInfo(files::docPath(QStringLiteral("rutas.dll"))).absolutePath()));
    {
        QSqlQuery q(routeDb());
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE if not exists rutas(info TEXT ,nom TEXT, cod_ruta TEXT, cod_user "
                                      "TEXT, batalla INTEGER, rowid INTEGER PRIMARY KEY AUTOINCREMENT)")));
    }
    // U1 is the user whose routes the routes tab lists here: both rows appear, and no getRutas
    // call is made.
    addRoute(QStringLiteral("U1"), QStringLiteral("Centro"));
    addRoute(QStringLiteral("U1"), QStringLiteral("Norte"));
    Account a;
    a.rango = rango;
    m_app->writeSession(sessionOf(a));
    m_app->start();
    // startOnMenu is not used here, because with routes already stored the start does not download
    // them.
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("pgmenu") && menu() && menu()->listrutas &&
               menu()->listrutas->count() == 2 && navTitle(*m_app) == QStringLiteral("Rutas");
    }));
    QCOMPARE(apiCalls(*m_app, QStringLiteral("getRutas")), 0);
    const QStringList titles{QStringLiteral("Tu Cuenta"), QStringLiteral("Ajustes"), QStringLiteral("Rutas"),
                             QStringLiteral("Usuarios"), QStringLiteral("Mas Módulos")};
    QTest::mouseClick(menu()->footerMenu->button(tab), Qt::LeftButton);
    // A basic user is stopped only at the users tab, and only after the click, with a box that may
    // take up to 30 s to appear.
    if (tab == 4 && rango != 1) {
        // A basic user is refused the users tab without a request; the
        // title stays the one of the tab before.
        QMessageBox *box = waitForBox(QStringLiteral("¡Error!"),
                                      QStringLiteral("Acceso denegado, solo un usuario administrador puede "
                                                     "gestionar este módulo."),
                                      30000);
        QVERIFY(box);
        QVERIFY(clickOk(box));
        QVERIFY(waitUntil([&] { return visibleBoxes() == 0 && !m_app->main()->progressbar.isShowing(); }));
        QCOMPARE(navTitle(*m_app), QStringLiteral("Rutas"));
        QCOMPARE(apiCalls(*m_app, QStringLiteral("ObtenerUsuarios")), 0);
        // The tab bar marks tab 4 even though access was refused.
        QCOMPARE(menu()->footerMenu->selected(), 4);
        return;
    }
    QVERIFY(waitUntil([&] {
        return menu()->sombra->isVisible() && navTitle(*m_app) == titles.at(tab - 1) &&
               !m_app->main()->progressbar.isShowing();
    }));
    switch (tab) {
    case 1: {
        const QString shown = pageText(menu()->infocuentavorn, QStringLiteral(
            "Array.from(document.querySelectorAll('th.col2')).map(function(e){return e.textContent;}).join('|')"));
        // Index 4 of the col2 cells is the Rango value.
        QCOMPARE(shown.split(QLatin1Char('|')).value(4), rango == 1 ? QStringLiteral("Admin") : QStringLiteral("Básico"));
        break;
    }
    case 2:
        QVERIFY(waitUntil([&] { return menu()->listmas && menu()->listmas->count() == 7; }));
        break;
    case 3:
        QVERIFY(waitUntil([&] { return menu()->listrutas && menu()->listrutas->count() == 2; }));
        QCOMPARE(QSet<QString>({menu()->listrutas->item(0)->text(), menu()->listrutas->item(1)->text()}),
                 QSet<QString>({QStringLiteral("Centro"), QStringLiteral("Norte")}));
        QCOMPARE(apiCalls(*m_app, QStringLiteral("getRutas")), 0);
        break;
    case 4:
        // For an administrator only the selection is checked on the users tab.
        QCOMPARE(menu()->footerMenu->selected(), 4);
        break;
    case 5:
        QVERIFY(waitUntil([&] { return menu()->listmas && menu()->listmas->count() == 1; }));
        QCOMPARE(apiCalls(*m_app, QStringLiteral("menu")), 1);
        break;
    }
    QVERIFY(MsgBox::history().isEmpty());
}

void TstMenuShell::accountTableWithoutSession()
{
    startOnMenu();
    // The session file deleted while the page is open: empty values.
    QVERIFY(files::remove(files::docPath(QStringLiteral("memoria.dll"))));
    const QString html = menu()->infocuentahtml();
    QVERIFY(html.contains(QStringLiteral("<th class=\"col1\">Nombre de empresa</th>\n<th class=\"col2\"></th>")));
    QVERIFY(html.contains(QStringLiteral("<th class=\"col1\">Rango</th>\n<th class=\"col2\"></th>")));
    QVERIFY(html.contains(QStringLiteral("<th class=\"col1\">Versión Vorn</th>\n<th class=\"col2\">4</th>")));
}

void TstMenuShell::underConstructionMessage()
{
    startOnMenu();
    // Called directly, this shows the same alert the further-modules tab raises for a code with no
    // page, and it pushes no page.
    menu()->EnConstruccion();
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{QStringLiteral(
                          "Información.|Estamos construyendo esta funcionalidad, pronto será liberada.")});
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
}

// ----------------------------------------------------------------- logout

void TstMenuShell::logoutAnsweredNoKeepsEverything_data()
{
    QTest::addColumn<int>("code");
    // Cancel stands for the "No" button; 0 is the code of a box closed through done(0) without any
    // button.
    QTest::newRow("No") << int(answer::Cancel);
    QTest::newRow("closed without a button") << 0;
}

void TstMenuShell::logoutAnsweredNoKeepsEverything()
{
    QFETCH(int, code);
    startOnMenu();
    // A stored route of U1, which must survive a logout that is not confirmed.
    addRoute(QStringLiteral("U1"), QStringLiteral("Centro"));
    QPointer<pgmenu> before = menu();
    openAccountTab();

    // The logout button is reached through menuView and clicked as a QPushButton.
    QTest::mouseClick(static_cast<QPushButton *>(menuView("btnclosesesion")), Qt::LeftButton);
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    const auto shown = MsgBox::history().first();
    QCOMPARE(shown.title, QStringLiteral("Cerrar sesión"));
    QCOMPARE(shown.text, kLogoutText);
    QCOMPARE(shown.buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
    QMessageBox *box = MsgBox::openBoxes().first();
    if (code == answer::Cancel) {
        QAbstractButton *no = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("No"))
                no = b;
        QVERIFY(no);
        no->click();
    } else {
        box->done(0);
    }
    QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
    // Gives any delayed step of a cancelled logout 200 ms to run before the test checks that
    // nothing changed.
    AppHarness::spin(200);

    // The session file, U1's route, the menu page object and the account tab are all still there,
    // and only the confirmation box was shown.
    QVERIFY(files::exists(files::docPath(QStringLiteral("memoria.dll"))));
    QCOMPARE(routeCount(QStringLiteral("U1")), 1);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    QVERIFY(before);
    QCOMPARE(menu(), before.data());
    QVERIFY(menuView("btnclosesesion"));
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstMenuShell::logoutReturnsToLoginAndNextLoginMakesNewMenu()
{
    startOnMenu();
    addRoute(QStringLiteral("U1"), QStringLiteral("Centro"));
    addRoute(QStringLiteral("U1"), QStringLiteral("Norte"));
    addRoute(QStringLiteral("U2"), QStringLiteral("Sur"));
    QCOMPARE(routeCount(QStringLiteral("U1")), 2);
    QPointer<pgmenu> first = menu();
    QPointer<mainpage> mp = m_app->main();
    openAccountTab();

    // Queues a positive answer for the logout confirmation that the click raises.
    MsgBox::answerNext(answer::Positive);
    QTest::mouseClick(static_cast<QPushButton *>(menuView("btnclosesesion")), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("mainpage"); }));
    // The old menu page object is destroyed, not only hidden.
    QVERIFY(waitUntil([&] { return first.isNull(); }));
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));

    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QVERIFY(!m_app->pm()->hasPage(QStringLiteral("pgMenu")));
    // Only the ranking criterion page, which the routes tab started and which
    // lives for the whole run, stays registered beside the main page.
    QStringList registered = m_app->pm()->ids();
    registered.sort();
    QCOMPARE(registered, (QStringList{QStringLiteral("batallarutas"), QStringLiteral("mainpage")}));
    // The session file is deleted and U1's two routes are removed, while U2's route stays, so
    // logout removes only the signed-out user's rows.
    QVERIFY(!files::exists(files::docPath(QStringLiteral("memoria.dll"))));
    QCOMPARE(routeCount(QStringLiteral("U1")), 0);
    QCOMPARE(routeCount(QStringLiteral("U2")), 1);
    // The main page shown is the same object as before the logout.
    QCOMPARE(m_app->main(), mp.data());
    QCOMPARE(navTitle(*m_app), QStringLiteral("Accesos Vorn"));
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
    // The logout confirmation is still the only box recorded.
    QCOMPARE(MsgBox::history().size(), 1);
    // The back control leads nowhere.
    m_app->pm()->backRequested();
    AppHarness::spin(50);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});

    // The next login makes a new menu page, built afresh on the routes tab.
    auto *c = formView<HintTextField>(*m_app, "txcorreo");
    auto *p = formView<HintTextField>(*m_app, "txpass");
    // The login form holds no password.
    QCOMPARE(p->text(), QString());
    // Both fields are cleared before typing, so any text already in them cannot mix with the
    // account's correo and pass.
    c->clear();
    p->clear();
    QTest::keyClicks(c, m_api->account.correo);
    QTest::keyClicks(p, m_api->account.pass);
    // Queues a positive answer before the login click, as was done for the logout.
    MsgBox::answerNext(answer::Positive);
    formView<boton>(*m_app, "btn_acceso")->bt->click();
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("pgmenu"); }));
    pgmenu *second = menu();
    QVERIFY(second);
    // The new menu is a different object, and the log shows a second Page_Created for pgmenu.
    QVERIFY(second != first.data());
    QCOMPARE(logCount(QStringLiteral("PageManager: Page_Created pgmenu")), 2);
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Rutas"); }));
    QCOMPARE(second->footerMenu->selected(), 3);
    // The new menu opens on the routes tab, with no widget from the old account tab.
    QVERIFY(!second->sombra->findChild<QWidget *>(QStringLiteral("btnclosesesion")));
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
}

QTEST_MAIN(TstMenuShell)
#include "tst_menushell.moc"
