// The menu's settings tab and further-modules tab: their rows, icons and
// colours, the pages the rows open, and the further-modules list the server
// grants (empty or refused).
#include "entryhelpers.h"

#include "pages/menu/pgmenu.h"
#include "platform/iconfont.h"

#include <QJsonArray>
#include <QLabel>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Builds one row of the module list that m_api->menuRows returns, with the given title, info and
// cod_mnu. The extra "orden" key lets each test show that a further key neither adds a row nor
// changes the order of the rows.
QJsonObject row(const QString &cod, const QString &title, const QString &info)
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("info"), info);
    o.insert(QStringLiteral("cod_mnu"), cod);
    o.insert(QStringLiteral("orden"), 3); // a further key, not read
    return o;
}

// The "title|text" form that boxes() reports for the under-construction alert, which
// codesWithoutPage expects after a tap on a row with no page.
const QString kUnderConstruction =
    QStringLiteral("Información.|Estamos construyendo esta funcionalidad, pronto será liberada.");

// One list entry as rows() reads it back from the widgets. The icon text, its style sheet and its
// font come from label lbmas1, the title from lbmas2 and the info from lbmas3.
struct Row {
    QString icon;
    QString iconStyle;
    QString title;
    QString info;
    QFont iconFont;
};

} // namespace

// init() gives every test, and every data row, a fresh AppHarness, a fresh m_api installed on that
// harness's server and a fresh LogCapture. cleanup() drops all three, so no page, request, log
// line or box carries over from one row to the next.
class TstMenuModules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void settingsRows_data();
    void settingsRows();
    void furtherModulesRows_data();
    void furtherModulesRows();
    void furtherModulesAskedAgainEachTime();
    void furtherModulesEmpty();
    void laterTabWinsOverSlowModuleList();
    void furtherModulesRefused();
    void rowsOpenTheirPages_data();
    void rowsOpenTheirPages();
    void codesWithoutPage_data();
    void codesWithoutPage();
    void rowTappedTwiceCreatesPageOnce_data();
    void rowTappedTwiceCreatesPageOnce();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<LogCapture> m_log;

    void startOnMenu(const Account &account = Account());
    // The page is looked up under the id "pgMenu", while topId() and stackIds() report "pgmenu".
    // qobject_cast yields null for a null pointer or for a page of another type, which is why the
    // waits check menu() before they use it.
    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    // Taps a tab and waits for its title.
    void openTab(int tab, const QString &title);
    // Returns the rows in list order. It returns an empty list when listmas is missing or when any
    // view lacks one of the three labels, so a half-built list fails the size checks instead of
    // being read in part.
    QList<Row> rows() const;
    // Null when listmas is missing or when view(index) gives no widget. Tests that click the
    // result must first know that the row exists.
    QPushButton *rowButton(int index) const;
    // Counts only lines equal to the whole text, not lines that merely contain it.
    int logCount(const QString &line) const { return int(m_log->lines().count(line)); }
};

void TstMenuModules::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstMenuModules::init()
{
    // Clears both the queued answers and the recorded boxes, so that each test's
    // MsgBox::history().isEmpty() check sees only its own boxes.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
    m_log = std::make_unique<LogCapture>();
}

void TstMenuModules::cleanup()
{
    // Boxes still open, for example after a failed check, are closed with code 0 before the
    // harness is destroyed.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    m_log.reset();
    MsgBox::clearAnswers();
}

void TstMenuModules::startOnMenu(const Account &account)
{
    m_app->writeSession(sessionOf(account));
    m_app->start();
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

void TstMenuModules::openTab(int tab, const QString &title)
{
    // Tab buttons are numbered from 1, up to 5. The wait needs listmas, so this helper fits only
    // the tabs that build that list: 2 (Ajustes) and 5 (Mas Módulos).
    QTest::mouseClick(menu()->footerMenu->button(tab), Qt::LeftButton);
    QVERIFY(waitUntil([&] {
        return menu()->sombra->isVisible() && navTitle(*m_app) == title && menu()->listmas &&
               !m_app->main()->progressbar.isShowing();
    }));
}

QList<Row> TstMenuModules::rows() const
{
    QList<Row> out;
    ViewList *list = menu()->listmas;
    if (!list)
        return out;
    for (int i = 0; i < list->count(); ++i) {
        QWidget *v = list->view(i);
        auto *l1 = v->findChild<QLabel *>(QStringLiteral("lbmas1"));
        auto *l2 = v->findChild<QLabel *>(QStringLiteral("lbmas2"));
        auto *l3 = v->findChild<QLabel *>(QStringLiteral("lbmas3"));
        if (!l1 || !l2 || !l3)
            return {};
        out.append(Row{l1->text(), l1->styleSheet(), l2->text(), l3->text(), l1->font()});
    }
    return out;
}

QPushButton *TstMenuModules::rowButton(int index) const
{
    // Each row's button is found by its object name "btnmas" inside that row's view.
    QWidget *v = menu()->listmas ? menu()->listmas->view(index) : nullptr;
    return v ? v->findChild<QPushButton *>(QStringLiteral("btnmas")) : nullptr;
}

// ----------------------------------------------------------- settings tab

void TstMenuModules::settingsRows_data()
{
    // The settings list must not depend on the user's rango. The shell test shows rango 1 as Admin
    // and rango 2 as Básico.
    QTest::addColumn<int>("rango");
    QTest::newRow("administrator") << 1;
    QTest::newRow("basic user") << 2;
}

void TstMenuModules::settingsRows()
{
    QFETCH(int, rango);
    Account a;
    a.rango = rango;
    // What the server grants does not change the settings list.
    m_api->menuRows = QJsonArray{row(QStringLiteral("CLT"), QStringLiteral("Clientes"), QStringLiteral("Cartera"))};
    startOnMenu(a);
    openTab(2, QStringLiteral("Ajustes"));
    const QList<Row> r = rows();
    const QStringList titles{QStringLiteral("Copias de seguridad"), QStringLiteral("Actualizar App"),
                             QStringLiteral("Batalla de rutas"),    QStringLiteral("Servidor"),
                             QStringLiteral("Rastrear Ruta"),       QStringLiteral("Ayuda"),
                             QStringLiteral("Condiciones")};
    const QStringList infos{QStringLiteral("Almacena en este equipo, copias de seguridad de las rutas."),
                            QStringLiteral("Mantenga su sistema actualizado"),
                            QStringLiteral("Toma un valor y que gane el mejor"),
                            QStringLiteral("Cambiar dominio del servidor"),
                            QStringLiteral("Muestra en el mapa donde está el cobrador."),
                            QStringLiteral("Videos tutoriales, para aprender a usar"),
                            QStringLiteral("Normas del servicio")};
    // The expected code points, one per title and in the same order. Each one is compared through
    // iconfont::glyph, and every icon label must use the iconfont::family() font.
    const QList<char32_t> glyphs{0xF0C2, 0xF0E7, 0xF11E, 0xF1C0, 0xF041, 0xF16A, 0xF0E3};
    // The first five rows use #32b4e5, row 5 (Ayuda) uses #ff0000 and row 6 (Condiciones) uses
    // #ffa500. The icon's style sheet must be exactly "color: <colour>;".
    const QStringList colours{QStringLiteral("#32b4e5"), QStringLiteral("#32b4e5"), QStringLiteral("#32b4e5"),
                              QStringLiteral("#32b4e5"), QStringLiteral("#32b4e5"), QStringLiteral("#ff0000"),
                              QStringLiteral("#ffa500")};
    QCOMPARE(r.size(), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(r.at(i).title, titles.at(i));
        QCOMPARE(r.at(i).info, infos.at(i));
        QCOMPARE(r.at(i).icon, iconfont::glyph(glyphs.at(i)));
        QCOMPARE(r.at(i).iconFont.family(), iconfont::family());
        QCOMPARE(r.at(i).iconStyle, QStringLiteral("color: %1;").arg(colours.at(i)));
        // Every settings row holds the value 0 in the list.
        QCOMPARE(menu()->listmas->value(i), QVariant(0));
    }
    // The count starts from zero because startOnMenu cleared the recorded requests, so this shows
    // that opening settings asked for no module list.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("menu")), 0);
}

// ---------------------------------------------------- further-modules tab

void TstMenuModules::furtherModulesRows_data()
{
    QTest::addColumn<QString>("cod");
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QString>("colour");
    // Each data row gives a code with the glyph and colour its row must show. CON and AYU are the
    // only codes whose colour differs from #32b4e5.
    const auto g = [](char32_t c) { return iconfont::glyph(c); };
    QTest::newRow("CLT") << "CLT" << g(0xF2BB) << "#32b4e5";
    QTest::newRow("RSG") << "RSG" << g(0xF080) << "#32b4e5";
    QTest::newRow("MVD") << "MVD" << g(0xF0B0) << "#32b4e5";
    QTest::newRow("BLT") << "BLT" << g(0xF145) << "#32b4e5";
    QTest::newRow("CON") << "CON" << g(0xF0E3) << "#ffa500";
    QTest::newRow("EMP") << "EMP" << g(0xF2C1) << "#32b4e5";
    QTest::newRow("COF") << "COF" << g(0xF0AD) << "#32b4e5";
    QTest::newRow("AYU") << "AYU" << g(0xF16A) << "#ff0000";
    QTest::newRow("NEM") << "NEM" << g(0xF044) << "#32b4e5";
    // Codes are compared exactly: another letter case has no glyph.
    QTest::newRow("rsg") << "rsg" << QStringLiteral("•") << "#32b4e5";
    // An unknown code gets the same fallback as a code in the wrong letter case: the "•" glyph in
    // #32b4e5.
    QTest::newRow("unknown") << "XYZ" << QStringLiteral("•") << "#32b4e5";
}

void TstMenuModules::furtherModulesRows()
{
    QFETCH(QString, cod);
    QFETCH(QString, glyph);
    QFETCH(QString, colour);
    // The code under test sits between two fixed rows, so the test also checks that the server's
    // order is kept. A title with "<b>" and an info with "&" must come back as label text equal to
    // the strings given.
    m_api->menuRows = QJsonArray{row(QStringLiteral("MVD"), QStringLiteral("Movimiento"), QStringLiteral("Del día")),
                                 row(cod, QStringLiteral("Módulo <b>") + cod, QStringLiteral("Info & más")),
                                 row(QStringLiteral("BLT"), QStringLiteral("Boletas"), QStringLiteral("Rifas"))};
    startOnMenu();
    openTab(5, QStringLiteral("Mas Módulos"));
    const QList<Row> r = rows();
    QCOMPARE(r.size(), 3);
    QCOMPARE(r.at(0).title, QStringLiteral("Movimiento"));
    QCOMPARE(r.at(2).title, QStringLiteral("Boletas"));
    QCOMPARE(r.at(1).title, QStringLiteral("Módulo <b>") + cod);
    QCOMPARE(r.at(1).info, QStringLiteral("Info & más"));
    QCOMPARE(r.at(1).icon, glyph);
    QCOMPARE(r.at(1).iconStyle, QStringLiteral("color: %1;").arg(colour));
    // Neither an alert nor an error box was raised while the list was built.
    QVERIFY(MsgBox::history().isEmpty());

    // What was asked: the session's user.
    const auto reqs = m_app->server().requests("/api.php");
    // Exactly one "menu" call must have reached /api.php. Its parametros must carry the cod_user
    // and correo of m_api->account.
    int menus = 0;
    for (const auto &req : reqs) {
        if (functionOf(req) != QLatin1String("menu"))
            continue;
        ++menus;
        QCOMPARE(parametros(req).value(QStringLiteral("cod_user")).toString(), m_api->account.cod_user);
        QCOMPARE(parametros(req).value(QStringLiteral("correo")).toString(), m_api->account.correo);
    }
    QCOMPARE(menus, 1);
}

void TstMenuModules::furtherModulesAskedAgainEachTime()
{
    m_api->menuRows = QJsonArray{row(QStringLiteral("CLT"), QStringLiteral("Clientes"), QStringLiteral("Cartera"))};
    startOnMenu();
    openTab(5, QStringLiteral("Mas Módulos"));
    QCOMPARE(rows().size(), 1);
    {
        // The reply is replaced under m_api->mutex. The second visit must show these two rows,
        // which proves that the list is fetched again and not kept from the first visit.
        QMutexLocker lock(&m_api->mutex);
        m_api->menuRows = QJsonArray{row(QStringLiteral("BLT"), QStringLiteral("Boletas"), QStringLiteral("Rifas")),
                                     row(QStringLiteral("NEM"), QStringLiteral("Nombre"), QStringLiteral("Cambiar"))};
    }
    // Switching away to settings first makes the next click on tab 5 a real tab switch.
    openTab(2, QStringLiteral("Ajustes"));
    openTab(5, QStringLiteral("Mas Módulos"));
    QVERIFY(waitUntil([&] { return rows().size() == 2; }));
    QCOMPARE(rows().at(0).title, QStringLiteral("Boletas"));
    QCOMPARE(rows().at(1).title, QStringLiteral("Nombre"));
    // Two "menu" calls counted from the clear in startOnMenu: one for each visit to tab 5.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("menu")), 2);
}

void TstMenuModules::furtherModulesEmpty()
{
    // menuRows is not set here, and the reply leads to the "No tienes accesos" alert.
    startOnMenu();
    // The tab is clicked directly rather than through openTab, because the title only changes
    // after the alert is closed.
    QTest::mouseClick(menu()->footerMenu->button(5), Qt::LeftButton);
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|No tienes accesos a estos módulos.")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // The title follows the alert.
    QCOMPARE(navTitle(*m_app), QStringLiteral("Rutas"));
    // Closing the alert with its first button lets the tab finish: the title becomes Mas Módulos
    // and listmas exists with no rows.
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Mas Módulos"); }));
    QVERIFY(menu()->listmas);
    QCOMPARE(menu()->listmas->count(), 0);
}

void TstMenuModules::furtherModulesRefused()
{
    // With menuRefusal set, the refusal text is what the "¡Error!" box shows.
    m_api->menuRefusal = QStringLiteral("Sin permiso para el menú");
    startOnMenu();
    // Settings is opened first so that the title left in place after the refusal ("Ajustes") can
    // be told apart from the start's "Rutas".
    openTab(2, QStringLiteral("Ajustes"));
    QTest::mouseClick(menu()->footerMenu->button(5), Qt::LeftButton);
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Sin permiso para el menú")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
    // The list stays empty and the title of the tab shown before stays.
    QVERIFY(menu()->listmas);
    QCOMPARE(menu()->listmas->count(), 0);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Ajustes"));
    // The tab bar still marks tab 5 while the title is the one from settings, so after a refusal
    // the selection and the title are not in step.
    QCOMPARE(menu()->footerMenu->selected(), 5);
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstMenuModules::laterTabWinsOverSlowModuleList()
{
    m_api->menuRows = QJsonArray{row(QStringLiteral("CLT"), QStringLiteral("Clientes"), QStringLiteral("Cartera"))};
    // The "menu" reply is held back for 400 ms, which leaves time to switch tabs while it is on
    // its way.
    m_api->menuDelayMs = 400;
    startOnMenu();
    QTest::mouseClick(menu()->footerMenu->button(5), Qt::LeftButton);
    // The progress bar showing means the module request has been sent and not yet answered.
    QVERIFY(waitUntil([&] { return m_app->main()->progressbar.isShowing(); }));
    // The settings tab chosen while the module list is on its way.
    menu()->footerMenu->select(2, true);
    // A "menu" call count of 1 with the bar hidden means the late reply has arrived and been
    // handled. Seven rows show the settings list still in place.
    QVERIFY(waitUntil([&] {
        return apiCalls(*m_app, QStringLiteral("menu")) == 1 && !m_app->main()->progressbar.isShowing() &&
               navTitle(*m_app) == QStringLiteral("Ajustes") && menu()->listmas && menu()->listmas->count() == 7;
    }));
    // The late module list neither replaces the settings rows nor the title.
    QCOMPARE(rows().first().title, QStringLiteral("Copias de seguridad"));
    QCOMPARE(menu()->footerMenu->selected(), 2);
    QVERIFY(MsgBox::history().isEmpty());
}

// ------------------------------------------------------------ open a row

void TstMenuModules::rowsOpenTheirPages_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("cod");
    QTest::addColumn<QString>("pageId");
    // The box the page's own opening flow ends with: the server page tests
    // the stored address when it appears and tells the result.
    QTest::addColumn<QString>("box");
    // The settings rows carry codes too: CON opens condi, SERV opens pserv and AYU opens help.
    QTest::newRow("settings: Condiciones") << 2 << "CON" << "condi" << QString();
    // Only the Servidor row expects a box, and with it exactly one request to /config_server.php.
    QTest::newRow("settings: Servidor") << 2 << "SERV" << "pserv" << QStringLiteral("Información.|Servidor en línea");
    QTest::newRow("settings: Ayuda") << 2 << "AYU" << "help" << QString();
    QTest::newRow("further: NEM") << 5 << "NEM" << "nomvorn" << QString();
    QTest::newRow("further: CON") << 5 << "CON" << "condi" << QString();
}

void TstMenuModules::rowsOpenTheirPages()
{
    QFETCH(int, tab);
    QFETCH(QString, cod);
    QFETCH(QString, pageId);
    QFETCH(QString, box);
    // The COF row comes first, so the target row is not at index 0 on the further-modules tab. On
    // the settings tab these rows are not used and the code is looked for among the fixed rows.
    m_api->menuRows = QJsonArray{row(QStringLiteral("COF"), QStringLiteral("Config"), QStringLiteral("x")),
                                 row(cod, QStringLiteral("Módulo"), QStringLiteral("y"))};
    startOnMenu();
    openTab(tab, tab == 2 ? QStringLiteral("Ajustes") : QStringLiteral("Mas Módulos"));
    int index = -1;
    // Finds the row whose button's "tag" property, read as a Map, has this cod_mnu. If several
    // rows match, the last one wins.
    for (int i = 0; i < menu()->listmas->count(); ++i)
        if (rowButton(i)->property("tag").value<Map>().text(QStringLiteral("cod_mnu")) == cod)
            index = i;
    QVERIFY(index >= 0);
    QTest::mouseClick(rowButton(index), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return m_app->topId() == pageId; }));
    // Exactly one page is pushed above the menu.
    QCOMPARE(m_app->stackIds(), (QStringList{QStringLiteral("pgmenu"), pageId}));
    if (box.isEmpty()) {
        QVERIFY(MsgBox::history().isEmpty());
    } else {
        // The last step of the page's opening flow: its box, and no other.
        QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty(); }));
        QCOMPARE(boxes(), QStringList{box});
        QCOMPARE(m_app->server().requests("/config_server.php").size(), size_t(1));
    }
}

void TstMenuModules::codesWithoutPage_data()
{
    QTest::addColumn<QString>("cod");
    // COF has its own glyph but no page. The lower-case "rsg" and the unknown "ZZZ" have neither.
    QTest::newRow("COF") << "COF";
    QTest::newRow("other letter case") << "rsg";
    QTest::newRow("unknown") << "ZZZ";
}

void TstMenuModules::codesWithoutPage()
{
    QFETCH(QString, cod);
    m_api->menuRows = QJsonArray{row(cod, QStringLiteral("Módulo"), QStringLiteral("Sin página"))};
    startOnMenu();
    openTab(5, QStringLiteral("Mas Módulos"));
    QCOMPARE(rows().size(), 1);
    // Taken before the tap so the test can show that no page gets registered for a code that has
    // no page.
    const QStringList pagesBefore = m_app->pm()->ids();
    QTest::mouseClick(rowButton(0), Qt::LeftButton);
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{kUnderConstruction});
    // Waits for the log line that names this code after the "pgmenu: module without a page: "
    // prefix.
    QVERIFY(waitUntil([&] {
        for (const QString &l : m_log->lines())
            if (l.startsWith(QStringLiteral("pgmenu: module without a page: ")) && l.contains(cod))
                return true;
        return false;
    }));
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
    // After the alert the menu is alone on the stack, the set of registered pages is unchanged and
    // the tab's title is kept.
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    QCOMPARE(m_app->pm()->ids(), pagesBefore);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Mas Módulos"));
}

void TstMenuModules::rowTappedTwiceCreatesPageOnce_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("cod");
    QTest::addColumn<QString>("pageId");
    // The indices follow the settings order: 1 is "Actualizar App" (UPSYSTEM), 2 is "Batalla de
    // rutas" (BATALLARTA) and 6 is "Condiciones" (CON).
    QTest::newRow("update") << 1 << "UPSYSTEM" << "actualizarsystem";
    QTest::newRow("ranking criterion") << 2 << "BATALLARTA" << "batallarutas";
    QTest::newRow("conditions") << 6 << "CON" << "condi";
}

void TstMenuModules::rowTappedTwiceCreatesPageOnce()
{
    QFETCH(int, index);
    QFETCH(QString, cod);
    QFETCH(QString, pageId);
    startOnMenu();
    openTab(2, QStringLiteral("Ajustes"));
    // Confirms the row's code before the tap, so a change in the settings order fails here rather
    // than on the wrong page.
    QCOMPARE(rowButton(index)->property("tag").value<Map>().text(QStringLiteral("cod_mnu")), cod);
    QTest::mouseClick(rowButton(index), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return m_app->topId() == pageId; }));
    QCOMPARE(m_app->stackIds(), (QStringList{QStringLiteral("pgmenu"), pageId}));
    // Asks to go back, which must pop the page and leave the menu on top.
    m_app->pm()->backRequested();
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("pgmenu"); }));
    // Back on the menu with its tab as it was.
    QCOMPARE(menu()->footerMenu->selected(), 2);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Ajustes"));
    // The row is still there after coming back, so the second tap hits a live button.
    QVERIFY(rowButton(index));
    QTest::mouseClick(rowButton(index), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return m_app->topId() == pageId; }));
    QCOMPARE(m_app->stackIds(), (QStringList{QStringLiteral("pgmenu"), pageId}));
    // A single Page_Created line and a single registered id show that the second tap reuses the
    // page made by the first.
    QCOMPARE(logCount(QStringLiteral("PageManager: Page_Created ") + pageId), 1);
    QCOMPARE(m_app->pm()->ids().count(pageId), 1);
    QVERIFY(MsgBox::history().isEmpty());
}

QTEST_MAIN(TstMenuModules)
#include "tst_menumodules.moc"
