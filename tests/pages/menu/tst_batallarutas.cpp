// The route ranking page in the running application (offscreen, the stand-in
// server on loopback, real SQLite files): the criterion store, the save with
// its messages, the clearing of the user's route rows, and what the next
// route download sends.
#include "entryhelpers.h"
#include "pages/menu/pgmenu.h"
#include "ui/common/clsprogressbar.h"

#include "pages/menu/clsrutas.h"
#include "pages/menu/pgbatallarutas.h"
#include "platform/files.h"

#include <QAbstractButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

// init leaves each test logged in with the default Account on the menu, after its first routes
// download, with recorded requests cleared.
class TstBatallaRutas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreGivesAbonos();
    void emptyChoiceAlertsAndStoresNothing();
    void saveStoresClearsAndCloses_data();
    void saveStoresClearsAndCloses();
    void savingSameCriterionAgainStillClears();
    void nextDownloadSendsNewCriterion();
    void forgetSessionEmptiesTheChoice();
    void logoutEmptiesTheChoice();
    void secondTapWhileSavingStartsNothing();

private:
    // Built anew in init and reset in cleanup, app first, so no state passes between tests.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;

    // Only main() is checked for null; batallarutas is read as is, so tests call openPage before
    // using it.
    pgbatallarutas *page() const { return m_app->main() ? m_app->main()->batallarutas : nullptr; }
    clsrutas &rutas() const { return m_app->main()->rutas; }
    void openPage();
    void addRows();
    qint64 rowsOf(const QString &user)
    {
        const auto n = rutas().db.scalar(QStringLiteral("select count(*) from rutas where cod_user = ?"), {user});
        // -1 when the query gives no value; no test expects it, so a failed query fails the
        // comparisons.
        return n ? n->toLongLong() : -1;
    }
    QStringList stored()
    {
        QStringList out;
        // Reads every saved criterion from the page's own table; a second row would show as a
        // longer list rather than be hidden.
        for (const QVariantMap &r : page()->db.rows(QStringLiteral("select campo from batallaPor")))
            out << r.value(QStringLiteral("campo")).toString();
        return out;
    }
    void save(int index);
};

void TstBatallaRutas::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstBatallaRutas::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
    // The session is written before start, so the app opens already logged in.
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    // The menu's routes tab has made its first download (no routes) and
    // listed them: what follows starts from there.
    QVERIFY(waitUntil([&] {
        auto *menu = qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu")));
        // routeFills of at least 1 with the overlay gone means the first routes download and
        // listing are done; without this wait its requests would mix with the test's.
        return m_app->topId() == QStringLiteral("pgmenu") && menu && menu->routeFills >= 1 &&
               !m_app->main()->progressbar.isShowing();
    }));
    // Later checks, such as the single getRutas in nextDownloadSendsNewCriterion, then see only
    // calls made during the test.
    m_app->server().clearRequests();
}

void TstBatallaRutas::cleanup()
{
    // Ends boxes still open before the harness that shows them is destroyed.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstBatallaRutas::openPage()
{
    QVERIFY(runTask(m_app->main()->startBatallaRutas()));
    m_app->pm()->ShowPage(QStringLiteral("BatallaRutas"));
    QVERIFY(waitUntil([&] {
        // The button must be ready with its text and the drop-down visible before a test can pick
        // or click.
        return m_app->topId() == QStringLiteral("batallarutas") && page()->cbmcampos && page()->btn1 &&
               page()->btn1->isReady() && !page()->btn1->gettext().isEmpty() && page()->cbmcampos->isVisible();
    }));
}

void TstBatallaRutas::addRows()
{
    const Account a;
    // Two rows for the logged-in user and two for OTRO, so the save can be shown to clear only the
    // current user's rows.
    for (const QString &user : {a.cod_user, QStringLiteral("OTRO")}) {
        for (int i = 1; i <= 2; ++i)
            QVERIFY(rutas().db.exec(
                QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                {QStringLiteral("{\"cod_reg\":\"X\"}"), QStringLiteral("Ruta %1").arg(i), QStringLiteral("R%1").arg(i), user, i}));
    }
}

void TstBatallaRutas::save(int index)
{
    // A negative index leaves the drop-down as it is, to save the current choice or the empty
    // item.
    if (index >= 0)
        page()->cbmcampos->pickByUser(index);
    // The next box is answered Positive automatically, so the save's box does not stop it and the
    // page can close.
    MsgBox::answerNext(answer::Positive);
    page()->btn1->bt->click();
}

void TstBatallaRutas::emptyStoreGivesAbonos()
{
    openPage();
    // With nothing stored, getbatallapor falls back to ABONOS while the drop-down stays on the
    // empty first item.
    QCOMPARE(page()->getbatallapor(), QStringLiteral("ABONOS"));
    QVERIFY(stored().isEmpty());
    QCOMPARE(page()->cbmcampos->items(),
             (QStringList{QString(), QStringLiteral("ABONOS"), QStringLiteral("COBRO"), QStringLiteral("CRÉDITOS"),
                          QStringLiteral("UTILIDAD"), QStringLiteral("CAPITAL"), QStringLiteral("NO BATALLAR")}));
    QCOMPARE(page()->cbmcampos->selectedIndex(), 0);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Batalla de rutas"));
    QVERIFY(files::exists(files::docPath(QStringLiteral("batallador.dll"))));
}

void TstBatallaRutas::emptyChoiceAlertsAndStoresNothing()
{
    openPage();
    addRows();
    save(-1);
    // Saving on the empty item only alerts: nothing stored, the user's two rows kept, the page
    // left open.
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|Debes elegir un valor, para batallar o competir entre las rutas")});
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    QVERIFY(stored().isEmpty());
    QCOMPARE(rowsOf(Account().cod_user), qint64(2));
    QCOMPARE(m_app->topId(), QStringLiteral("batallarutas"));
}

void TstBatallaRutas::saveStoresClearsAndCloses_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("criterio");
    QTest::addColumn<QString>("message");
    const QString lead = QStringLiteral("¡Configuración exitosa!\n\nLas rutas entran en batalla por el primer puesto, ");
    // The index is the item's place in the drop-down, where 0 is the empty item: 1 ABONOS up to 6
    // NO BATALLAR.
    QTest::newRow("ABONOS") << 1 << QStringLiteral("ABONOS") << lead + QStringLiteral("según los abonos obtenidos en su última liquidación.");
    QTest::newRow("COBRO") << 2 << QStringLiteral("COBRO") << lead + QStringLiteral("según lo que cobraron en su última liquidación.");
    QTest::newRow("CRÉDITOS") << 3 << QStringLiteral("CRÉDITOS") << lead + QStringLiteral("según los créditos realizados en su última liquidación.");
    QTest::newRow("UTILIDAD") << 4 << QStringLiteral("UTILIDAD") << lead + QStringLiteral("según la utilidad obtenida en su última liquidación.");
    QTest::newRow("CAPITAL") << 5 << QStringLiteral("CAPITAL") << lead + QStringLiteral("según el valor en saldo de su última liquidación.");
    // NO BATALLAR has its own text without the shared lead.
    QTest::newRow("NO BATALLAR") << 6 << QStringLiteral("NO BATALLAR")
                                 << QStringLiteral("¡Configuración exitosa!\n\nLas rutas no batallaran, se ordenaran en la lista por "
                                                   "nombre y el valor por defecto será abonos.");
}

void TstBatallaRutas::saveStoresClearsAndCloses()
{
    QFETCH(int, index);
    QFETCH(QString, criterio);
    QFETCH(QString, message);
    openPage();
    addRows();
    save(index);
    // The last step of the save: the page leaves the stack.
    QTRY_COMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    // One information box, exactly one stored row, only the user's rows deleted while OTRO keeps
    // 2, and getrutas then lists none.
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|") + message});
    QCOMPARE(stored(), QStringList{criterio});
    QCOMPARE(page()->getbatallapor(), criterio);
    QCOMPARE(rowsOf(Account().cod_user), qint64(0));
    QCOMPARE(rowsOf(QStringLiteral("OTRO")), qint64(2));
    QVERIFY(rutas().getrutas().isEmpty());

    // Shown again, the drop-down keeps the choice made.
    m_app->pm()->ShowPage(QStringLiteral("BatallaRutas"));
    QTRY_COMPARE(m_app->topId(), QStringLiteral("batallarutas"));
    // Shown again, the drop-down sits on the index just saved.
    QCOMPARE(page()->cbmcampos->selectedIndex(), index);
}

void TstBatallaRutas::savingSameCriterionAgainStillClears()
{
    openPage();
    save(5);
    QTRY_COMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    addRows();
    MsgBox::clearHistory();
    m_app->pm()->ShowPage(QStringLiteral("BatallaRutas"));
    QTRY_COMPARE(m_app->topId(), QStringLiteral("batallarutas"));
    // Saving the unchanged CAPITAL again still deletes the rows added in between and keeps a
    // single stored row.
    save(-1); // the drop-down still shows CAPITAL
    QTRY_COMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    // History was cleared before the second save, so this one box is its message.
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(stored(), QStringList{QStringLiteral("CAPITAL")});
    QCOMPARE(rowsOf(Account().cod_user), qint64(0));
    QCOMPARE(rowsOf(QStringLiteral("OTRO")), qint64(2));
}

void TstBatallaRutas::nextDownloadSendsNewCriterion()
{
    openPage();
    save(6);
    QTRY_COMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    const Map r = runTask(rutas().dwRutas());
    QVERIFY(!values::toBool(r.get(QStringLiteral("err")))); // this stand-in has no route for the user
    int found = 0;
    // Exactly one getRutas since init cleared the requests, and it sends the saved criterion as
    // parametros.batalla.
    for (const auto &req : m_app->server().requests("/api.php")) {
        if (functionOf(req) == QLatin1String("getRutas")) {
            ++found;
            QCOMPARE(parametros(req).value(QStringLiteral("batalla")).toString(), QStringLiteral("NO BATALLAR"));
        }
    }
    QCOMPARE(found, 1);
}

void TstBatallaRutas::forgetSessionEmptiesTheChoice()
{
    openPage();
    page()->cbmcampos->pickByUser(4);
    QCOMPARE(page()->cbmcampos->selectedIndex(), 4);
    page()->forgetSession();
    // forgetSession returns the drop-down to the empty item; with nothing stored the criterion
    // reads ABONOS.
    QCOMPARE(page()->cbmcampos->selectedIndex(), 0);
    QCOMPARE(page()->getbatallapor(), QStringLiteral("ABONOS"));
}

void TstBatallaRutas::logoutEmptiesTheChoice()
{
    openPage();
    page()->cbmcampos->pickByUser(3);
    QCOMPARE(page()->cbmcampos->selectedIndex(), 3);
    // The session's own logout tells the page that the user changed.
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    QCOMPARE(page()->cbmcampos->selectedIndex(), 0);
}

void TstBatallaRutas::secondTapWhileSavingStartsNothing()
{
    openPage();
    addRows();
    // Index 2 is COBRO; no answer is queued, so the save's box stays open until clicked.
    page()->cbmcampos->pickByUser(2);
    page()->btn1->bt->click();
    QTRY_COMPARE(MsgBox::openBoxes().size(), 1);
    // The second tap comes while that box is open and must add neither a box nor a second save.
    page()->btn1->bt->click();
    // The first save's message is still open; the second tap added nothing.
    QCOMPARE(MsgBox::openBoxes().size(), 1);
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(MsgBox::openBoxes().first()->buttons().size(), 1);
    MsgBox::openBoxes().first()->buttons().first()->click();
    QTRY_COMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    QCOMPARE(boxes().size(), 1);
    // After Ok the effects of one save only: one box, COBRO stored once, the user's rows gone.
    QCOMPARE(stored(), QStringList{QStringLiteral("COBRO")});
    QCOMPARE(rowsOf(Account().cod_user), qint64(0));
}

QTEST_MAIN(TstBatallaRutas)
#include "tst_batallarutas.moc"
