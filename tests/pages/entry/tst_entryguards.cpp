// The entry flows under double taps, overlapping requests and a huge error
// page: one request per tap sequence, the busy overlay kept by the request
// still waiting, late answers dropped, and a message box that opens at once.
#include "entryhelpers.h"

#include "pages/entry/pgactualizarsystem.h"
#include "pages/entry/pgnomvorn.h"
#include "pages/entry/pgserv.h"
#include "pages/menu/pgmenu.h"
#include "platform/httptask.h"
#include "ui/common/clsprogressbar.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Text of the information box a server probe shows when the address answers; tests count answered
// boxes with it to count finished probes.
const QString kOnline = QStringLiteral("Servidor en línea");

// A missing transfer table reads as zero, so the count is 0 before any request. While two requests
// have been sent, a value of 1 means one has ended and the other still waits.
int runningTransfers()
{
    const auto *table = HttpService::instance().runningTransfers();
    return table ? int(table->size()) : 0;
}

// Probes and notes requests both go to "/config_server.php", so the form field "coordenada" tells
// them apart; a request without that field is neither.
bool isProbe(const standin::Request &r)
{
    const auto it = r.form.find("coordenada");
    return it != r.form.end() && it->second == "conect_serv";
}

bool isNotes(const standin::Request &r)
{
    const auto it = r.form.find("coordenada");
    return it != r.form.end() && it->second == "get_notas_version";
}

// Counts every recorded request to that path whose field marks it as a probe, so the number grows
// by one per probe sent.
int probes(standin::Server &server)
{
    int n = 0;
    for (const auto &r : server.requests("/config_server.php"))
        n += isProbe(r) ? 1 : 0;
    return n;
}

int notesRequests(standin::Server &server)
{
    int n = 0;
    for (const auto &r : server.requests("/config_server.php"))
        n += isNotes(r) ? 1 : 0;
    return n;
}

// Boxes with this title and text shown so far, and how many of them were
// answered.
int shown(const QString &title, const QString &text, bool answeredOnly = false)
{
    // With answeredOnly, boxes whose answer is still 0 are skipped. For example, one box answered
    // and one still open with the same title and text give 2 without the flag and 1 with it.
    int n = 0;
    for (const auto &b : MsgBox::history())
        if (b.title == title && b.text == text && (!answeredOnly || b.answer != 0))
            ++n;
    return n;
}

// The html is wrapped twice: as "NOTAS" in a JSON object that is base64-encoded, then as
// "version_data" in a second object encoded again, and finally sent as a JSON string in an answer
// with status 1. The html is pasted in as is, so it must hold no quote or backslash.
std::string notesAnswer(const std::string &html)
{
    const std::string notes = standin::b64(R"({"NOTAS":")" + html + R"("})");
    const std::string data = standin::b64(R"({"version_data":")" + notes + R"("})");
    return standin::apiAnswer(1, "", standin::jsonString(data));
}

// Taps a custom button twice through the window system before the event
// loop runs again.
void doubleTap(boton *b)
{
    // Both clicks are delivered one after the other with no event-loop turn between them, so the
    // button's guard has to hold from the first tap on.
    QTest::mouseClick(b->bt, Qt::LeftButton);
    QTest::mouseClick(b->bt, Qt::LeftButton);
}

} // namespace

class TstEntryGuards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }

    void init()
    {
        // Answers and history left by an earlier test are cleared, so the shown() and boxes()
        // counts start from nothing.
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
        m_app = std::make_unique<AppHarness>();
        m_api = std::make_unique<StandinApi>();
        m_api->install(m_app->server());
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        // Closing any box a failed test left open keeps it from staying modal over the next test.
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
        m_app.reset();
        m_api.reset();
        m_log.reset();
        MsgBox::clearAnswers();
    }

    // Two taps on "Ingresar" before the first click is delivered: one login
    // request, one welcome, one menu page.
    void loginDoubleTapLogsInOnce()
    {
        m_app->start();
        QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
        formView<HintTextField>(*m_app, "txcorreo")->setText(m_api->account.correo);
        formView<HintTextField>(*m_app, "txpass")->setText(m_api->account.pass);
        // The first answer comes late, so a second request would be sent
        // while the first still waits.
        m_app->server().queue("/api.php",
                              reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(m_api->sessionJson()))), 400));
        // Three answers are queued although only one welcome is expected, so an extra box from a
        // second login would be answered too and would show up in boxes().
        for (int i = 0; i < 3; ++i)
            MsgBox::answerNext(answer::Positive);

        doubleTap(formView<boton>(*m_app, "btn_acceso"));
        QVERIFY(waitUntil([&] {
            return m_app->topId() == QStringLiteral("pgmenu") && !m_app->main()->progressbar.isShowing() &&
                   shown(QStringLiteral("Información."), QStringLiteral("¡ Bienvenido(a) !"), true) >= 1;
        }));
        // A second request would add a login call, a second welcome box, a second Page_Created
        // line and a second pgmenu on the stack; each of these checks expects exactly one.
        QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 1);
        QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|¡ Bienvenido(a) !")});
        QCOMPARE(int(m_log->lines().count(QStringLiteral("PageManager: Page_Created pgmenu"))), 1);
        QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("pgmenu")});
    }

    // The same for the rename button.
    void renameDoubleTapRenamesOnce()
    {
        // With a stored session, start goes straight to pgmenu instead of the login form.
        m_app->writeSession(sessionOf(m_api->account));
        // Only the rename call is delayed by 400 ms, which leaves the second tap time to arrive
        // while it still waits. Every other call gets an empty base64 list.
        m_app->server().on("/api.php", [](const standin::Request &req) {
            if (functionOf(req) == QLatin1String("setNomEmpresa"))
                return reply(standin::apiAnswer(1, "Nombre actualizado", "null"), 400);
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
        });
        m_app->start();
        QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("pgmenu"); }));
        QVERIFY(runTask(m_app->main()->startNomVorn(), 5000));
        m_app->pm()->ShowPage(QStringLiteral("NomVorn"));
        auto *page = m_app->main()->nomvorn;
        // The taps must reach a button that is built and labelled, otherwise a tap that does
        // nothing would pass as a guarded one.
        QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("nomvorn") && page->btn1 &&
                                       page->btn1->isReady() && !page->btn1->gettext().isEmpty(); }));
        page->txnom2->setText(QStringLiteral("Tienda Luna"));
        for (int i = 0; i < 3; ++i)
            MsgBox::answerNext(answer::Positive);

        doubleTap(page->btn1);
        const QString done = QStringLiteral("El nombre de la empresa fue actualizado.");
        QVERIFY(waitUntil([&] {
            return shown(QStringLiteral("Información."), done, true) >= 1 && !m_app->main()->progressbar.isShowing();
        }));
        QCOMPARE(apiCalls(*m_app, QStringLiteral("setNomEmpresa")), 1);
        QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|") + done});
        QCOMPARE(page->txnom1->text(), QStringLiteral("Tienda Luna"));
    }

    // Both server forms: a double tap on "Probar y guardar" tests once.
    void serverFormDoubleTapTestsOnce_data()
    {
        QTest::addColumn<bool>("onServerPage");
        QTest::newRow("main page's server tab") << false;
        QTest::newRow("server page") << true;
    }

    void serverFormDoubleTapTestsOnce()
    {
        QFETCH(bool, onServerPage);
        // Every probe is answered after 400 ms with status 1, so each one ends in the online box.
        m_app->server().on("/config_server.php", [](const standin::Request &) {
            return reply(standin::apiAnswer(1, ""), 400);
        });
        // Spare answers close any extra box at once, so a second probe caused by the double tap
        // would show in the counts rather than hang the wait.
        for (int i = 0; i < 4; ++i)
            MsgBox::answerNext(answer::Positive);
        m_app->start();
        QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
        mainpage *m = m_app->main();
        QWidget *formRoot = nullptr;
        // The server page keeps the form under its own root. The main page's tab 4 puts it in the
        // overlay that sombraOf returns.
        if (onServerPage) {
            QVERIFY(runTask(m->startpServ(), 5000));
            m_app->pm()->ShowPage(QStringLiteral("pServ"));
            QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("pserv"); }));
            formRoot = m->pserv->root();
        } else {
            tapTab(m->footerMenu, 4);
            QVERIFY(waitUntil([&] { return formView<HintTextField>(*m_app, "txurl") != nullptr; }));
            formRoot = sombraOf(*m_app);
        }
        // The stored address is tested on showing the form.
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("Información."), kOnline, true) == 1 &&
                                       !m->progressbar.isShowing(); }));
        QCOMPARE(probes(m_app->server()), 1);
        auto *txurl = formRoot->findChild<HintTextField *>(QStringLiteral("txurl"));
        auto *btn1 = formRoot->findChild<boton *>(QStringLiteral("btn1"));
        QVERIFY(txurl && btn1 && btn1->isReady());
        txurl->setText(QString::fromStdString(m_app->server().baseUrl()));

        doubleTap(btn1);
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("Información."), kOnline, true) == 2 &&
                                       !m->progressbar.isShowing(); }));
        // A single guarded test gives 1 + 1 = 2 probes and 2 boxes; a second probe would make it
        // 3.
        QCOMPARE(probes(m_app->server()), 2);
        QCOMPARE(shown(QStringLiteral("Información."), kOnline), 2);
        QCOMPARE(MsgBox::history().size(), 2);
    }

    // A return from the background while the update page's notes request
    // waits starts a second one: the overlay stays up until the last of
    // them ends, and only the newest answer is shown.
    void updateNotesOverlayStaysForTheNewestRequest()
    {
        // The answers are served in order. The first request gets "uno" after 1500 ms and the
        // second gets "dos" after 2500 ms, so the first ends while the second still runs.
        m_app->server().queue("/config_server.php", reply(notesAnswer("<p>Notas uno</p>"), 1500));
        m_app->server().queue("/config_server.php", reply(notesAnswer("<p>Notas dos</p>"), 2500));
        m_app->start();
        QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
        mainpage *m = m_app->main();
        m->openActualizarSystem();
        QVERIFY(waitUntil([&] { return notesRequests(m_app->server()) == 1; }));
        // A pause followed by a resume stands for the return from the background that sends the
        // second notes request.
        m_app->pm()->Pause();
        m_app->pm()->Resume();

        bool overlap = false;
        bool uncovered = false;
        bool olderShown = false;
        auto *page = m->actualizarsystem;
        QVERIFY(waitUntil(
            [&] {
                const bool both = notesRequests(m_app->server()) == 2;
                const int running = runningTransfers();
                // Both requests sent, one still running and no notes shown yet: the first answer
                // has ended without showing its notes.
                if (both && running == 1 && page->notasMostradas().isEmpty())
                    overlap = true;
                // Any moment with a transfer still running and the overlay down counts as
                // uncovered.
                if (both && running >= 1 && !m->progressbar.isShowing())
                    uncovered = true;
                if (page->notasMostradas() == QStringLiteral("<p>Notas uno</p>"))
                    olderShown = true;
                // Finished once the newest notes are shown, nothing is running and the overlay is
                // down.
                return page->notasMostradas() == QStringLiteral("<p>Notas dos</p>") && running == 0 &&
                       !m->progressbar.isShowing();
            },
            15000));
        QVERIFY(overlap);
        QVERIFY(!uncovered);
        QVERIFY(!olderShown);
        // Every request that took the overlay has released it.
        QCOMPARE(m->progressbar.holders(), 0);
        QVERIFY(MsgBox::history().isEmpty());
    }

    // The same on the server page's probe of the stored address.
    void serverPageProbeOverlayStaysForTheNewestProbe()
    {
        m_app->server().queue("/config_server.php", reply(standin::apiAnswer(1, ""), 1500));
        m_app->server().queue("/config_server.php", reply(standin::apiAnswer(1, ""), 2500));
        // Two answers are queued, but only one box may appear; the spare one would close a box
        // from the older probe.
        MsgBox::answerNext(answer::Positive);
        MsgBox::answerNext(answer::Positive);
        m_app->start();
        QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
        mainpage *m = m_app->main();
        QVERIFY(runTask(m->startpServ(), 5000));
        m_app->pm()->ShowPage(QStringLiteral("pServ"));
        QVERIFY(waitUntil([&] { return probes(m_app->server()) == 1; }));
        m_app->pm()->Pause();
        m_app->pm()->Resume();

        bool overlap = false;
        bool uncovered = false;
        QVERIFY(waitUntil(
            [&] {
                const bool both = probes(m_app->server()) == 2;
                const int running = runningTransfers();
                if (both && running == 1)
                    overlap = true;
                if (both && running >= 1 && !m->progressbar.isShowing())
                    uncovered = true;
                // The flow ends with a single answered online box once neither probe is running.
                return shown(QStringLiteral("Información."), kOnline, true) == 1 && running == 0 &&
                       !m->progressbar.isShowing();
            },
            15000));
        QVERIFY(overlap);
        QVERIFY(!uncovered);
        // The older probe's outcome is not shown.
        QCOMPARE(MsgBox::history().size(), 1);
        QCOMPARE(m->progressbar.holders(), 0);
    }

    // A login answered with status 500 and a 20 MB error page: the alert
    // opens at once, shows the page's beginning, and the form stays usable.
    void hugeErrorPageShowsItsBoxAtOnce()
    {
        m_app->start();
        QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
        formView<HintTextField>(*m_app, "txcorreo")->setText(m_api->account.correo);
        formView<HintTextField>(*m_app, "txpass")->setText(m_api->account.pass);
        std::string page = "<html><body>Fatal error";
        // 20 × 1024 × 1024 = 20,971,520 filler characters push the page past 20 MB.
        page.append(20 * 1024 * 1024, 'x');
        page.append("</body></html>");
        // The delay is 0 and the status is 500, so the whole page arrives at once as an error.
        m_app->server().queue("/api.php", reply(page, 0, 500));

        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(formView<boton>(*m_app, "btn_acceso")->bt, Qt::LeftButton);
        QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty() && MsgBox::openBoxes().first()->isVisible(); },
                          90000));
        // The window still answers with the box open.
        bool turned = false;
        // The zero-delay timer runs only if the event loop turns while the box is open.
        QTimer::singleShot(0, m_app->window(), [&] { turned = true; });
        QVERIFY(waitUntil([&] { return turned; }, 5000));
        // Generous for a loaded machine: laying out the whole text took minutes.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));

        QMessageBox *box = MsgBox::openBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("¡Alerta!"));
        QVERIFY(box->text().startsWith(QStringLiteral("Ocurrió un error en class ACCESOS, función LOGIN")));
        QVERIFY(box->text().contains(QStringLiteral("Fatal errorxxx")));
        // The box shows at most kMaxShownChars + 1 characters, while the history keeps the full
        // text of over 20 MB.
        QVERIFY(box->text().size() <= MsgBox::kMaxShownChars + 1);
        QVERIFY(MsgBox::history().first().fullText.size() > 20 * 1024 * 1024);
        QVERIFY(!m_app->main()->progressbar.isShowing());
        box->buttons().first()->click();

        // Usable afterwards: the next login goes through.
        MsgBox::answerNext(answer::Positive);
        QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
        QTest::mouseClick(formView<boton>(*m_app, "btn_acceso")->bt, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("pgmenu"); }));
        QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 2);
    }

private:
    // Held by pointer so that init and cleanup can build and destroy each one per test.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<LogCapture> m_log;
};

QTEST_MAIN(TstEntryGuards)
#include "tst_entryguards.moc"
