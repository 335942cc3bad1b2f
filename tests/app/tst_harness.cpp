#include "appharness.h"

#include "pages/entry/mainpage.h"
#include "platform/pagemanager.h"

#include <QTest>

using namespace vorn;
using namespace vorn::test;

// The application harness used by the page tests: a full start and stop,
// twice in one process, with and without a session.
class TstHarness : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startWithoutSessionStaysOnMainPage()
    {
        AppHarness app;
        app.start();
        QVERIFY(app.main());
        QCOMPARE(app.stackIds(), QStringList{QStringLiteral("mainpage")});
        QCOMPARE(app.main()->api_vorn.url_api, QString::fromStdString(app.server().baseUrl()) + QStringLiteral("/api.php"));
        app.stop();
        // stop() must leave no PageManager instance, because another start follows in this same
        // process.
        QVERIFY(!PageManager::instance());
    }

    void startWithSessionOpensMenuAlone()
    {
        AppHarness app;
        Map session;
        session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
        session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
        app.writeSession(session);
        app.start();
        // The menu arrives only after start() returns, so this polls. The main page stays
        // registered although it has left the stack.
        QVERIFY(waitUntil([&] { return app.topId() == QStringLiteral("pgmenu"); }));
        QCOMPARE(app.stackIds(), QStringList{QStringLiteral("pgmenu")});
        QVERIFY(app.pm()->hasPage(QStringLiteral("MainPage")));
    }
};

QTEST_MAIN(TstHarness)
#include "tst_harness.moc"
