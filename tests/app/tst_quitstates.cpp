// SIGTERM and SIGINT quit the whole application from wherever the user is:
// a form with typed text, a dialog without a cancel button, a box asking to
// confirm a deletion, a request the server holds. The signal is raised in
// the process, whose event loop runs as the application's own; the quit
// ends it with code 0, hides everything without sending what the user did
// not confirm, ends every wait and removes the run's working files. A
// second signal during the quit's wait for work off the UI thread ends
// that wait at once.
#include "entryhelpers.h"

#include "sqlgate.h"

#include "app/appdelegate.h"
#include "pages/menu/pgmenu.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/sqlstore.h"
#include "platform/workfolder.h"
#include "ui/common/clsprogressbar.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <optional>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

enum class State {
    AddUserForm,     // the add-user form with a new user's e-mail and password typed
    PasswordForm,    // a user's change of password with the new one typed twice
    OptionsDialog,   // a user's options: a dialog with no cancel button
    DeleteBox,       // "El usuario será eliminado": Eliminar / No
    HeldUserList,    // the user list asked for, its answer held by the server
};

QJsonObject user(const QString &code, const QString &correo, int rango)
{
    QJsonObject o;
    o.insert(QStringLiteral("cod_user"), code);
    o.insert(QStringLiteral("correo"), correo);
    o.insert(QStringLiteral("pass"), QStringLiteral("secreta77"));
    o.insert(QStringLiteral("rango"), rango);
    o.insert(QStringLiteral("state"), 1);
    o.insert(QStringLiteral("fecha_reg"), QStringLiteral("2024-03-05"));
    return o;
}

// The event loop of the application, as main() runs it; a quit that never
// comes ends it with 99 after a bound that only stops a hang.
int runEventLoop()
{
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hang.start(2 * kMinWaitMs);
    return QCoreApplication::exec();
}

QStringList visibleWindows()
{
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out.append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName());
    return out;
}

} // namespace

class TstQuitStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signalQuitsFromState_data();
    void signalQuitsFromState();
    void secondSignalEndsTheQuitsWait_data();
    void secondSignalEndsTheQuitsWait();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    // Read by the server's threads.
    std::atomic<bool> m_holdUsers{false};

    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    bool busy() const { return m_app->main()->progressbar.isShowing(); }
    void startOnMenu();
    void openUsersTab();
    void openOptions();
    void reach(State state);
};

void TstQuitStates::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstQuitStates::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_holdUsers = false;
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    const QJsonArray users{user(QStringLiteral("1"), QStringLiteral("ana@example.com"), 1),
                           user(QStringLiteral("2"), QStringLiteral("caja@example.com"), 0)};
    m_app->server().on("/api.php", [this, users](const standin::Request &req) {
        const QJsonObject rq = phpRequest(req);
        const QString cls = rq.value(QStringLiteral("class")).toString();
        const QString fn = rq.value(QStringLiteral("function")).toString();
        if (cls == QLatin1String("rutas"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
        if (cls != QLatin1String("usuarios"))
            return m_api->answer(req);
        if (fn == QLatin1String("ObtenerUsuarios")) {
            const std::string list = QJsonDocument(users).toJson(QJsonDocument::Compact).toStdString();
            // Held: answered when the server goes, at the end of the test.
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(list))), m_holdUsers ? 120000 : 0);
        }
        return reply(standin::apiAnswer(1, ""));
    });
}

void TstQuitStates::cleanup()
{
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstQuitStates::startOnMenu()
{
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("pgmenu") && menu() && menu()->footerMenu &&
               menu()->routeFills >= 1 && !busy();
    }));
}

void TstQuitStates::openUsersTab()
{
    QTest::mouseClick(menu()->footerMenu->button(4), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menu()->listusuarios && menu()->listusuarios->count() == 2 && !busy(); }));
}

void TstQuitStates::openOptions()
{
    QWidget *row = menu()->listusuarios->view(1);
    QVERIFY(row);
    QTest::mouseClick(row->findChild<QPushButton *>(QStringLiteral("btnuser")), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menu()->modalusuarios && menu()->modalusuarios->isVisible() && menu()->opuser3; }));
}

void TstQuitStates::reach(State state)
{
    startOnMenu();
    if (QTest::currentTestFailed())
        return;
    switch (state) {
    case State::AddUserForm:
        openUsersTab();
        QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
        QVERIFY(waitUntil(
            [&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->txnewuser; }));
        QTest::keyClicks(menu()->txnewuser, QStringLiteral("nuevo@example.com"));
        QTest::keyClicks(menu()->txnewuserpass, QStringLiteral("clave123"));
        QCOMPARE(menu()->txnewuser->text(), QStringLiteral("nuevo@example.com"));
        break;
    case State::PasswordForm:
        openUsersTab();
        openOptions();
        QTest::mouseClick(menu()->opuser1, Qt::LeftButton);
        QVERIFY(waitUntil([&] {
            return menu()->modalpermisosuser && menu()->modalpermisosuser->isVisible() && menu()->txpass1;
        }));
        QTest::keyClicks(menu()->txpass1, QStringLiteral("nueva77"));
        QTest::keyClicks(menu()->txpass2, QStringLiteral("nueva77"));
        QCOMPARE(menu()->txpass2->text(), QStringLiteral("nueva77"));
        break;
    case State::OptionsDialog:
        openUsersTab();
        openOptions();
        break;
    case State::DeleteBox:
        openUsersTab();
        openOptions();
        QTest::mouseClick(menu()->opuser3, Qt::LeftButton);
        QVERIFY(waitForTitled(QStringLiteral("Confirmar")));
        break;
    case State::HeldUserList:
        m_holdUsers = true;
        QTest::mouseClick(menu()->footerMenu->button(4), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return apiCalls(*m_app, QStringLiteral("ObtenerUsuarios")) == 1; }));
        QVERIFY(busy());
        break;
    }
}

void TstQuitStates::signalQuitsFromState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("unconfirmed"); // the call the user did not confirm
    QTest::newRow("add-user form, SIGTERM") << int(State::AddUserForm) << int(SIGTERM) << "addUser";
    QTest::newRow("password form, SIGINT") << int(State::PasswordForm) << int(SIGINT) << "cambiarPass";
    QTest::newRow("options dialog, SIGTERM") << int(State::OptionsDialog) << int(SIGTERM) << "delUser";
    QTest::newRow("delete box, SIGINT") << int(State::DeleteBox) << int(SIGINT) << "delUser";
    QTest::newRow("held user list, SIGTERM") << int(State::HeldUserList) << int(SIGTERM) << QString();
}

void TstQuitStates::signalQuitsFromState()
{
    QFETCH(int, state);
    QFETCH(int, signal);
    QFETCH(QString, unconfirmed);
    reach(State(state));
    if (QTest::currentTestFailed())
        return;
    const QString run = workfolder::path();
    QVERIFY(QFileInfo(run).isDir());
    QVERIFY(!visibleWindows().isEmpty());
    const size_t asked = m_app->server().requests().size();
    LogCapture log;

    QCOMPARE(::raise(signal), 0);
    QCOMPARE(runEventLoop(), 0);
    QVERIFY(log.contains(QStringLiteral("quit asked by a signal")));
    QCOMPARE(visibleWindows(), QStringList());

    QVERIFY(finishApplication(m_app->window()));
    QCOMPARE(async::pendingWaits(), 0);
    QVERIFY(!QFileInfo::exists(run));
    // Nothing was sent once the signal came.
    QCOMPARE(m_app->server().requests().size(), asked);
    if (!unconfirmed.isEmpty())
        QCOMPARE(apiCalls(*m_app, unconfirmed), 0);
    QVERIFY(MsgBox::openBoxes().isEmpty());
}

void TstQuitStates::secondSignalEndsTheQuitsWait_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("page being built") << false;
    QTest::newRow("database save") << true;
}

void TstQuitStates::secondSignalEndsTheQuitsWait()
{
    QFETCH(bool, save);
    startOnMenu();
    const QString run = workfolder::path();
    // Work off the UI thread that does not end until the test lets it: a
    // page being built in the shared pool, or a save whose rows pass the
    // SQL gate.
    auto gate = std::make_shared<QSemaphore>();
    sqlgate::install();
    const auto release = qScopeGuard([gate] {
        gate->release();
        sqlgate::open();
        QThreadPool::globalInstance()->waitForDone(kMinWaitMs);
        SqlStore::waitForBackgroundWork(QDeadlineTimer(kMinWaitMs));
    });
    SqlStore store;
    std::optional<QCoro::Task<bool>> saving;
    if (save) {
        QVERIFY(store.open(files::docPath(QStringLiteral("prueba.dll"))));
        QVERIFY(store.exec(QStringLiteral("create table t(n INTEGER)")));
        saving = store.batchAsync(QStringLiteral("insert into t(n) values(held(?))"), {{1}, {2}});
        QVERIFY(waitUntil([] { return sqlgate::waiting() == 1; }));
    } else {
        QThreadPool::globalInstance()->start([gate] { gate->acquire(); });
    }
    LogCapture log;

    QCOMPARE(::raise(SIGTERM), 0);
    QCOMPARE(runEventLoop(), 0);
    // The user insists while the quit waits.
    QCOMPARE(::raise(SIGTERM), 0);
    const bool ended = finishApplication(m_app->window());
    QVERIFY(log.contains(QStringLiteral("a signal insisted")));
    QVERIFY(!log.contains(QStringLiteral("work still running at the quit")));
    QVERIFY(!ended);
    QCOMPARE(async::pendingWaits(), 0);
    QVERIFY(!QFileInfo::exists(run));
    if (save) {
        // Not waited for: the save still holds at the gate, uncommitted.
        QCOMPARE(sqlgate::waiting(), 1);
        QCOMPARE(store.scalar(QStringLiteral("select count(*) from t")).value_or(-1).toInt(), 0);
    } else {
        QVERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
    }
}

QTEST_MAIN(TstQuitStates)
#include "tst_quitstates.moc"
