// The login form: refusals, the outdated-version refusal that opens the update
// page, a successful login that ends on a new menu page, and the Enter keys.
#include "entryhelpers.h"

#include "pages/entry/pgactualizarsystem.h"
#include "pages/menu/pgmenu.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

class TstLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusedLoginStaysOnForm();
    void sessionNotSavedStaysOnForm();
    void busyOverlayWhileWaiting();
    void outdatedRefusalOpensUpdatePage_data();
    void outdatedRefusalOpensUpdatePage();
    void secondOutdatedRefusalOnlyShowsUpdatePage();
    void successWelcomesThenMenuAlone();
    void enterInEmailMovesToPassword_data();
    void enterInEmailMovesToPassword();
    void enterInPassword_data();
    void enterInPassword();

private:
    // Fresh per test: m_app is the running application, m_api's handlers answer the requests sent
    // to m_app's server, and m_log collects the log lines that logCount reads.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<LogCapture> m_log;

    // These helpers use QVERIFY, which on failure returns only from the helper itself; the failure
    // is recorded, but the calling test keeps running.
    void startOnLoginForm();
    void fill(const QString &correo, const QString &pass);
    void pressLogin();
    // Waits until a box has been shown and answered.
    static bool waitAnswered(int count = 1)
    {
        // Looks at the count-th box ever shown, counting from 1: with count 2 it needs at least
        // two boxes in history and the second one answered. An answer of 0 counts as not yet
        // answered.
        return waitUntil([count] {
            const auto h = MsgBox::history();
            return h.size() >= count && h.at(count - 1).answer != 0;
        });
    }
    // Counts the captured lines equal to the given text, so the full line must be given.
    int logCount(const QString &line) const { return int(m_log->lines().count(line)); }
};

void TstLogin::initTestCase()
{
    // Runs once, before the first init builds any harness.
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstLogin::init()
{
    // Both are cleared before the harness starts, so a previous test's leftover answers cannot
    // answer this test's boxes.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
    m_log = std::make_unique<LogCapture>();
}

void TstLogin::cleanup()
{
    // Closes any box a test left open, such as one shown after a failed check, before the harness
    // is destroyed; done(0) is the value waitAnswered treats as unanswered.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    m_log.reset();
    MsgBox::clearAnswers();
}

void TstLogin::startOnLoginForm()
{
    m_app->start();
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
}

void TstLogin::fill(const QString &correo, const QString &pass)
{
    auto *c = formView<HintTextField>(*m_app, "txcorreo");
    auto *p = formView<HintTextField>(*m_app, "txpass");
    QVERIFY(c && p);
    // Clearing first lets a test call fill again without the new text being appended to the old.
    c->clear();
    p->clear();
    // keyClicks types one key at a time, so the text goes through the field's own key handling, as
    // a user's typing would.
    QTest::keyClicks(c, correo);
    QTest::keyClicks(p, pass);
}

void TstLogin::pressLogin()
{
    auto *b = formView<boton>(*m_app, "btn_acceso");
    QVERIFY(b && b->bt);
    // The click goes to the inner bt widget, which was checked above to be non-null.
    QTest::mouseClick(b->bt, Qt::LeftButton);
}

void TstLogin::refusedLoginStaysOnForm()
{
    startOnLoginForm();
    fill(QStringLiteral("  ana@example.com "), QStringLiteral(" mala "));
    // Queued before the press, so the refusal box is answered as soon as it shows.
    MsgBox::answerNext(answer::Positive);
    pressLogin();
    QVERIFY(waitAnswered());
    // Leaves time for any page change the answer might start, so the stack check below would see
    // it.
    AppHarness::spin(150);

    // Each entry of boxes() reads as title, then "|", then the text.
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + kRefused});
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // A refused login leaves no session file behind.
    QVERIFY(!files::exists(files::docPath(QStringLiteral("memoria.dll"))));
    // E-mail trimmed, password exactly as typed.
    const auto requests = m_app->server().requests("/api.php");
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(functionOf(requests[0]), QStringLiteral("login"));
    QCOMPARE(parametros(requests[0]).value(QStringLiteral("correo")).toString(), QStringLiteral("ana@example.com"));
    QCOMPARE(parametros(requests[0]).value(QStringLiteral("pass")).toString(), QStringLiteral(" mala "));
    // The form keeps what was typed.
    QCOMPARE(formView<HintTextField>(*m_app, "txcorreo")->text(), QStringLiteral("  ana@example.com "));
    QCOMPARE(formView<HintTextField>(*m_app, "txpass")->text(), QStringLiteral(" mala "));
    QVERIFY(!m_app->pm()->hasPage(QStringLiteral("pgMenu")));
}

void TstLogin::sessionNotSavedStaysOnForm()
{
    startOnLoginForm();
    // The server accepts, but the session file's name is taken by a folder:
    // the session cannot be saved, and the login fails with that reason.
    const QString taken = files::docPath(QStringLiteral("memoria.dll"));
    // A folder with the session file's exact path makes the write fail after the server has
    // accepted the login.
    QVERIFY(QDir().mkpath(taken));
    fill(m_api->account.correo, m_api->account.pass);
    MsgBox::answerNext(answer::Positive);
    pressLogin();
    QVERIFY(waitAnswered());

    // The reason after the colon is the system's error text for writing to a folder.
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|No se pudo guardar la sesión: Is a directory")});
    QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 1);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(QFileInfo(taken).isDir());
    // The in-memory session state is not set when the file could not be saved.
    QVERIFY(!m_app->main()->accesos.getstate());
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QVERIFY(!m_app->pm()->hasPage(QStringLiteral("pgMenu")));
    QVERIFY(loginFormShown(*m_app));
    QCOMPARE(formView<HintTextField>(*m_app, "txcorreo")->text(), m_api->account.correo);
}

void TstLogin::busyOverlayWhileWaiting()
{
    startOnLoginForm();
    fill(QStringLiteral("ana@example.com"), QStringLiteral("mala"));
    // The refusal is queued for the next /api.php request.
    m_app->server().queue("/api.php",
                          reply(standin::apiAnswer(0, kRefused.toStdString()), 500));
    pressLogin();
    // Checked right after the click, and again below while the box history is still empty: the
    // overlay shows while the request is pending.
    QVERIFY(waitUntil([&] { return m_app->main()->progressbar.isShowing(); }));
    QCOMPARE(m_app->main()->progressbar.lbmsj()->text(), QStringLiteral("Procesando, espere..."));
    QVERIFY(MsgBox::history().isEmpty());
    // The overlay is gone before the refusal shows.
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // No answer was queued in this test, so the box stays open until it is clicked here;
    // waitAnswered then confirms the click was recorded.
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitAnswered());
}

void TstLogin::outdatedRefusalOpensUpdatePage_data()
{
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<bool>("opens");
    // The refusal text is matched whatever its letter case, but in full: chopped(1) drops the last
    // character, and that row must not open the page.
    QTest::newRow("as the server writes it") << kOutdated << true;
    QTest::newRow("upper case") << kOutdated.toUpper() << true;
    QTest::newRow("lower case") << kOutdated.toLower() << true;
    QTest::newRow("without the final stop") << kOutdated.chopped(1) << false;
    QTest::newRow("another refusal") << kRefused << false;
}

void TstLogin::outdatedRefusalOpensUpdatePage()
{
    QFETCH(QString, serverText);
    QFETCH(bool, opens);
    m_api->outdatedText = serverText;
    startOnLoginForm();
    fill(QStringLiteral("viejo@example.com"), QStringLiteral("clave"));
    pressLogin();
    // The alert comes first; the update page only after it is dismissed.
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + serverText});
    // The box is still open here; the stack still holding only mainpage shows the update page
    // waits for the dismissal.
    AppHarness::spin(100);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitAnswered());

    if (opens) {
        QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("actualizarsystem"); }));
        QCOMPARE(m_app->stackIds(), (QStringList{QStringLiteral("mainpage"), QStringLiteral("actualizarsystem")}));
        // The same actualizarsystem object on main() is checked in both branches: initialized only
        // when the page was opened.
        QVERIFY(m_app->main()->actualizarsystem->initialized);
    } else {
        AppHarness::spin(200);
        QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
        QVERIFY(!m_app->pm()->hasPage(QStringLiteral("ActualizarSystem")));
        QVERIFY(!m_app->main()->actualizarsystem->initialized);
    }
    QVERIFY(!m_app->pm()->hasPage(QStringLiteral("pgMenu")));
    QCOMPARE(formView<HintTextField>(*m_app, "txcorreo")->text(), QStringLiteral("viejo@example.com"));
}

void TstLogin::secondOutdatedRefusalOnlyShowsUpdatePage()
{
    startOnLoginForm();
    // One creation log line per page instance; the count below shows whether a second instance was
    // built.
    const QString created = QStringLiteral("PageManager: Page_Created actualizarsystem");
    fill(QStringLiteral("viejo@example.com"), QStringLiteral("clave"));
    MsgBox::answerNext(answer::Positive);
    pressLogin();
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("actualizarsystem"); }));
    // The update page asks for its release notes on appearing; let it finish.
    QVERIFY(waitUntil([&] { return m_app->server().requests("/config_server.php").size() == 1 &&
                                   !m_app->main()->progressbar.isShowing(); }));
    // QPointer becomes null if the page is deleted, so the comparison further down also shows the
    // page outlived ClosePage.
    QPointer<Page> update = m_app->pm()->GetTopPage();
    QCOMPARE(update.data(), static_cast<Page *>(m_app->main()->actualizarsystem));
    QCOMPARE(logCount(created), 1);

    // Back to the login form, which kept what was typed.
    m_app->pm()->ClosePage(update);
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("mainpage"); }));
    QCOMPARE(formView<HintTextField>(*m_app, "txcorreo")->text(), QStringLiteral("viejo@example.com"));

    // Cleared so boxes() below lists only the second refusal.
    MsgBox::clearHistory();
    MsgBox::answerNext(answer::Positive);
    pressLogin();
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("actualizarsystem"); }));
    QVERIFY(waitUntil([&] { return m_app->server().requests("/config_server.php").size() == 2 &&
                                   !m_app->main()->progressbar.isShowing(); }));
    AppHarness::spin(100);
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + kOutdated});
    // The same page object comes back to the top, with no second creation and no duplicate-id
    // message.
    QCOMPARE(m_app->pm()->GetTopPage(), update.data());
    QCOMPARE(logCount(created), 1);
    QCOMPARE(logCount(QStringLiteral("Page with this id already exists: actualizarsystem!")), 0);
    QCOMPARE(m_app->stackIds(), (QStringList{QStringLiteral("mainpage"), QStringLiteral("actualizarsystem")}));
}

void TstLogin::successWelcomesThenMenuAlone()
{
    startOnLoginForm();
    const Account a = m_api->account;
    // Blanks around the e-mail do not stop the login, which matches the trimming checked in
    // refusedLoginStaysOnForm.
    fill(QStringLiteral(" ") + a.correo + QStringLiteral(" "), a.pass);
    pressLogin();
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|¡ Bienvenido(a) !")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // The session is written before the welcome; the menu waits for it.
    QVERIFY(files::exists(files::docPath(QStringLiteral("memoria.dll"))));
    QCOMPARE(m_app->main()->accesos.getcod_user(), a.cod_user);
    // The welcome box is still open here; the stack and the zero creation count show the menu is
    // not built before the box is answered.
    AppHarness::spin(150);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QCOMPARE(logCount(QStringLiteral("PageManager: Page_Created pgmenu")), 0);

    // Clicking the welcome button is what starts the move to the menu.
    MsgBox::openBoxes().first()->buttons().first()->click();
    // The menu page replaces the main page on the stack: the last step.
    QVERIFY(waitUntil([&] { return m_app->stackIds() == QStringList{QStringLiteral("pgmenu")}; }));
    QCOMPARE(logCount(QStringLiteral("PageManager: Page_Created pgmenu")), 1);
    auto *menu = qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu")));
    QVERIFY(menu);
    QVERIFY(menu->initialized);
    QVERIFY(menu->isCreated());
    // Beside them only the ranking criterion page, which the routes tab
    // started for the whole run.
    QVERIFY(waitUntil([&] {
        QStringList registered = m_app->pm()->ids();
        registered.sort();
        return registered ==
               QStringList{QStringLiteral("batallarutas"), QStringLiteral("mainpage"), QStringLiteral("pgmenu")};
    }));
    // The back control cannot lead to the main page.
    m_app->pm()->backRequested();
    AppHarness::spin(100);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    // The back request showed no box either: the welcome is still the only one.
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstLogin::enterInEmailMovesToPassword_data()
{
    QTest::addColumn<QString>("correo");
    QTest::addColumn<bool>("moves");
    // Enter moves focus only when the e-mail has some non-blank text; one letter is enough, and
    // blanks alone count as empty.
    QTest::newRow("e-mail") << "ana@example.com" << true;
    QTest::newRow("one letter") << "a" << true;
    QTest::newRow("blanks only") << "   " << false;
    QTest::newRow("empty") << "" << false;
}

void TstLogin::enterInEmailMovesToPassword()
{
    QFETCH(QString, correo);
    QFETCH(bool, moves);
    startOnLoginForm();
    // Activated first, since the focus checks below read QApplication::focusWidget.
    QVERIFY(activate(*m_app));
    auto *c = formView<HintTextField>(*m_app, "txcorreo");
    auto *p = formView<HintTextField>(*m_app, "txpass");
    c->setFocus();
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == c; }));
    QTest::keyClicks(c, correo);
    QTest::keyClick(c, Qt::Key_Return);
    if (moves) {
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() == p; }));
    } else {
        // Nothing is to happen: give it a moment to show that nothing does.
        AppHarness::spin(100);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(c));
    }
    QVERIFY(MsgBox::history().isEmpty());
    // requests() with no path covers every endpoint: Enter in the e-mail field never sends
    // anything.
    QVERIFY(m_app->server().requests().empty());
}

void TstLogin::enterInPassword_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QStringList>("shown");
    // Traced through the count check in enterInPassword: "   " trims to empty, so login is never
    // called, yet an alert is shown; "" gives neither a box nor a call; "mala" gives one call and
    // the refusal.
    QTest::newRow("blanks only: a login the session service refuses")
        << "   " << QStringList{QStringLiteral("¡Alerta!|La clave es requerida.")};
    QTest::newRow("empty: nothing") << "" << QStringList{};
    QTest::newRow("wrong password") << "mala" << QStringList{QStringLiteral("¡Alerta!|") + kRefused};
}

void TstLogin::enterInPassword()
{
    QFETCH(QString, pass);
    QFETCH(QStringList, shown);
    startOnLoginForm();
    fill(QStringLiteral("ana@example.com"), pass);
    // Queued even for rows that expect no box.
    MsgBox::answerNext(answer::Positive);
    QTest::keyClick(formView<HintTextField>(*m_app, "txpass"), Qt::Key_Return);
    // Waits only when a box is expected; the spin that follows gives a late box or request in the
    // empty row time to appear before the checks.
    if (!shown.isEmpty())
        QVERIFY(waitAnswered());
    AppHarness::spin(200);
    QCOMPARE(boxes(), shown);
    // The login call is made only when the trimmed password is not empty, which ties this count to
    // the data rows.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), pass.trimmed().isEmpty() ? 0 : 1);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
}

QTEST_MAIN(TstLogin)
#include "tst_login.moc"
