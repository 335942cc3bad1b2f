// The rename-company page "NomVorn": the warning and the current name, the
// length rules on the trimmed name, the cleaning of the name sent, the
// request usuarios/setNomEmpresa through a client that takes the address
// stored at that moment, and what a success, a refusal and a failed call
// leave in the session record and on the page.
#include "answers.h"
#include "appharness.h"
#include "boxes.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "pages/entry/pgnomvorn.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "pages/menu/pgmenu.h"
#include "ui/common/clsprogressbar.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

const QString kNombre = QStringLiteral("Créditos Ana");

// Builds the session record written before each start. "extra" is a key the rename never touches,
// so finding it afterwards shows the record was rewritten in full. The password holds @, + and &,
// and the request check expects it back unaltered.
Map sessionRecord()
{
    Map s;
    s.put(QStringLiteral("cod_vn"), QStringLiteral("VN7"));
    s.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
    s.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
    s.put(QStringLiteral("pass"), QStringLiteral("cl@ve+1&"));
    s.put(QStringLiteral("nom_em"), kNombre);
    s.put(QStringLiteral("rango"), 1);
    s.put(QStringLiteral("extra"), QStringLiteral("se conserva"));
    return s;
}

// Decodes the body with sentJson and matches both the class and the function. The menu page's own
// api calls fail this check, so they are never counted as renames.
bool isRename(const standin::Request &req)
{
    const QJsonObject o = sentJson(req);
    return o.value(QStringLiteral("class")).toString() == QStringLiteral("usuarios") &&
           o.value(QStringLiteral("function")).toString() == QStringLiteral("setNomEmpresa");
}

// Collects the decoded JSON of every rename that reached "/api.php", in arrival order. An empty
// vector means no rename was sent.
std::vector<QJsonObject> renames(standin::Server &server)
{
    std::vector<QJsonObject> out;
    for (const auto &r : server.requests("/api.php"))
        if (isRename(r))
            out.push_back(sentJson(r));
    return out;
}

// "/api.php": the rename answered with the reply; every other call (the menu
// page's) with an empty list.
void serveApi(standin::Server &server, standin::Reply rename)
{
    // The reply is captured by value, so the handler stays valid after serveApi returns and gives
    // the same reply to every rename.
    server.on("/api.php", [rename](const standin::Request &req) {
        if (isRename(req))
            return rename;
        // The empty list is base64-encoded and then wrapped as a JSON string inside a state-1
        // answer. The menu's route download therefore succeeds with no routes.
        return makeReply(200, standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
    });
}

standin::Reply accepted()
{
    // State 1 with null data. Every test that expects the "El nombre de la empresa fue
    // actualizado." box serves this as the rename reply.
    return makeReply(200, standin::apiAnswer(1, "Nombre actualizado", "null"));
}

// Types the text key by key; a character outside ASCII goes as the text of
// a key event of its own (QTest's key table holds ASCII only).
void typeText(QWidget *w, const QString &text)
{
    // toUcs4 walks code points rather than UTF-16 units. The rocket in the data table is therefore
    // sent as one key event, not as two surrogate halves.
    for (const char32_t cp : text.toUcs4()) {
        if (cp < 0x80)
            QTest::keyClick(w, char(cp));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&cp, 1), Qt::NoModifier);
    }
}

// The company name in the session file, read by a fresh session service.
QString storedNombre()
{
    // A new clsaccesos instance reads the file afresh, so the value checked does not come from any
    // object the page is holding.
    clsaccesos fresh;
    return fresh.getnom_em();
}

// The application with a session, the menu page on top and the rename page
// opened over it the way the menu opens it.
struct RenameApp {
    // Owns the test server and the application for one test. page stays null until open() has
    // succeeded.
    AppHarness app;
    pgnomvorn *page = nullptr;

    // Each step waits on the one before: the session is written before start so the menu comes up
    // logged in, then the menu's download and its progress bar must be done, then the page is
    // created and shown. Returns false at the first wait that times out.
    bool open()
    {
        app.writeSession(sessionRecord());
        app.start();
        // The menu's routes tab has downloaded (no routes) and listed them.
        if (!waitUntil([&] {
                auto *menu = qobject_cast<pgmenu *>(app.pm()->GetPage(QStringLiteral("pgMenu")));
                return app.topId() == QStringLiteral("pgmenu") && menu && menu->routeFills >= 1 &&
                       !app.main()->progressbar.isShowing();
            }))
            return false;
        // startNomVorn creates the page. runTask allows 5000 ms, and ShowPage is only called after
        // the task has finished.
        if (!runTask(app.main()->startNomVorn(), 5000))
            return false;
        // Pages are shown and looked up by the registered name "NomVorn", while topId reports the
        // lowercase "nomvorn".
        app.pm()->ShowPage(QStringLiteral("NomVorn"));
        if (!waitUntil([&] { return app.topId() == QStringLiteral("nomvorn"); }))
            return false;
        page = qobject_cast<pgnomvorn *>(app.pm()->GetPage(QStringLiteral("NomVorn")));
        // Besides the five widgets, the wait requires btn1 to be ready and labelled, so that a
        // later tap reaches a button that is already built.
        return page && page->txnom1 && page->txnom2 && page->btn1 && page->btn2 && page->infocambio &&
               waitUntil([&] { return page->btn1->isReady() && !page->btn1->gettext().isEmpty(); });
    }

    // Types the name into txnom2 and taps the rename button, with the focus
    // elsewhere first.
    void rename(const QString &typed)
    {
        // Clearing first means each call types into an empty field, whatever an earlier row left
        // there.
        page->txnom2->clear();
        typeText(page->txnom2, typed);
        // The focus is moved away on purpose: after an alert, renameRules waits for the focus to
        // come back to txnom2, which proves something only if it was elsewhere.
        page->btn1->bt->setFocus();
        page->btn1->bt->click();
    }
};

} // namespace

class TstRename : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set once, before any test builds its harness.
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    }

    // Queued answers and the box history start empty, so every history().size() count covers one
    // test only.
    void init()
    {
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
    }

    // A box left open by a failed test is closed, so it cannot block the next test.
    void cleanup()
    {
        for (QMessageBox *b : MsgBox::openBoxes())
            b->close();
    }

    // Title, the warning page, the current name read-only, the new name empty.
    void createdPage()
    {
        RenameApp r;
        // No rename is expected here, but the menu page's api calls still need an answer before
        // open() can succeed.
        serveApi(r.app.server(), accepted());
        QVERIFY(r.open());
        pgnomvorn *page = r.page;

        QCOMPARE(page->title(), QStringLiteral("Nuevo nombre"));

        // The exact list expected inside the body, including the blank lines and the br tags
        // between the five items.
        const QString body =
            QStringLiteral("<h3>¡Atención!</h3>\n<ul>\n\n"
                           "<li>Haga este proceso con las rutas liquidadas.</li>\n<br>\n\n"
                           "<li>Asegúrese que las rutas no están sincronizando nada en segundo plano.</li>\n<br>\n\n"
                           "<li>Hacer mal este proceso podría causar alteraciones o incoherencias en sus datos.</li>\n<br>\n\n"
                           "<li>En bien cambies el nombre, debes ir al plugin vorn de Tesmar1, entrar en la opción permiso "
                           "y asegurarte que la aplicación tesmar1 ha tomado el nuevo nombre.</li>\n<br>\n\n"
                           "<li>Procura no abusar de esta opción, use cuando sea estrictamente necesario.</li>\n</ul>\n\n");
        // The warning as the body of an HTML document of the page's own.
        const QString html = page->htmlAviso();
        // Only the start and the end of the document are compared. The style block in between is
        // not checked.
        QVERIFY2(html.startsWith(QStringLiteral("<html>\n<head>\n<title></title>\n<meta charset=\"UTF-8\">\n")),
                 qPrintable(html));
        QVERIFY2(html.endsWith(QStringLiteral("\n</style>\n</head>\n<body>\n") + body +
                               QStringLiteral("\n</body>\n</html>")),
                 qPrintable(html));

        QString shown;
        // The web view fills in asynchronously. The loop polls up to 100 times, with 100 ms spins
        // between rounds and a 10 s limit on each script run.
        for (int i = 0; i < 100 && !shown.contains(QStringLiteral("¡Atención!")); ++i) {
            shown = runTask(page->infocambio->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''")),
                            10000)
                        .toString();
            if (!shown.contains(QStringLiteral("¡Atención!")))
                AppHarness::spin(100);
        }
        QVERIFY2(shown.contains(QStringLiteral("¡Atención!")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("Procura no abusar de esta opción")));
        // Counts the rendered li elements. There must be five, one per warning.
        const int items = runTask(page->infocambio->runJavaScript(QStringLiteral("document.querySelectorAll('li').length")),
                                  10000)
                              .toInt();
        QCOMPARE(items, 5);

        // The current name comes from the session record and is shown read-only. The new-name
        // field starts enabled and empty.
        QCOMPARE(page->txnom1->text(), kNombre);
        QVERIFY(!page->txnom1->isEnabled());
        QVERIFY(page->txnom2->isEnabled());
        QVERIFY(page->txnom2->text().isEmpty());
        // Creating and showing the page sends no rename.
        QVERIFY(renames(r.app.server()).empty());
        QCOMPARE(visibleBoxes(), 0);
    }

    // Length rules on the trimmed name (before the cleaning), the name sent
    // and stored.
    void renameRules_data()
    {
        QTest::addColumn<QString>("typed");
        // When a row is refused, sent stays empty and is never read.
        QTest::addColumn<QString>("alert"); // empty: accepted
        QTest::addColumn<QString>("sent");

        // Both alert texts are compared exactly, including the capital M and the missing accent in
        // "Maximo".
        const QString corto = QStringLiteral("Nombre muy corto, mínimo 3 dígitos.");
        const QString largo = QStringLiteral("Nombre muy largo, Maximo 20 dígitos.");
        QTest::newRow("3 characters") << QStringLiteral("Ana") << QString() << QStringLiteral("Ana");
        // "Créditos Norte Sur 1" is 8+1+5+1+3+1+1 = 20 characters, the largest length accepted.
        QTest::newRow("20 characters") << QStringLiteral("Créditos Norte Sur 1") << QString()
                                       << QStringLiteral("Créditos Norte Sur 1");
        // "   Ana  " trims to 3 characters, so it is accepted, and the trimmed "Ana" is what is
        // sent.
        QTest::newRow("3 after trimming") << QStringLiteral("   Ana  ") << QString() << QStringLiteral("Ana");
        QTest::newRow("20 after trimming") << QStringLiteral("  Créditos Norte Sur 1   ") << QString()
                                           << QStringLiteral("Créditos Norte Sur 1");
        // 20 code points, but the rocket takes two UTF-16 units, making QString::size() 21.
        // Acceptance shows that the length is not counted in UTF-16 units.
        QTest::newRow("20 characters, one outside the basic plane")
            << QStringLiteral("Ñandú \U0001F680 Créditos 123") << QString() << QStringLiteral("Ñandú \U0001F680 Créditos 123");
        QTest::newRow("2 characters") << QStringLiteral("Al") << corto << QString();
        QTest::newRow("2 after trimming") << QStringLiteral("   Al    ") << corto << QString();
        // Blanks alone trim to an empty name and fall under the too-short alert, just like an
        // empty field.
        QTest::newRow("blanks only") << QStringLiteral("     ") << corto << QString();
        QTest::newRow("empty") << QString() << corto << QString();
        QTest::newRow("21 characters") << QStringLiteral("Créditos Norte Sur 12") << largo << QString();
        // The trailing "?" would be removed by the cleaning, leaving 20, yet the name is refused
        // at 21. So the length is checked before the cleaning.
        QTest::newRow("21 counting removable characters") << QStringLiteral("Créditos Norte Sur 1?") << largo << QString();
        // "A'=?" passes the check at 4 characters but is sent as "A". The minimum is not checked
        // again after the cleaning.
        QTest::newRow("cleaned after the check") << QStringLiteral("A'=?") << QString() << QStringLiteral("A");
        // The trimmed " Don=Pepe's? " loses "=", "'" and "?" and goes out as "DonPepes".
        QTest::newRow("cleaned inside") << QStringLiteral(" Don=Pepe's? ") << QString() << QStringLiteral("DonPepes");
        // Shows that &, +, %, spaces and letters all pass the cleaning unchanged.
        QTest::newRow("characters kept as typed") << QStringLiteral("R&D + 50% Ltda") << QString()
                                                  << QStringLiteral("R&D + 50% Ltda");
    }

    void renameRules()
    {
        QFETCH(QString, typed);
        QFETCH(QString, alert);
        QFETCH(QString, sent);

        RenameApp r;
        serveApi(r.app.server(), accepted());
        QVERIFY(r.open());
        pgnomvorn *page = r.page;
        // Any box raised while opening is forgotten, so the counts below cover only the rename.
        MsgBox::clearHistory();

        r.rename(typed);
        // Trimming and cleaning never write back into the field: it keeps the text exactly as
        // typed.
        QCOMPARE(page->txnom2->text(), typed);

        // Refusal path: the alert is acknowledged and the focus returns to the field. After a 200
        // ms settle, no request has gone out, only one box was shown, and the name, the record and
        // the page are all untouched.
        if (!alert.isEmpty()) {
            QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), alert);
            QVERIFY(box);
            QVERIFY(clickOk(box));
            QVERIFY(waitUntil([&] { return page->txnom2->window()->focusWidget() == page->txnom2; }, 3000));
            AppHarness::spin(200);
            QVERIFY(renames(r.app.server()).empty());
            QCOMPARE(MsgBox::history().size(), 1);
            QCOMPARE(page->txnom1->text(), kNombre);
            QCOMPARE(storedNombre(), kNombre);
            QCOMPARE(page->txnom2->text(), typed);
            QCOMPARE(r.app.topId(), QStringLiteral("nomvorn"));
            return;
        }

        QMessageBox *box = waitForBox(QStringLiteral("Información."), QStringLiteral("El nombre de la empresa fue actualizado."));
        QVERIFY(box);
        // The progress bar is already hidden by the time the success box is up.
        QVERIFY(!r.app.main()->progressbar.isShowing());
        const auto sentRequests = renames(r.app.server());
        QCOMPARE(sentRequests.size(), size_t(1));
        const QJsonObject req = sentRequests.front();
        // Every request carries VORN_VERSION 4 next to class and function.
        QCOMPARE(req.value(QStringLiteral("VORN_VERSION")).toInt(), 4);
        const QJsonObject p = req.value(QStringLiteral("parametros")).toObject();
        QCOMPARE(p.value(QStringLiteral("correo")).toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(p.value(QStringLiteral("pass")).toString(), QStringLiteral("cl@ve+1&"));
        QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), QStringLiteral("VN7"));
        QCOMPARE(p.value(QStringLiteral("nom_em")).toString(), sent);
        // Exactly four parameters. Session fields such as cod_user, rango and extra are not sent.
        QCOMPARE(p.size(), 4);

        // The record and the page follow once the server has accepted.
        QCOMPARE(storedNombre(), sent);
        QCOMPARE(page->txnom1->text(), sent);
        QCOMPARE(page->txnom2->text(), typed);
        // readSession returns an empty value when no record can be read, hence the QVERIFY before
        // its keys are used.
        const auto record = clsaccesos().readSession();
        QVERIFY(record);
        QCOMPARE(record->text(QStringLiteral("extra")), QStringLiteral("se conserva"));
        QCOMPARE(record->text(QStringLiteral("correo")), QStringLiteral("ana@example.com"));
        QCOMPARE(record->text(QStringLiteral("cod_vn")), QStringLiteral("VN7"));

        QVERIFY(clickOk(box));
        // After OK, no second box follows and the page stays on top.
        AppHarness::spin(100);
        QCOMPARE(MsgBox::history().size(), 1);
        QCOMPARE(r.app.topId(), QStringLiteral("nomvorn"));
    }

    // A refusal or a failed call: the error box with its text; the record and
    // the current name unchanged.
    void renameFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // prefixOnly is set for answers whose details come after the expected prefix; only the
        // start of the text is compared for those.
        QTest::addColumn<bool>("prefixOnly");

        // A state-0 answer shows the server's own message unchanged in the error box.
        QTest::newRow("refused") << 200
                                 << QString::fromStdString(standin::apiAnswer(0, "Ya existe una empresa con ese nombre."))
                                 << QStringLiteral("Ya existe una empresa con ese nombre.") << false;
        // An HTTP error status puts the raw body after "Detalles1:".
        QTest::newRow("status 500") << 500 << QStringLiteral("servidor caído")
                                    << QStringLiteral("Ocurrió un error en class USUARIOS, función SETNOMEMPRESA\n\n"
                                                      "Detalles1:\nservidor caído")
                                    << false;
        // A body that is not JSON puts its details after "Detalles2:". Those details are not
        // compared, but the text must be longer than the prefix.
        QTest::newRow("answer not JSON")
            << 200 << QStringLiteral("<b>Warning</b>")
            << QStringLiteral("Ocurrió un error en class USUARIOS, función SETNOMEMPRESA\n\nDetalles2:\n") << true;
    }

    void renameFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QFETCH(bool, prefixOnly);

        RenameApp r;
        standin::Reply reply = makeReply(status, body.toStdString());
        // The 300 ms delay keeps the request in flight long enough for the progress bar and its
        // message to be checked.
        reply.delayMs = 300;
        serveApi(r.app.server(), reply);
        QVERIFY(r.open());
        pgnomvorn *page = r.page;

        r.rename(QStringLiteral("Nueva Empresa"));
        QVERIFY(waitUntil([&] { return r.app.main()->progressbar.isShowing(); }, 3000));
        QVERIFY(r.app.main()->progressbar.lbmsj());
        QCOMPARE(r.app.main()->progressbar.lbmsj()->text(), QStringLiteral("Procesando, espere..."));

        QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
        QVERIFY(box);
        if (prefixOnly)
            QVERIFY2(box->text().startsWith(expected) && box->text().size() > expected.size(), qPrintable(box->text()));
        else
            QCOMPARE(box->text(), expected);
        QVERIFY(!r.app.main()->progressbar.isShowing());
        // Exactly one request reached the server: a failure does not lead to a retry.
        QCOMPARE(renames(r.app.server()).size(), size_t(1));
        // The name is checked both while the box is open and after it is dismissed, so closing the
        // box does not write anything either.
        QCOMPARE(storedNombre(), kNombre);
        QCOMPARE(page->txnom1->text(), kNombre);
        QVERIFY(clickOk(box));
        AppHarness::spin(100);
        QCOMPARE(visibleBoxes(), 0);
        QCOMPARE(storedNombre(), kNombre);
        QCOMPARE(r.app.topId(), QStringLiteral("nomvorn"));
    }

    // An address stored during the run: the rename goes there at once, while
    // the shared client keeps the address it started with.
    void renameUsesAddressStoredNow()
    {
        RenameApp r;
        // The first server refuses renames with state 0. If the request went there, the success
        // box below would never come.
        serveApi(r.app.server(), makeReply(200, standin::apiAnswer(0, "Servidor anterior")));
        QVERIFY(r.open());
        const QString first = QString::fromStdString(r.app.server().baseUrl());
        QCOMPARE(r.app.main()->api_vorn.url_api, first + QStringLiteral("/api.php"));

        standin::Server second;
        serveApi(second, accepted());
        // Stores the second server's address while the application runs. The test then checks
        // where the next rename goes.
        r.app.main()->api_vorn.setservidor(QString::fromStdString(second.baseUrl()));

        r.rename(QStringLiteral("Otra Razón Social"));
        QMessageBox *box = waitForBox(QStringLiteral("Información."), QStringLiteral("El nombre de la empresa fue actualizado."));
        QVERIFY(box);
        QCOMPARE(renames(second).size(), size_t(1));
        QCOMPARE(renames(second).front().value(QStringLiteral("parametros")).toObject().value(QStringLiteral("nom_em")).toString(),
                 QStringLiteral("Otra Razón Social"));
        QVERIFY(renames(r.app.server()).empty());
        // The shared client's url_api still names the first server, while the rename went to the
        // second one.
        QCOMPARE(r.app.main()->api_vorn.url_api, first + QStringLiteral("/api.php"));
        QCOMPARE(storedNombre(), QStringLiteral("Otra Razón Social"));
        QVERIFY(clickOk(box));
    }

    // The success message also when the session file has gone meanwhile:
    // nothing is written back, the page shows the new name.
    void successWithoutSessionFile()
    {
        RenameApp r;
        serveApi(r.app.server(), accepted());
        QVERIFY(r.open());
        // The session file lives in the documents folder. It is deleted after the page has opened.
        const QString path = files::docPath(QStringLiteral("memoria.dll"));
        QVERIFY(QFile::exists(path));
        QVERIFY(QFile::remove(path));

        r.rename(QStringLiteral("Sin Sesión"));
        QMessageBox *box = waitForBox(QStringLiteral("Información."), QStringLiteral("El nombre de la empresa fue actualizado."));
        QVERIFY(box);
        QCOMPARE(renames(r.app.server()).size(), size_t(1));
        const QJsonObject p = renames(r.app.server()).front().value(QStringLiteral("parametros")).toObject();
        // With no readable session, the correo parameter goes out empty, but the rename is still
        // sent with the typed name.
        QCOMPARE(p.value(QStringLiteral("correo")).toString(), QString());
        QCOMPARE(p.value(QStringLiteral("nom_em")).toString(), QStringLiteral("Sin Sesión"));
        QCOMPARE(r.page->txnom1->text(), QStringLiteral("Sin Sesión"));
        // The success path does not recreate the deleted file.
        QVERIFY(!QFile::exists(path));
        QVERIFY(clickOk(box));
    }

    // The close button goes back to the menu page; showing the page again
    // sends nothing and shows the company name of the session as it is now.
    void closeAndShowAgain()
    {
        RenameApp r;
        serveApi(r.app.server(), accepted());
        QVERIFY(r.open());
        pgnomvorn *page = r.page;
        // btn2 is the page's close button.
        page->btn2->bt->click();
        QVERIFY(waitUntil([&] { return r.app.topId() == QStringLiteral("pgmenu"); }));
        // Closing leaves the page registered, so the next ShowPage reuses it.
        QVERIFY(r.app.pm()->hasPage(QStringLiteral("NomVorn")));

        // The record changes behind the page's back.
        Map changed = sessionRecord();
        changed.put(QStringLiteral("nom_em"), QStringLiteral("Cambiado Fuera"));
        // Only nom_em differs from the record the app started with.
        r.app.writeSession(changed);

        QVERIFY(runTask(r.app.main()->startNomVorn(), 5000));
        r.app.pm()->ShowPage(QStringLiteral("NomVorn"));
        QVERIFY(waitUntil([&] { return r.app.topId() == QStringLiteral("nomvorn"); }));
        // The same page object is shown again rather than a new one.
        QCOMPARE(qobject_cast<pgnomvorn *>(r.app.pm()->GetPage(QStringLiteral("NomVorn"))), page);
        // txnom1 is refreshed from the session on showing, not kept from creation.
        QVERIFY(waitUntil([&] { return page->txnom1->text() == QStringLiteral("Cambiado Fuera"); }));
        AppHarness::spin(100);
        QVERIFY(renames(r.app.server()).empty());
        QCOMPARE(visibleBoxes(), 0);
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test, with init and
// cleanup around each one.
QTEST_MAIN(TstRename)
#include "tst_rename.moc"
