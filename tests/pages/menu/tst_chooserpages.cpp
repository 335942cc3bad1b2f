// The route chooser of every page that has one, in the running application
// (offscreen, the stand-in server on loopback, the real route table): after a
// logout and the login of another user the chooser lists exactly the routes
// of the user logged in now, and after a route was renamed on the server and
// the routes tab downloaded the list again it shows the new name, keeping the
// user's choice where its route is still there. A page whose table did not
// change keeps its list as it was filled.
#include "entryhelpers.h"
#include "logoutflow.h"

#include "pages/clients/pgclt.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/pgmenu.h"
#include "pages/movements/pgmovidiario.h"
#include "pages/reports/pgrsg_caja.h"
#include "pages/reports/pgrsmios.h"
#include "pages/staff/pgbackup.h"
#include "pages/staff/pgrastreo.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/combo.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

struct Route {
    QString nom;
    QString code;
    int batalla;
};

// "/api.php" of the test: the entry calls as the shared helper answers them
// (for the account set there), and each user's routes by user code.
struct ChooserApi {
    StandinApi entry;
    QMutex mutex;
    QHash<QString, QList<Route>> routes;

    void install(standin::Server &server)
    {
        entry.install(server);
        server.on("/api.php", [this](const standin::Request &req) {
            const QJsonObject rq = phpRequest(req);
            if (rq.value(QStringLiteral("class")).toString() != QLatin1String("rutas") ||
                rq.value(QStringLiteral("function")).toString() != QLatin1String("getRutas"))
                return entry.answer(req);
            const QString user = rq.value(QStringLiteral("parametros")).toObject().value(QStringLiteral("cod_user")).toString();
            QMutexLocker lock(&mutex);
            QJsonArray list;
            for (const Route &r : routes.value(user)) {
                const QJsonObject access{{QStringLiteral("correo"), r.code + QStringLiteral("@rutas.example.com")},
                                         {QStringLiteral("pass"), QStringLiteral("Clave77")},
                                         {QStringLiteral("cod_reg"), QStringLiteral("REG-") + r.code},
                                         {QStringLiteral("version_nombre"), QStringLiteral("1.0")}};
                list.append(QJsonObject{{QStringLiteral("info"), QString::fromUtf8(QJsonDocument(access).toJson(QJsonDocument::Compact))},
                                        {QStringLiteral("nom_ruta"), r.nom},
                                        {QStringLiteral("cod_ruta"), r.code},
                                        {QStringLiteral("batalla"), r.batalla}});
            }
            const std::string text = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(text))));
        });
    }
};

Account basicUser()
{
    Account a;
    a.correo = QStringLiteral("oficina@example.com");
    a.pass = QStringLiteral("oficina 2");
    a.cod_user = QStringLiteral("U2");
    a.rango = 2;
    return a;
}

// The pages with a route chooser.
enum class Kind { Clients, Movements, Summary, CashBox, Tracking, Backups };

} // namespace

Q_DECLARE_METATYPE(Kind)

class TstChooserPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init();
    void cleanup();

    void choosersFollowTheRouteTable_data();
    void choosersFollowTheRouteTable();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<ChooserApi> m_api;

    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    static QString idOf(Kind kind);
    // Starts the page when needed and shows it over the menu; true once its
    // appearance has been handled.
    bool openPage(Kind kind);
    bool backToMenu();
    // The chooser's items, its chosen index, and a choice made on it.
    QStringList items(Kind kind) const;
    int chosen(Kind kind) const;
    void choose(Kind kind, const QString &name);
    // The routes tab's "Actualizar": true once the new list is stored.
    bool refreshRoutes(const QStringList &expected);
    static QStringList expected(const QStringList &names, int allFrom);
};

void TstChooserPages::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<ChooserApi>();
    m_api->routes.insert(Account().cod_user, {{QStringLiteral("Centro"), QStringLiteral("R1"), 300},
                                              {QStringLiteral("Norte"), QStringLiteral("R2"), 200},
                                              {QStringLiteral("Sur"), QStringLiteral("R3"), 100}});
    m_api->routes.insert(basicUser().cod_user,
                         {{QStringLiteral("Sur"), QStringLiteral("R3"), 100}, {QStringLiteral("Oeste"), QStringLiteral("R4"), 50}});
    m_api->install(m_app->server());
}

void TstChooserPages::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

QString TstChooserPages::idOf(Kind kind)
{
    switch (kind) {
    case Kind::Clients:
        return QStringLiteral("pClt");
    case Kind::Movements:
        return QStringLiteral("MoviDiario");
    case Kind::Summary:
        return QStringLiteral("RSMiOS");
    case Kind::CashBox:
        return QStringLiteral("RSG_Caja");
    case Kind::Tracking:
        return QStringLiteral("pRastreo");
    case Kind::Backups:
        return QStringLiteral("Backup");
    }
    return QString();
}

bool TstChooserPages::openPage(Kind kind)
{
    mainpage *main = m_app->main();
    bool started = false;
    switch (kind) {
    case Kind::Clients:
        started = runTask(main->starpClt());
        break;
    case Kind::Movements:
        started = runTask(main->starpMovimientoDiario());
        break;
    case Kind::Summary:
        started = runTask(main->startRSMiOS());
        break;
    case Kind::CashBox:
        started = runTask(main->startPCaja());
        break;
    case Kind::Tracking:
        started = runTask(main->startRastreo());
        break;
    case Kind::Backups:
        started = runTask(main->startBackup());
        break;
    }
    if (!started)
        return false;
    m_app->pm()->ShowPage(idOf(kind));
    // The page's appearance is posted when it is shown: a call posted after
    // it runs once the page has handled it.
    bool handled = false;
    QMetaObject::invokeMethod(m_app->pm(), [&handled] { handled = true; }, Qt::QueuedConnection);
    return waitUntil([&] {
        return handled && m_app->topId().compare(idOf(kind), Qt::CaseInsensitive) == 0 && items(kind).size() > 0;
    });
}

bool TstChooserPages::backToMenu()
{
    m_app->pm()->backRequested();
    return waitUntil([&] { return m_app->topId() == QStringLiteral("pgmenu"); });
}

QStringList TstChooserPages::items(Kind kind) const
{
    mainpage *main = m_app->main();
    switch (kind) {
    case Kind::Clients:
        return main->pclt && main->pclt->cbmrutas ? main->pclt->cbmrutas->items() : QStringList();
    case Kind::Movements:
        return main->movidiario && main->movidiario->cbmrutas ? main->movidiario->cbmrutas->items() : QStringList();
    case Kind::Summary:
        return main->rsmios && main->rsmios->cbmrutas ? main->rsmios->cbmrutas->items() : QStringList();
    case Kind::CashBox:
        return main->rsg_caja && main->rsg_caja->cbmrutas ? main->rsg_caja->cbmrutas->items() : QStringList();
    case Kind::Tracking:
        return main->prastreo && main->prastreo->cbrutas ? main->prastreo->cbrutas->listone : QStringList();
    case Kind::Backups:
        return main->backup && main->backup->cbmrutas ? main->backup->cbmrutas->listone : QStringList();
    }
    return QStringList();
}

int TstChooserPages::chosen(Kind kind) const
{
    mainpage *main = m_app->main();
    switch (kind) {
    case Kind::Clients:
        return main->pclt->cbmrutas->selectedIndex();
    case Kind::Movements:
        return main->movidiario->cbmrutas->selectedIndex();
    case Kind::Summary:
        return main->rsmios->cbmrutas->selectedIndex();
    case Kind::CashBox:
        return main->rsg_caja->cbmrutas->selectedIndex();
    case Kind::Tracking:
        return main->prastreo->cbrutas->getselectedindex();
    case Kind::Backups:
        return main->backup->cbmrutas->getselectedindex();
    }
    return -1;
}

void TstChooserPages::choose(Kind kind, const QString &name)
{
    const int index = int(items(kind).indexOf(name));
    QVERIFY(index > 0);
    mainpage *main = m_app->main();
    switch (kind) {
    case Kind::Clients:
        main->pclt->cbmrutas->setSelectedIndex(index);
        break;
    case Kind::Movements:
        main->movidiario->cbmrutas->setSelectedIndex(index);
        break;
    case Kind::Summary:
        main->rsmios->cbmrutas->setSelectedIndex(index);
        break;
    case Kind::CashBox:
        main->rsg_caja->cbmrutas->setSelectedIndex(index);
        break;
    case Kind::Tracking:
        main->prastreo->cbrutas->setselectedindex(index);
        break;
    case Kind::Backups:
        main->backup->cbmrutas->setselectedindex(index);
        break;
    }
    QCOMPARE(chosen(kind), index);
}

bool TstChooserPages::refreshRoutes(const QStringList &names)
{
    pgmenu *m = menu();
    if (!m || !m->btnrefreshrutas)
        return false;
    const int fills = m->routeFills;
    m->btnrefreshrutas->click();
    return waitUntil([&] {
        QStringList shown;
        for (int i = 0; m->listrutas && i < m->listrutas->count(); ++i)
            shown.append(m->listrutas->item(i)->data(Qt::DisplayRole).toString());
        return m->routeFills > fills && shown == names && !m_app->main()->progressbar.isShowing() &&
               !m_app->main()->rutas.storing();
    });
}

QStringList TstChooserPages::expected(const QStringList &names, int allFrom)
{
    QStringList out{QString()};
    out += names;
    if (allFrom >= 0 && names.size() >= allFrom)
        out.append(QStringLiteral("Todas"));
    return out;
}

void TstChooserPages::choosersFollowTheRouteTable_data()
{
    QTest::addColumn<Kind>("kind");
    // "Todas" comes last once the user has this many routes (-1: never).
    QTest::addColumn<int>("allFrom");
    // The page reads the table at every appearance, so it keeps no choice.
    QTest::addColumn<bool>("everyAppearance");
    QTest::newRow("clients") << Kind::Clients << 0 << false;
    QTest::newRow("daily movements") << Kind::Movements << 0 << false;
    QTest::newRow("summary search panel") << Kind::Summary << 2 << false;
    QTest::newRow("cash box") << Kind::CashBox << -1 << true;
    QTest::newRow("collector tracking") << Kind::Tracking << -1 << true;
    QTest::newRow("backups") << Kind::Backups << 1 << false;
}

void TstChooserPages::choosersFollowTheRouteTable()
{
    QFETCH(Kind, kind);
    QFETCH(int, allFrom);
    QFETCH(bool, everyAppearance);
    const Account admin;
    const Account basic = basicUser();

    // The administrator uses the page.
    m_app->start();
    QVERIFY(loginThroughForm(*m_app, admin.correo, admin.pass));
    QVERIFY(openPage(kind));
    const QStringList adminRoutes{QStringLiteral("Centro"), QStringLiteral("Norte"), QStringLiteral("Sur")};
    QVERIFY(waitUntil([&] { return items(kind) == expected(adminRoutes, allFrom); }));
    choose(kind, QStringLiteral("Norte"));
    QVERIFY(backToMenu());
    QVERIFY(logoutThroughMenu(*m_app));

    // The basic user logs in: his routes, and nothing chosen.
    {
        QMutexLocker lock(&m_api->entry.mutex);
        m_api->entry.account = basic;
    }
    QVERIFY(loginThroughForm(*m_app, basic.correo, basic.pass));
    QVERIFY(openPage(kind));
    const QStringList basicRoutes{QStringLiteral("Sur"), QStringLiteral("Oeste")};
    QVERIFY2(waitUntil([&] { return items(kind) == expected(basicRoutes, allFrom); }),
             qPrintable(items(kind).join(QLatin1Char('|'))));
    QCOMPARE(chosen(kind), 0);
    choose(kind, QStringLiteral("Sur"));
    QVERIFY(backToMenu());

    // A row written behind the service's back: a page that reads the table
    // only after a change keeps its list and choice; one that reads it at
    // every appearance shows the row.
    clsrutas &rutas = m_app->main()->rutas;
    QVERIFY(rutas.db.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, ?, ?)"),
                          {QStringLiteral("Suelta"), QStringLiteral("R9"), basic.cod_user, 10}));
    QVERIFY(openPage(kind));
    if (everyAppearance) {
        QCOMPARE(items(kind), expected(basicRoutes + QStringList{QStringLiteral("Suelta")}, allFrom));
        QCOMPARE(chosen(kind), 0);
        choose(kind, QStringLiteral("Sur"));
    } else {
        QCOMPARE(items(kind), expected(basicRoutes, allFrom));
        QCOMPARE(items(kind).value(chosen(kind)), QStringLiteral("Sur"));
    }
    QVERIFY(backToMenu());

    // A route renamed on the server and "Actualizar" in the routes tab.
    {
        QMutexLocker lock(&m_api->mutex);
        m_api->routes[basic.cod_user][1].nom = QStringLiteral("Poniente");
    }
    const QStringList renamed{QStringLiteral("Sur"), QStringLiteral("Poniente")};
    QVERIFY(refreshRoutes(renamed));
    QVERIFY(openPage(kind));
    QVERIFY2(waitUntil([&] { return items(kind) == expected(renamed, allFrom); }),
             qPrintable(items(kind).join(QLatin1Char('|'))));
    QCOMPARE(items(kind).value(chosen(kind)), everyAppearance ? QString() : QStringLiteral("Sur"));
    QVERIFY(MsgBox::openBoxes().isEmpty());
}

QTEST_MAIN(TstChooserPages)
#include "tst_chooserpages.moc"
