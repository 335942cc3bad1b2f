// A change of the logged-in user as the pages see it: after a logout the
// login form keeps the e-mail and forgets the password; the rename page shows
// the company of the user logged in now; a logout that cannot remove the
// session keeps the user on the menu; and the menu page goes with the
// application when it quits while the menu shows.
#include "entryhelpers.h"
#include "logoutflow.h"
#include "ui/common/clsprogressbar.h"

#include "pages/entry/pgnomvorn.h"
#include "pages/menu/pgmenu.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

// The machine may be busy (the web engine above all starts slowly then): each
// wait is for the final state of a flow, with room to spare.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000)
{
    return vorn::test::waitUntil(condition, timeoutMs);
}

class TstSessionChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init()
    {
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
        m_app = std::make_unique<AppHarness>();
        m_api = std::make_unique<StandinApi>();
        m_api->install(m_app->server());
    }
    void cleanup()
    {
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
        m_app.reset();
        m_api.reset();
        MsgBox::clearAnswers();
    }

    void logoutForgetsThePasswordAndKeepsTheEmail();
    void renamePageShowsTheCompanyOfTheNextLogin();
    void logoutThatCannotRemoveTheSessionStaysOnTheMenu();
    void menuPageGoesWhenTheApplicationQuits();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;

    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    // Logs in through the login form on screen and waits for the menu page.
    bool loginAs(const QString &correo, const QString &pass);
    // Logs out through the menu's account tab and waits for the login form.
    bool logout();
    // Opens the rename page over the menu and waits until it shows.
    pgnomvorn *openRename();
};

bool TstSessionChange::loginAs(const QString &correo, const QString &pass)
{
    return loginThroughForm(*m_app, correo, pass);
}

bool TstSessionChange::logout()
{
    pgmenu *m = menu();
    if (!m)
        return false;
    m->footerMenu->button(1)->click();
    if (!waitFor([&] { return m->sombra && m->sombra->findChild<QPushButton *>(QStringLiteral("btnclosesesion")); }))
        return false;
    MsgBox::answerNext(answer::Positive);
    m->sombra->findChild<QPushButton *>(QStringLiteral("btnclosesesion"))->click();
    return waitFor([&] { return m_app->topId() == QStringLiteral("mainpage") && loginFormShown(*m_app); });
}

pgnomvorn *TstSessionChange::openRename()
{
    if (!runTask(m_app->main()->startNomVorn(), 5000))
        return nullptr;
    m_app->pm()->ShowPage(QStringLiteral("NomVorn"));
    if (!waitFor([&] { return m_app->topId() == QStringLiteral("nomvorn"); }))
        return nullptr;
    return m_app->main()->nomvorn;
}

void TstSessionChange::logoutForgetsThePasswordAndKeepsTheEmail()
{
    m_app->start();
    QVERIFY(loginAs(m_api->account.correo, m_api->account.pass));
    QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 1);
    QVERIFY(logout());

    // The form the user left: the e-mail stays, the password went.
    auto *c = formView<HintTextField>(*m_app, "txcorreo");
    auto *p = formView<HintTextField>(*m_app, "txpass");
    QVERIFY(c && p);
    QCOMPARE(c->text(), m_api->account.correo);
    QCOMPARE(p->text(), QString());

    // "Ingresar" at once: the empty password is refused before any request.
    MsgBox::clearHistory();
    MsgBox::answerNext(answer::Positive);
    formView<boton>(*m_app, "btn_acceso")->bt->click();
    QVERIFY(waitFor([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|La clave es requerida.")});
    QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 1);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QVERIFY(!files::exists(files::docPath(QStringLiteral("memoria.dll"))));
}

void TstSessionChange::renamePageShowsTheCompanyOfTheNextLogin()
{
    m_app->start();
    QVERIFY(loginAs(m_api->account.correo, m_api->account.pass));
    pgnomvorn *page = openRename();
    QVERIFY(page && page->txnom1 && page->txnom2);
    QCOMPARE(page->txnom1->text(), QStringLiteral("Tienda Sol"));
    QTest::keyClicks(page->txnom2, QStringLiteral("Nombre a medias"));
    m_app->pm()->backRequested();
    QVERIFY(waitFor([&] { return m_app->topId() == QStringLiteral("pgmenu"); }));
    QVERIFY(logout());

    // A user of another company logs in on the same run.
    {
        QMutexLocker lock(&m_api->mutex);
        m_api->account.correo = QStringLiteral("beto@example.com");
        m_api->account.pass = QStringLiteral("otra clave");
        m_api->account.cod_vn = QStringLiteral("9120");
        m_api->account.cod_user = QStringLiteral("U8");
        m_api->account.nom_em = QStringLiteral("Panadería Luna");
    }
    QVERIFY(loginAs(QStringLiteral("beto@example.com"), QStringLiteral("otra clave")));
    QCOMPARE(openRename(), page);
    QVERIFY(waitFor([&] { return page->txnom1->text() == QStringLiteral("Panadería Luna"); }));
    QCOMPARE(page->txnom2->text(), QString());
}

void TstSessionChange::logoutThatCannotRemoveTheSessionStaysOnTheMenu()
{
    m_app->start();
    QVERIFY(loginAs(m_api->account.correo, m_api->account.pass));
    pgmenu *m = menu();
    m->footerMenu->button(1)->click();
    QVERIFY(waitFor([&] { return m->sombra && m->sombra->findChild<QPushButton *>(QStringLiteral("btnclosesesion")); }));

    // A folder with something in it stands where the session file was: the
    // removal fails for real.
    const QString path = files::docPath(QStringLiteral("memoria.dll"));
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path));
    QFile inside(QDir(path).filePath(QStringLiteral("x")));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.close();

    MsgBox::clearHistory();
    MsgBox::answerNext(answer::Positive); // "Cerrar sesión": Si
    MsgBox::answerNext(answer::Positive); // the error
    m->sombra->findChild<QPushButton *>(QStringLiteral("btnclosesesion"))->click();
    QVERIFY(waitFor([] { return MsgBox::history().size() == 2 && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history().at(1).title, QStringLiteral("¡Error!"));
    QVERIFY(MsgBox::history().at(1).text.startsWith(QStringLiteral("No se pudo cerrar la sesión")));
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    QCOMPARE(menu(), m);
}

void TstSessionChange::menuPageGoesWhenTheApplicationQuits()
{
    m_app->writeSession(sessionOf(m_api->account));
    m_app->start();
    QVERIFY(waitFor([&] { return m_app->topId() == QStringLiteral("pgmenu") && navTitle(*m_app) == "Rutas"; }));
    QPointer<pgmenu> shown = menu();
    QPointer<mainpage> main = m_app->main();
    QVERIFY(shown);
    m_app->stop();
    QVERIFY(main.isNull());
    QVERIFY(shown.isNull());
}

QTEST_MAIN(TstSessionChange)
#include "tst_sessionchange.moc"
