// The update page "ActualizarSystem": release notes fetched from the server's
// "/config_server.php" at every appearance under the busy overlay and shown in
// the web view, its failures in the error box with the page left open, the
// download button's alert, and the close button; long notes whose page file
// cannot be written.
#include "answers.h"
#include "appharness.h"
#include "boxes.h"
#include "runfolders.h"
#include "urlsink.h"

#include "pages/entry/mainpage.h"
#include "pages/entry/pgactualizarsystem.h"
#include "platform/dialogs.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

// Prefix of the error box when the request itself fails, as with status 500 or an address nothing
// listens on; the page appends the failure's detail, so status 500 with body "fallo interno del
// servidor" gives this prefix followed by that body.
const QString kNotasPrefix1 = QStringLiteral("No se pudieron obtener las notas de la nueva versión, error1: ");
// Prefix when an answer arrives but is not JSON, or its dataResult does not decode to JSON; the
// text after it is not fixed, so those cases check only the start and that something follows.
const QString kNotasPrefix2 = QStringLiteral("No se pudieron obtener las notas de la nueva versión: ");
// Whole text, with nothing appended, for an outer answer that decodes but whose version_data or
// NOTAS is missing, not text, or not Base64 JSON.
const QString kNotasIlegibles =
    QStringLiteral("No se pudieron leer las notas de la nueva versión: la respuesta del servidor no es válida.");

// The answer of "/config_server.php" to get_notas_version whose dataResult is
// the Base64 of the JSON object `versionJson`.
std::string notesAnswerRaw(const std::string &versionJson)
{
    // State 1 with an empty message, and dataResult as a JSON string holding the Base64 of
    // versionJson, so the page must decode this layer before it reaches version_data.
    return standin::apiAnswer(1, "", standin::jsonString(standin::b64(versionJson)));
}

// The same with version_data = Base64 of {"NOTAS": html} beside other keys.
std::string notesAnswer(const std::string &html)
{
    // The inner object carries VERSION beside NOTAS, so showing the right HTML proves the page
    // picks out NOTAS rather than taking the whole object.
    const std::string notas = "{\"NOTAS\":" + standin::jsonString(html) + ",\"VERSION\":\"4.2\"}";
    // The second Base64 layer wraps the notes object; the "err":7 beside version_data is expected
    // not to turn the answer into a failure, since the success tests use this builder.
    return notesAnswerRaw("{\"version_data\":" + standin::jsonString(standin::b64(notas)) + ",\"err\":7}");
}

// A whole HTML document whose heading carries the marker, so each load is told apart by its body
// text: marker "dos" gives "Versión dos".
std::string notesPage(const std::string &marker)
{
    return "<html><head><meta charset=\"utf-8\"></head><body><h1>Versión " + marker +
           "</h1><p>Mejoras del cobro.</p></body></html>";
}

// Answers get_notas_version with the reply and anything else with 404.
void serveNotes(standin::Server &server, standin::Reply reply)
{
    // The reply is captured by value; the tests call this again with a new reply before the next
    // appearance and expect that reply to be the one served.
    server.on("/config_server.php", [reply](const standin::Request &req) {
        // Only this exact form body is a notes request; any other call on the path gets 404, so it
        // can never be answered with notes.
        if (req.body != "coordenada=get_notas_version")
            return makeReply(404, "");
        return reply;
    });
}

size_t notesRequests(standin::Server &server)
{
    // Counts only notes requests among all those recorded on the path, so other calls there leave
    // the count unchanged.
    size_t n = 0;
    for (const auto &r : server.requests("/config_server.php"))
        if (r.body == "coordenada=get_notas_version")
            ++n;
    return n;
}

pgactualizarsystem *updatePage(AppHarness &app)
{
    // qobject_cast gives null when no page is registered under the id or it is another class, so
    // every caller verifies the pointer before use.
    return qobject_cast<pgactualizarsystem *>(app.pm()->GetPage(QStringLiteral("ActualizarSystem")));
}

QString bodyText(WebView *view)
{
    // Reads the rendered text instead of the HTML, so the checks see what the view displays; a
    // document without a body yields an empty string. The script gets up to 10000 ms.
    return runTask(view->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''")), 10000)
        .toString();
}

} // namespace

class TstUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    }

    void init()
    {
        // Each test starts with no queued answers and an empty history, so counts such as the
        // single alert in descargarOnlyAlerts start from zero.
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
    }

    void cleanup()
    {
        // Closes boxes a failed test left open so the next test neither waits on them nor counts
        // them.
        for (QMessageBox *b : MsgBox::openBoxes())
            b->close();
    }

    // Layout, title and the download button, and the notes of the first
    // appearance under the busy overlay.
    void createdPageShowsNotes()
    {
        AppHarness app;
        standin::Reply reply = makeReply(200, notesAnswer(notesPage("4.2")));
        // The 300 ms delay keeps the request in flight long enough for the busy overlay to be seen
        // before it hides.
        reply.delayMs = 300;
        serveNotes(app.server(), reply);
        app.start();

        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page);
        QVERIFY(page->isCreated());
        QVERIFY(page->pnlconten);
        QVERIFY(page->info);
        QVERIFY(page->btn1);
        QVERIFY(page->btn2);
        // The spy is attached before any waiting, so a pageFinished emitted during the overlay
        // checks is still counted.
        QSignalSpy loaded(page->info, &WebView::pageFinished);
        QVERIFY(waitUntil([&] { return app.topId() == QStringLiteral("actualizarsystem"); }));

        // The overlay must first show within 3 s, then hide within 5 s; seeing both proves the
        // request ran under it after the page appeared.
        QVERIFY(waitUntil([&] { return app.main()->progressbar.isShowing(); }, 3000));
        QVERIFY(app.main()->progressbar.lbmsj());
        QCOMPARE(app.main()->progressbar.lbmsj()->text(), QStringLiteral("Procesando, espere..."));
        QVERIFY(waitUntil([&] { return !app.main()->progressbar.isShowing(); }, 5000));
        // One appearance, one notes request.
        QCOMPARE(notesRequests(app.server()), size_t(1));

        QCOMPARE(page->title(), QStringLiteral("Actualizar Sistema"));
        QCOMPARE(page->btn1->gettext(), QStringLiteral("Descargar"));
        QVERIFY(page->btn1->bt_ico);
        QCOMPARE(page->btn1->bt_ico->text(), QString(QChar(0xF019)));

        // pageFinished arrives after the overlay hides; reading the body before it could see an
        // empty document.
        QVERIFY(waitUntil([&] { return loaded.count() >= 1; }, 10000));
        // The page keeps the NOTAS HTML exactly as it was before both Base64 layers, with the
        // VERSION and err keys dropped.
        QCOMPARE(page->notasMostradas(), QString::fromStdString(notesPage("4.2")));
        const QString text = bodyText(page->info);
        QVERIFY2(text.contains(QStringLiteral("Versión 4.2")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Mejoras del cobro.")));
        QCOMPARE(visibleBoxes(), 0);
    }

    // Leaving the page and opening it again, and the return from the
    // background with the page on top, each ask the server again under the
    // overlay; the close button goes back to the page below.
    void notesRequestedAtEveryAppearance()
    {
        AppHarness app;
        // Each phase serves a new marker, uno, dos and tres, so the body shows which request's
        // notes are on screen.
        standin::Reply first = makeReply(200, notesAnswer(notesPage("uno")));
        first.delayMs = 250;
        serveNotes(app.server(), first);
        app.start();

        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page && page->info && page->btn2);
        QSignalSpy loaded(page->info, &WebView::pageFinished);
        QVERIFY(waitUntil([&] { return notesRequests(app.server()) == 1 && !app.main()->progressbar.isShowing(); }));
        QVERIFY(waitUntil([&] { return loaded.count() >= 1; }, 10000));
        QVERIFY(bodyText(page->info).contains(QStringLiteral("Versión uno")));

        // The close button: back to the main page, the update page still registered.
        QVERIFY(page->btn2->bt);
        // Clicking the inner button, not the wrapper, is what the page reacts to as its close
        // action.
        page->btn2->bt->click();
        QVERIFY(waitUntil([&] { return app.topId() == QStringLiteral("mainpage"); }));
        QCOMPARE(app.stackIds(), QStringList{QStringLiteral("mainpage")});
        QVERIFY(app.pm()->hasPage(QStringLiteral("ActualizarSystem")));
        // The short spin shows that leaving the page sends no request of its own.
        AppHarness::spin(100);
        QCOMPARE(notesRequests(app.server()), size_t(1));

        // Opened again: the same page object, a new request, the new notes.
        standin::Reply second = makeReply(200, notesAnswer(notesPage("dos")));
        second.delayMs = 250;
        // The new reply is registered before reopening, so the second appearance's request
        // receives "dos".
        serveNotes(app.server(), second);
        app.main()->openActualizarSystem();
        // The same object is reused, so the spy attached earlier keeps counting its loads.
        QCOMPARE(updatePage(app), page);
        QCOMPARE(app.stackIds(), (QStringList{QStringLiteral("mainpage"), QStringLiteral("actualizarsystem")}));
        QVERIFY(waitUntil([&] { return app.main()->progressbar.isShowing(); }, 3000));
        QVERIFY(waitUntil([&] { return notesRequests(app.server()) == 2 && !app.main()->progressbar.isShowing(); }));
        // The spy counts across the page's whole life: two finished loads in all, not two since
        // reopening.
        QVERIFY(waitUntil([&] { return loaded.count() >= 2; }, 10000));
        QVERIFY(bodyText(page->info).contains(QStringLiteral("Versión dos")));

        // Background and back with the page on top.
        standin::Reply third = makeReply(200, notesAnswer(notesPage("tres")));
        third.delayMs = 250;
        serveNotes(app.server(), third);
        // Pause alone sends nothing; the count stays at two until Resume.
        app.pm()->Pause();
        AppHarness::spin(50);
        QCOMPARE(notesRequests(app.server()), size_t(2));
        // Resume with this page on top counts as a new appearance and brings the third request and
        // the third overlay.
        app.pm()->Resume();
        QVERIFY(waitUntil([&] { return app.main()->progressbar.isShowing(); }, 3000));
        QVERIFY(waitUntil([&] { return notesRequests(app.server()) == 3 && !app.main()->progressbar.isShowing(); }));
        QVERIFY(waitUntil([&] { return loaded.count() >= 3; }, 10000));
        QVERIFY(bodyText(page->info).contains(QStringLiteral("Versión tres")));
        QCOMPARE(app.topId(), QStringLiteral("actualizarsystem"));
        QCOMPARE(visibleBoxes(), 0);
    }

    // Every failure ends in the error box with its text; the page stays open
    // and the notes area empty.
    void failureShowsErrorBox_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // prefixOnly marks cases whose text after the prefix depends on the failure, so only the
        // start and a greater length are checked instead of the full text.
        QTest::addColumn<bool>("prefixOnly");

        const auto q = [](const std::string &s) { return QString::fromStdString(s); };
        QTest::newRow("refused with its message")
            << 200 << q(standin::apiAnswer(0, "Servicio en mantenimiento, intente más tarde.")) << QStringLiteral("Servicio en mantenimiento, intente más tarde.") << false;
        QTest::newRow("refused with state as text")
            << 200 << QStringLiteral(R"({"state":"0","msj":"Sin notas.","dataResult":null})") << QStringLiteral("Sin notas.") << false;
        QTest::newRow("status 500 with a body") << 500 << QStringLiteral("fallo interno del servidor")
                                                << kNotasPrefix1 + QStringLiteral("fallo interno del servidor") << false;
        QTest::newRow("answer not JSON") << 200 << QStringLiteral("<html>Aviso</html>") << kNotasPrefix2 << true;
        // Valid Base64 that decodes to plain text rather than JSON fails the first layer and gives
        // the second prefix.
        QTest::newRow("dataResult not Base64 JSON")
            << 200 << q(standin::apiAnswer(1, "", standin::jsonString(standin::b64("no es json")))) << kNotasPrefix2 << true;
        // From here the outer layer decodes; every bad version_data or NOTAS ends in the same full
        // text.
        QTest::newRow("version_data missing")
            << 200 << q(notesAnswerRaw("{\"version\":\"4.2\"}")) << kNotasIlegibles << false;
        QTest::newRow("version_data not Base64 JSON")
            << 200 << q(notesAnswerRaw("{\"version_data\":\"esto no es base64 de json\"}")) << kNotasIlegibles << false;
        // version_data as an object instead of a Base64 string is rejected even though it holds
        // NOTAS.
        QTest::newRow("version_data not text")
            << 200 << q(notesAnswerRaw("{\"version_data\":{\"NOTAS\":\"<p>x</p>\"}}")) << kNotasIlegibles << false;
        QTest::newRow("no NOTAS")
            << 200
            << q(notesAnswerRaw("{\"version_data\":" + standin::jsonString(standin::b64("{\"VERSION\":\"4.2\"}")) + "}"))
            << kNotasIlegibles << false;
        // NOTAS must be text; a number gives the same full text.
        QTest::newRow("NOTAS not text")
            << 200 << q(notesAnswerRaw("{\"version_data\":" + standin::jsonString(standin::b64("{\"NOTAS\":5}")) + "}"))
            << kNotasIlegibles << false;
    }

    void failureShowsErrorBox()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QFETCH(bool, prefixOnly);

        AppHarness app;
        // The row's status and body answer the notes request directly, with no delay.
        serveNotes(app.server(), makeReply(status, body.toStdString()));
        app.start();
        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page && page->info);

        QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
        QVERIFY(box);
        if (prefixOnly) {
            // The tail is not fixed, so only the start and that something follows are checked.
            QVERIFY2(box->text().startsWith(expected) && box->text().size() > expected.size(), qPrintable(box->text()));
        } else {
            QCOMPARE(box->text(), expected);
        }
        // The error box offers a single Ok button.
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("Ok"));
        // The overlay is already gone when the box is visible.
        QVERIFY(!app.main()->progressbar.isShowing());
        QVERIFY(clickOk(box));

        // After Ok: the page stays on top, no retry is sent, and neither the page's notes nor the
        // web view hold anything.
        AppHarness::spin(100);
        QCOMPARE(app.topId(), QStringLiteral("actualizarsystem"));
        QCOMPARE(notesRequests(app.server()), size_t(1));
        QVERIFY(page->notasMostradas().isEmpty());
        QCOMPARE(bodyText(page->info), QString());
        QCOMPARE(visibleBoxes(), 0);
    }

    // Notes too long for the engine's inline loading, when neither the
    // runtime folder nor the temporary folder can hold their page file: the
    // error box with the reason, and no notes taken for shown.
    void unwritableNotesGiveErrorBox()
    {
        // The guard makes the runtime and temporary folders unable to hold the page file for the
        // test's life; isValid confirms that setup took hold before anything depends on it.
        UnusableRuntime unusable(UnusableRuntime::TempUnderFile);
        QVERIFY(unusable.isValid());
        AppHarness app;
        std::string filler;
        // 120000 paragraphs make the notes too long for inline loading, so the view needs a page
        // file, which cannot be written here.
        for (int i = 0; i < 120000; ++i)
            filler += "<p>Mejora del cobro " + std::to_string(i) + "</p>";
        serveNotes(app.server(), makeReply(200, notesAnswer(notesPage(filler))));
        app.start();
        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page && page->info);

        // Up to 60 s, since this answer carries the whole long document inside two Base64 layers.
        QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"), 60000);
        QVERIFY(box);
        const QString lead = QStringLiteral("No se pudieron mostrar las notas de la nueva versión: ");
        QVERIFY2(box->text().startsWith(lead) && box->text().size() > lead.size(), qPrintable(box->text()));
        QVERIFY(clickOk(box));
        // A failed write leaves no notes taken as shown and no page file path on the view.
        QVERIFY(page->notasMostradas().isEmpty());
        QVERIFY(page->info->pageFilePath().isEmpty());
        QCOMPARE(visibleBoxes(), 0);
    }

    // An unreachable server: the error at every appearance, nothing shown;
    // once the server answers, the notes come; when it is gone again the
    // notes shown stay.
    void unreachableServer()
    {
        AppHarness app;
        serveNotes(app.server(), makeReply(200, notesAnswer(notesPage("viva"))));
        QString dead;
        {
            // This server exists only to get a base URL and is destroyed at the end of the block,
            // so dead points at an address nothing listens on.
            standin::Server gone;
            dead = QString::fromStdString(gone.baseUrl());
        }
        app.start();
        const QString live = QString::fromStdString(app.server().baseUrl());
        // Set after start, so every notes request from here on fails to connect and none reaches
        // the live server.
        app.main()->api_vorn.setservidor(dead);

        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page && page->info && page->btn2);
        QSignalSpy loaded(page->info, &WebView::pageFinished);

        QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
        QVERIFY(box);
        // A connection failure gives the first prefix with a detail after it.
        QVERIFY2(box->text().startsWith(kNotasPrefix1) && box->text().size() > kNotasPrefix1.size(),
                 qPrintable(box->text()));
        QVERIFY(clickOk(box));
        QCOMPARE(app.topId(), QStringLiteral("actualizarsystem"));
        QVERIFY(page->notasMostradas().isEmpty());

        // Left and opened again: the error again.
        page->btn2->bt->click();
        QVERIFY(waitUntil([&] { return app.topId() == QStringLiteral("mainpage"); }));
        app.main()->openActualizarSystem();
        box = waitForTitled(QStringLiteral("¡Error!"));
        QVERIFY(box);
        QVERIFY(box->text().startsWith(kNotasPrefix1));
        QVERIFY(clickOk(box));
        // Both attempts went to the dead address, so the live server has recorded no notes
        // request.
        QCOMPARE(notesRequests(app.server()), size_t(0));

        // The server back: the return from the background retries.
        app.main()->api_vorn.setservidor(live);
        app.pm()->Pause();
        // Pause then Resume with the page on top is a new appearance, so the retry goes to the
        // address that now answers.
        app.pm()->Resume();
        QVERIFY(waitUntil([&] { return loaded.count() >= 1; }, 10000));
        QCOMPARE(notesRequests(app.server()), size_t(1));
        QVERIFY(bodyText(page->info).contains(QStringLiteral("Versión viva")));

        // Gone again: the error box, and the notes already shown stay.
        app.main()->api_vorn.setservidor(dead);
        // Back on the dead address the retry fails, but the view keeps the notes it loaded
        // earlier.
        app.pm()->Pause();
        app.pm()->Resume();
        box = waitForTitled(QStringLiteral("¡Error!"));
        QVERIFY(box);
        QVERIFY(box->text().startsWith(kNotasPrefix1));
        QVERIFY(clickOk(box));
        QVERIFY(bodyText(page->info).contains(QStringLiteral("Versión viva")));
        QCOMPARE(app.topId(), QStringLiteral("actualizarsystem"));
    }

    // "Descargar" only shows its alert: no request, no browser, no page change.
    void descargarOnlyAlerts()
    {
        AppHarness app;
        serveNotes(app.server(), makeReply(200, notesAnswer(notesPage("4.2"))));
        app.start();
        UrlSink sink;
        // Every URL opened through QDesktopServices with these schemes goes to sink, so an attempt
        // to open a web or store link is recorded in sink.opened instead of launching anything.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("itms-apps"), &sink, "open");

        app.main()->openActualizarSystem();
        auto *page = updatePage(app);
        QVERIFY(page && page->btn1);
        QVERIFY(waitUntil([&] { return notesRequests(app.server()) == 1 && !app.main()->progressbar.isShowing(); }));
        QVERIFY(waitUntil([&] { return page->btn1->gettext() == QStringLiteral("Descargar"); }));
        // Once the notes load has settled, history is cleared and the request count noted, so what
        // follows measures only the button's effect.
        AppHarness::spin(100);
        MsgBox::clearHistory();
        const size_t before = app.server().requests().size();

        QVERIFY(page->btn1->bt);
        page->btn1->bt->click();
        QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), QStringLiteral("Buscar en App store."));
        QVERIFY(box);
        // The alert is the only box raised, with a single Ok button.
        QCOMPARE(MsgBox::history().size(), 1);
        QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Alerta!"));
        QCOMPARE(MsgBox::history().first().text, QStringLiteral("Buscar en App store."));
        QCOMPARE(MsgBox::history().first().buttons, QStringList{QStringLiteral("Ok")});
        QVERIFY(!app.main()->progressbar.isShowing());
        QVERIFY(clickOk(box));

        // After a pause, still one box, no new request on any path, no URL opened and the page
        // still on top.
        AppHarness::spin(200);
        QCOMPARE(MsgBox::history().size(), 1);
        QCOMPARE(app.server().requests().size(), before);
        QVERIFY(sink.opened.isEmpty());
        QCOMPARE(app.topId(), QStringLiteral("actualizarsystem"));

        // Handlers are removed before sink, a local, is destroyed at the end of this function.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("itms-apps"));
    }
};

QTEST_MAIN(TstUpdate)
#include "tst_update.moc"
