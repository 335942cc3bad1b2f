// The application's launch over a fresh documents folder, and its trips to
// the background (window minimised) and back (window restored).
#include "answers.h"
#include "eventmarker.h"
#include "testenv.h"

#include "app/appdelegate.h"
#include "app/vornmain.h"
#include "pages/entry/mainpage.h"
#include "platform/navigation.h"
#include "platform/page.h"
#include "platform/pagemanager.h"

#include <QDir>
#include <QLabel>
#include <QLoggingCategory>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using namespace vorn;
using vorn::test::modeOf;

namespace {

// Counts only lines equal to the whole string, so a line carrying extra text is not counted.
int count(const QStringList &lines, const QString &exact)
{
    return int(std::count(lines.cbegin(), lines.cend(), exact));
}

} // namespace

// Every test works on the one launch made in initTestCase. Qt Test runs the slots in their
// declared order, so each test starts from the window state the previous one left: launched, then
// minimised and restored, and so on.
class TstStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void launchEndsWithMainPageAlone();
    void storesAreOwnerOnly_data();
    void storesAreOwnerOnly();
    void minimiseAndRestore();
    void restoreWithoutMinimise();
    void secondRoundTrip();
    void cleanupTestCase();

private:
    // Before anything opens a store.
    test::TempDocuments m_docs;
    // Made before prepareApplication() and launch(), so that everything the launch logs is
    // captured.
    std::unique_ptr<test::LogCapture> m_log;
    // A guarded pointer: it reads null once the window is gone, so the delete in cleanupTestCase
    // cannot free it twice.
    QPointer<AppWindow> m_window;
    QStringList m_launchLines;      // logged while launch() ran
    QStringList m_afterLoopLines;   // logged once the event loop had run

    PageManager *pm() const { return PageManager::instance(); }
    QString navTitle() const
    {
        return m_window->navigation()->findChild<QLabel *>(QStringLiteral("navtitle"))->text();
    }
    static QString mainId() { return QStringLiteral("mainpage"); }
    // The exact log line the page manager writes for an event on the main page, for example
    // "PageManager: Page_Appear mainpage".
    static QString eventLine(const char *event)
    {
        return QStringLiteral("PageManager: ") + QLatin1String(event) + QLatin1Char(' ') + mainId();
    }
};

void TstStartup::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // The page manager's event lines are logged in the vorn.info category; without this rule the
    // counts below would all read 0.
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.info=true"));
    // The launch must start over a documents folder that does not exist yet.
    QVERIFY(!QFileInfo::exists(m_docs.documents()));

    m_log = std::make_unique<test::LogCapture>();
    prepareApplication();
    m_window = launch();
    // Taken before any event loop has run, so it holds only what launch() logged synchronously.
    m_launchLines = m_log->lines();
    QVERIFY(m_window);
}

void TstStartup::launchEndsWithMainPageAlone()
{
    // What launch() left before the event loop ran.
    QCOMPARE(count(m_launchLines, QStringLiteral("didFinishLaunchingWithOptions")), 1);
    QCOMPARE(m_launchLines.value(0), QStringLiteral("didFinishLaunchingWithOptions"));
    QCOMPARE(count(m_launchLines, eventLine("Page_Created")), 1);
    // Page_Appear is queued, so launch() alone never delivers it.
    QCOMPARE(count(m_launchLines, eventLine("Page_Appear")), 0);

    QVERIFY(m_window->isVisible());
    NavigationController *nav = m_window->navigation();
    QVERIFY(nav);
    QCOMPARE(m_window->centralWidget(), nav);
    QCOMPARE(main::instance().navcontrol.data(), nav);
    QCOMPARE(main::instance().app, qApp);

    PageManager *manager = pm();
    QVERIFY(manager);
    QCOMPARE(manager->navigation(), nav);
    QVERIFY(manager->inForeground());
    Page *mainPage = manager->mainPage();
    QVERIFY(qobject_cast<mainpage *>(mainPage));
    QCOMPARE(mainpage::instance(), mainPage);
    QCOMPARE(manager->GetPage(QStringLiteral("MainPage")), mainPage);
    // Page lookup ignores case: "MainPage" and "MAINPAGE" both find the main page.
    QCOMPARE(manager->GetPage(QStringLiteral("MAINPAGE")), mainPage);
    QVERIFY(mainPage->isCreated());
    QCOMPARE(manager->stack(), QList<Page *>{mainPage});
    QCOMPARE(nav->views(), QList<QWidget *>{mainPage->root()});
    QCOMPARE(manager->ids(), QStringList{mainId()});
    QCOMPARE(navTitle(), QStringLiteral("Accesos Vorn"));
    // With one page on the stack, the back button stays hidden.
    QVERIFY(!nav->findChild<QToolButton *>(QStringLiteral("navback"))->isVisible());

    // Once the event loop runs, the main page appears exactly once.
    QTRY_COMPARE(count(m_log->lines(), eventLine("Page_Appear")), 1);
    // QTRY_COMPARE stops at the first match. Draining the remaining events is what lets a second,
    // late Page_Appear show up in the next count.
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 1);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 0);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Created")), 1);
    QCOMPARE(manager->stack(), QList<Page *>{mainPage});
    QCOMPARE(navTitle(), QStringLiteral("Accesos Vorn"));
    QVERIFY(!QFileInfo::exists(QDir(m_docs.documents()).filePath(QStringLiteral("memoria.dll"))));
}

void TstStartup::storesAreOwnerOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("server address store") << "server.properties";
    QTest::newRow("route table") << "rutas.dll";
}

void TstStartup::storesAreOwnerOnly()
{
    QFETCH(QString, name);
    const QString dir = m_docs.documents();
    QVERIFY(dir.startsWith(m_docs.root()));
    // The documents folder must be owner-only (0700), and each store the launch wrote must be
    // 0600.
    QCOMPARE(modeOf(dir), 0700);
    const QString path = QDir(dir).filePath(name);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    QCOMPARE(modeOf(path), 0600);
}

void TstStartup::minimiseAndRestore()
{
    test::eventsDelivered();
    m_log->clear();
    Page *mainPage = pm()->mainPage();

    // Minimising is handled synchronously: Page_Disappear and then Page_Background are logged
    // before showMinimized() returns.
    m_window->showMinimized();
    // Background: both callbacks at once, inside the minimise.
    QVERIFY(!pm()->inForeground());
    QCOMPARE(count(m_log->lines(), eventLine("Page_Disappear")), 1);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Background")), 1);
    const QStringList lines = m_log->lines();
    QVERIFY(lines.indexOf(eventLine("Page_Disappear")) < lines.indexOf(eventLine("Page_Background")));
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 0);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 0);

    // Restoring sets the foreground flag at once, while Page_Appear and Page_Foreground wait for
    // the event loop.
    m_window->showNormal();
    QVERIFY(pm()->inForeground());
    // Queued: nothing before the event loop runs.
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 0);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 0);
    QTRY_COMPARE(count(m_log->lines(), eventLine("Page_Appear")), 1);
    QTRY_COMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 1);
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 1);
    // The restore raised no new Page_Background; the single line is the one from the minimise.
    QCOMPARE(count(m_log->lines(), eventLine("Page_Background")), 1);

    // Nothing changes on screen.
    QCOMPARE(pm()->stack(), QList<Page *>{mainPage});
    QCOMPARE(navTitle(), QStringLiteral("Accesos Vorn"));
}

void TstStartup::restoreWithoutMinimise()
{
    test::eventsDelivered();
    m_log->clear();
    QVERIFY(!(m_window->windowState() & Qt::WindowMinimized));

    // Restoring a window that is not minimised is no return to the foreground.
    m_window->showNormal();
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 0);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 0);

    // A resume that no pause preceded raises Page_Foreground only.
    main::instance().application_foreground();
    QTRY_COMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 1);
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 0);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Background")), 0);
}

void TstStartup::secondRoundTrip()
{
    test::eventsDelivered();
    m_log->clear();
    // The counts are cumulative since the clear, so round i expects i events of each kind.
    for (int i = 1; i <= 2; ++i) {
        m_window->setWindowState(m_window->windowState() | Qt::WindowMinimized);
        QCOMPARE(count(m_log->lines(), eventLine("Page_Background")), i);
        // As a user would: the window system settles before the restore.
        QTest::qWait(50);
        // The restore must start from a window that is really minimised; otherwise it would not
        // count as a return to the foreground, as restoreWithoutMinimise shows.
        QVERIFY(m_window->windowState() & Qt::WindowMinimized);
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        QTRY_COMPARE(count(m_log->lines(), eventLine("Page_Appear")), i);
    }
    test::eventsDelivered();
    QCOMPARE(count(m_log->lines(), eventLine("Page_Appear")), 2);
    QCOMPARE(count(m_log->lines(), eventLine("Page_Foreground")), 2);
}

void TstStartup::cleanupTestCase()
{
    // Deleting through the guarded pointer gives null if the window was already destroyed, and
    // deleting null does nothing.
    delete m_window.data();
    m_log.reset();
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
