// The server form and the conditions form, on the main page's tabs 4 and 5
// and on the pages "pServ" and "Condi": the test of the stored address, the
// test and storing of a typed one, the preset option, the conditions web page
// and the support contact.
#include "appharness.h"

#include "app/appdelegate.h"
#include "core/net/clsapi_php.h"
#include "pages/entry/mainpage.h"
#include "pages/entry/pgcondi.h"
#include "pages/entry/pgserv.h"
#include "platform/dialogs.h"
#include "platform/httptask.h"
#include "platform/navigation.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "vorn_settings.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <mutex>

using namespace vorn;
using namespace vorn::test;

namespace {

// The placement of a form. Data columns carry it as int, and the tests cast it back with
// Where(where).
enum Where { OnTab = 0, OnPage = 1 };

// The alert shown when the trimmed address is shorter than four characters.
const QString kShortAddress = QStringLiteral(
    "Esta es una configuración importante.\n\nUse aquí los servidores proporcionados por el soporte técnico de "
    "Tesmar Software.");
const QString kOnline = QStringLiteral("Servidor en línea");
// The error text ends in a number that tells the failure apart, as the data rows show. 1 means no
// connection or an HTTP error status (refused port, 404, 500, proxy 502). 2 means state 0, as a
// number or as the text "0". 3 means a body that is not JSON or has no state.
QString offline(int state)
{
    return QStringLiteral("Servidor inválido o sin conexión ") + QString::number(state);
}

// A state-1 answer, which the probe reports as online.
std::string okAnswer()
{
    return standin::apiAnswer(1, "ok");
}

// A proxy that notes the first line of every request it is handed and
// refuses it: remote addresses are tried without reaching them.
class RecordingProxy : public QObject
{
public:
    // Listens on a free loopback port and installs itself as the application-wide HTTP proxy. Each
    // connection's bytes are buffered until the first CRLF. That line is recorded, then a 502 is
    // sent and the socket is closed.
    RecordingProxy()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s]() {
                    // Bytes are gathered per socket because the first line may come over several
                    // reads.
                    m_pending[s] += s->readAll();
                    const qsizetype eol = m_pending[s].indexOf("\r\n");
                    if (eol >= 0) {
                        firstLines.append(QString::fromUtf8(m_pending[s].left(eol)));
                        m_pending.remove(s);
                        // The 502 makes every proxied try fail as a connection error, which the
                        // tests see as offline(1).
                        s->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // The proxy applies to the whole application, so it is reset in both the destructor and
        // cleanup().
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_server.serverPort()));
    }
    ~RecordingProxy() override { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }
    QStringList firstLines;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Receives the addresses the application hands to the external browser.
class BrowserSpy : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the https handler, in order.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must stay a slot named "open": setUrlHandler calls it by that name.
    void open(const QUrl &url) { opened.append(url); }
};

// The views of a server form, wherever it is shown.
struct ServerForm {
    // QPointer members read as null once a form is destroyed. serverTabRebuildsEachTime relies on
    // this to see the old field go away.
    QPointer<QWidget> host;
    QPointer<HintTextField> txurl;
    QPointer<QLabel> lb1;
    QPointer<boton> btn1;
    QPointer<boton> btn2;
    QPointer<RadioButton> op1;
    QPointer<RadioButton> op2;
    // host is not part of the check. A null host gives a form that is never complete.
    bool complete() const { return txurl && lb1 && btn1 && btn2 && op1 && op2; }
};

// Finds the widgets by object name anywhere under host. Any missing widget stays null and makes
// complete() false.
ServerForm serverFormIn(QWidget *host)
{
    ServerForm f;
    f.host = host;
    if (!host)
        return f;
    f.txurl = host->findChild<HintTextField *>(QStringLiteral("txurl"));
    f.lb1 = host->findChild<QLabel *>(QStringLiteral("lb1"));
    f.btn1 = host->findChild<boton *>(QStringLiteral("btn1"));
    f.btn2 = host->findChild<boton *>(QStringLiteral("btn2"));
    f.op1 = host->findChild<RadioButton *>(QStringLiteral("op1"));
    f.op2 = host->findChild<RadioButton *>(QStringLiteral("op2"));
    return f;
}

// Returns the first open box, or null after the timeout, which is 8 s by default.
QMessageBox *waitForBox(int timeoutMs = 8000)
{
    QMessageBox *box = nullptr;
    waitUntil(
        [&]() {
            const auto open = MsgBox::openBoxes();
            box = open.isEmpty() ? nullptr : open.first();
            return box != nullptr;
        },
        timeoutMs);
    return box;
}

// Taps the box's one button and waits until the box is gone.
bool dismiss(QMessageBox *box)
{
    // Returns false when there is no box, when the box has no button, or when boxes are still open
    // after 3 s.
    if (!box || box->buttons().isEmpty())
        return false;
    box->buttons().first()->click();
    return waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 3000);
}

void tap(boton *b)
{
    // A failing QVERIFY inside this void helper ends only the helper, not the calling test.
    QVERIFY(b && b->bt);
    b->bt->click();
}

// A real tap on a radio button, on its indicator.
void tapOption(QRadioButton *op)
{
    QVERIFY(op);
    // The click lands 8 px from the left edge, at half the height.
    QTest::mouseClick(op, Qt::LeftButton, {}, QPoint(8, op->height() / 2));
}

// Binds a free loopback port and closes it again, so a later connection to that port is refused.
// That is the "connection refused" row.
int deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

} // namespace

class TstServCondi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // The main page's tab 4.
    void serverTabEndsInResultBox_data();
    void serverTabEndsInResultBox();
    void probeRunsUnderTheBusyOverlay();
    void serverTabRebuildsEachTime();
    void laterTabSupersedesTheServerTab();
    void tabOptionsHaveNoEffect();

    // Test and store, on the tab and on the page.
    void shortAddressIsRefused_data();
    void shortAddressIsRefused();
    void fourCharactersAreProbed_data();
    void fourCharactersAreProbed();
    void trimmedAddressIsStoredAfterTheProbe_data();
    void trimmedAddressIsStoredAfterTheProbe();
    void failedProbeKeepsTheStore_data();
    void failedProbeKeepsTheStore();

    // The page "pServ".
    void serverPageShowsTheStoredAddress();
    void serverPageTestsOnEveryShowing();
    void presetOptionProbesThePresetAddress();

    // The conditions form and the support contact.
    void conditionsTabLoadsEachTime();
    void conditionsPageLoadsOnce();
    void supportContact_data();
    void supportContact();

private:
    // Starts the application (no session: the main page with its tab bar).
    bool startApp(AppHarness &app);
    void clickTab(AppHarness &app, int tab);
    // Shows the server form (tab 4 or the page) and answers the test of the
    // stored address that opening it starts.
    ServerForm openServerForm(AppHarness &app, Where where);
    bool openConditions(AppHarness &app, Where where);
    QWidget *conditionsHost(AppHarness &app, Where where);
    // The test server's base URL. The harness stores it as the server address, which is why an
    // untouched store reads {base(app)}.
    static QString base(AppHarness &app) { return QString::fromStdString(app.server().baseUrl()); }
    QList<QString> storedUrls(AppHarness &app);
    static void answerConfig(AppHarness &app, const std::string &path, standin::Reply reply);

    // Lives as long as the test object. cleanup() unregisters the https handler that points at it.
    BrowserSpy m_browser;
};

void TstServCondi::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // Shorter than the 8 s that waitForBox allows, so a transfer that stalls still ends in a box.
    HttpService::instance().setTransferTimeout(3000);
}

void TstServCondi::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_browser.opened.clear();
}

// Clicking a button, instead of closing, lets each box finish the way an answer would. The proxy
// and the https handler are also reset, so they do not leak into the next test.
void TstServCondi::cleanup()
{
    // Boxes a failed test left open would block the next one.
    for (QMessageBox *b : MsgBox::openBoxes())
        if (!b->buttons().isEmpty())
            b->buttons().first()->click();
    AppHarness::spin(20);
    MsgBox::clearAnswers();
    QNetworkProxy::setApplicationProxy(QNetworkProxy());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

bool TstServCondi::startApp(AppHarness &app)
{
    app.start();
    // No session is written, so the main page comes up with its tab bar. The wait needs sombra and
    // footerMenu before the login form is looked up.
    if (!waitUntil([&]() { return app.main() && app.main()->sombra && app.main()->footerMenu; }, 5000))
        return false;
    // The login tab the main page opens with is in place: its form loaded
    // and the panel shown.
    return waitUntil([&]() {
        QWidget *sombra = app.main()->sombra;
        auto *b = sombra ? sombra->findChild<boton *>(QStringLiteral("btn_acceso")) : nullptr;
        return b && b->gettext() == QLatin1String("Ingresar") && sombra->isVisible();
    });
}

void TstServCondi::clickTab(AppHarness &app, int tab)
{
    mainpage *m = app.main();
    QVERIFY(m);
    // Tabs are clicked by their index in the footer bar.
    QToolButton *b = m->footerMenu ? m->footerMenu->button(tab) : nullptr;
    QVERIFY(b);
    b->click();
}

void TstServCondi::answerConfig(AppHarness &app, const std::string &path, standin::Reply reply)
{
    // The reply is captured by value. probeRunsUnderTheBusyOverlay relies on a later call for the
    // same path taking over from the earlier one.
    app.server().on(path, [reply](const standin::Request &) { return reply; });
}

QList<QString> TstServCondi::storedUrls(AppHarness &app)
{
    QList<QString> urls;
    // A named connection, so it never touches the application's default database.
    const QString conn = QStringLiteral("tst-servcondi-store");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        // The store is the SQLite file server.properties in the documents folder.
        db.setDatabaseName(app.docs().documents() + QStringLiteral("/server.properties"));
        if (db.open()) {
            QSqlQuery q(db);
            // Rows come back in rowid order. The result is empty if the file cannot be opened or
            // the query fails.
            if (q.exec(QStringLiteral("select url from serv order by rowid")))
                while (q.next())
                    urls.append(q.value(0).toString());
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return urls;
}

ServerForm TstServCondi::openServerForm(AppHarness &app, Where where)
{
    ServerForm form;
    mainpage *m = app.main();
    if (!m)
        return form;
    // On the tab, the form is built inside sombra after tab 4 is clicked. On the page, startpServ
    // builds pserv and ShowPage puts it on top.
    if (where == OnTab) {
        clickTab(app, 4);
        waitUntil([&]() { return m->sombra && m->sombra->findChild<HintTextField *>(QStringLiteral("txurl")); }, 3000);
        form = serverFormIn(m->sombra);
    } else {
        if (!runTask(m->startpServ(), 5000))
            return form;
        app.pm()->ShowPage(QStringLiteral("pServ"));
        waitUntil([&]() { return app.topId() == QStringLiteral("pserv"); }, 3000);
        form = serverFormIn(m->pserv->root());
    }
    // Opening the form tests the stored address.
    if (!dismiss(waitForBox()))
        return ServerForm();
    // Tests count only the boxes their own actions raise.
    MsgBox::clearHistory();
    return form;
}

QWidget *TstServCondi::conditionsHost(AppHarness &app, Where where)
{
    mainpage *m = app.main();
    if (!m)
        return nullptr;
    return where == OnTab ? m->sombra : m->condi->root();
}

bool TstServCondi::openConditions(AppHarness &app, Where where)
{
    mainpage *m = app.main();
    if (where == OnTab) {
        clickTab(app, 5);
        // The tab is ready once its infocondi web view exists. The page is ready once "condi" is
        // on top.
        return waitUntil([&]() { return m->sombra && m->sombra->findChild<WebView *>(QStringLiteral("infocondi")); },
                         3000);
    }
    if (!runTask(m->startCondi(), 5000))
        return false;
    app.pm()->ShowPage(QStringLiteral("Condi"));
    return waitUntil([&]() { return app.topId() == QStringLiteral("condi"); }, 3000);
}

// ------------------------------------------------------------------ tab 4

void TstServCondi::serverTabEndsInResultBox_data()
{
    // deadServer makes the stored address point at a port nobody listens on.
    QTest::addColumn<bool>("deadServer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString info = QStringLiteral("Información.");
    const QString error = QStringLiteral("¡Error!");
    QTest::newRow("online, state 1") << false << 200 << QString::fromStdString(okAnswer()) << info << kOnline;
    // State 5 is also reported as online, not only state 1.
    QTest::newRow("online, state 5") << false << 200 << QString::fromStdString(standin::apiAnswer(5, "")) << info
                                     << kOnline;
    QTest::newRow("connection refused") << true << 200 << QString() << error << offline(1);
    QTest::newRow("status 500") << false << 500 << QStringLiteral("falla") << error << offline(1);
    QTest::newRow("state 0") << false << 200 << QString::fromStdString(standin::apiAnswer(0, "no")) << error
                             << offline(2);
    // A state given as the text "0" fails just like the number 0.
    QTest::newRow("state text 0") << false << 200 << QStringLiteral("{\"state\":\"0\"}") << error << offline(2);
    QTest::newRow("not JSON") << false << 200 << QStringLiteral("<html><body>Mantenimiento</body></html>") << error
                              << offline(3);
    // A JSON object without a state counts like a body that is not JSON (3).
    QTest::newRow("no state") << false << 200 << QStringLiteral("{\"msj\":\"x\"}") << error << offline(3);
}

void TstServCondi::serverTabEndsInResultBox()
{
    QFETCH(bool, deadServer);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, title);
    QFETCH(QString, text);

    AppHarness app;
    const QString stored =
        deadServer ? QStringLiteral("http://127.0.0.1:%1/api_vorn").arg(deadPort()) : base(app);
    // The address is stored before start, so the tab shows it and probes it.
    app.storeServer(stored);
    answerConfig(app, "/config_server.php", {status, body.toStdString()});
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    clickTab(app, 4);
    QVERIFY(waitUntil([&]() { return m->sombra->findChild<HintTextField *>(QStringLiteral("txurl")); }, 3000));
    const ServerForm form = serverFormIn(m->sombra);
    QVERIFY(form.complete());
    // The main page keeps a pointer to the field on the tab.
    QCOMPARE(m->txurl, form.txurl.data());
    QCOMPARE(form.txurl->text(), stored);
    // On the tab the close button stays hidden. On the page it is shown.
    QVERIFY(form.btn2->isHidden());
    QVERIFY(form.txurl->isEnabled());

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, title);
    QCOMPARE(MsgBox::history().first().text, text);
    QCOMPARE(MsgBox::history().first().buttons, QStringList{QStringLiteral("Ok")});
    QVERIFY(!m->progressbar.isShowing());

    if (!deadServer) {
        const auto probes = app.server().requests("/config_server.php");
        QCOMPARE(probes.size(), size_t(1));
        QCOMPARE(probes[0].method, std::string("POST"));
        // The probe is a POST with the form body "coordenada=conect_serv".
        QCOMPARE(probes[0].body, std::string("coordenada=conect_serv"));
    }

    // The focus is elsewhere while the box is open; a failure puts it back
    // in the address field once the box is dismissed.
    form.btn1->bt->setFocus();
    // The focus is placed on btn1 first, so that the return of focus after a failure can be seen.
    QCOMPARE(form.txurl->window()->focusWidget(), static_cast<QWidget *>(form.btn1->bt));
    QVERIFY(dismiss(box));
    const bool failed = title == QStringLiteral("¡Error!");
    if (failed)
        QVERIFY(waitUntil([&]() { return form.txurl->window()->focusWidget() == form.txurl; }, 2000));
    else
        QCOMPARE(form.txurl->window()->focusWidget(), static_cast<QWidget *>(form.btn1->bt));
    // Only the one result box, and nothing stored by the test.
    AppHarness::spin(100);
    QCOMPARE(MsgBox::history().size(), 1);
    // The probe never writes to the store: it still holds only the address written before start.
    QCOMPARE(storedUrls(app), QList<QString>{stored});
}

void TstServCondi::probeRunsUnderTheBusyOverlay()
{
    AppHarness app;
    standin::Reply slow{200, okAnswer()};
    // 600 ms is long enough to see the busy overlay and its message before the box appears.
    slow.delayMs = 600;
    answerConfig(app, "/config_server.php", slow);
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    clickTab(app, 4);
    QVERIFY(waitUntil([&]() { return m->progressbar.isShowing(); }, 3000));
    QVERIFY(m->progressbar.lbmsj());
    QCOMPARE(m->progressbar.lbmsj()->text(), QStringLiteral("Procesando, espere..."));
    QVERIFY(MsgBox::openBoxes().isEmpty());
    // The form is already there while the probe runs.
    QVERIFY(m->sombra->findChild<HintTextField *>(QStringLiteral("txurl")));

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QVERIFY(!m->progressbar.isShowing());
    QCOMPARE(box->text(), kOnline);

    // A probe whose form went away meanwhile still ends in its box.
    QVERIFY(dismiss(box));
    MsgBox::clearHistory();
    standin::Reply refused{200, standin::apiAnswer(0, "no")};
    refused.delayMs = 400;
    answerConfig(app, "/config_server.php", refused);
    clickTab(app, 4);
    QVERIFY(waitUntil([&]() { return m->progressbar.isShowing(); }, 3000));
    // Tab 5 replaces the server form while the refused probe is still pending. The box with
    // offline(2) still comes, and afterwards no txurl is left.
    m->footerMenu_Tab5Click();
    QVERIFY(waitUntil([&]() { return m->sombra->findChild<WebView *>(QStringLiteral("infocondi")); }, 3000));
    box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->text(), offline(2));
    QVERIFY(dismiss(box));
    QVERIFY(!m->sombra->findChild<HintTextField *>(QStringLiteral("txurl")));
}

void TstServCondi::serverTabRebuildsEachTime()
{
    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    ServerForm first = openServerForm(app, OnTab);
    QVERIFY(first.complete());
    // Typed text is discarded when the tab is rebuilt. The new field shows the stored address
    // again.
    first.txurl->clear();
    QTest::keyClicks(first.txurl, QStringLiteral("escrito a mano"));

    ServerForm second = openServerForm(app, OnTab);
    QVERIFY(second.complete());
    // The first field is destroyed, which its QPointer reports as null.
    QVERIFY(waitUntil([&]() { return first.txurl.isNull(); }, 2000));
    QCOMPARE(second.txurl->text(), base(app));
    QCOMPARE(m->txurl, second.txurl.data());
    // Each opening tested the stored address.
    QCOMPARE(app.server().requests("/config_server.php").size(), size_t(2));
}

void TstServCondi::laterTabSupersedesTheServerTab()
{
    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    // Both taps land before the server form has loaded.
    m->footerMenu_Tab4Click();
    m->footerMenu_Tab5Click();
    QVERIFY(waitUntil([&]() { return m->sombra->findChild<WebView *>(QStringLiteral("infocondi")); }, 3000));
    AppHarness::spin(300);
    QVERIFY(!m->sombra->findChild<HintTextField *>(QStringLiteral("txurl")));
    QCOMPARE(app.server().requests("/config_server.php").size(), size_t(0));
    QVERIFY(MsgBox::history().isEmpty());
    QCOMPARE(m->txurl, nullptr);
}

void TstServCondi::tabOptionsHaveNoEffect()
{
    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));

    ServerForm form = openServerForm(app, OnTab);
    QVERIFY(form.complete());
    // On the tab the preset option gets checked but does nothing: the field stays enabled and
    // unchanged, and only the probe from the opening was sent.
    tapOption(form.op1);
    QVERIFY(form.op1->isChecked());
    AppHarness::spin(300);
    QVERIFY(form.txurl->isEnabled());
    QCOMPARE(form.txurl->text(), base(app));
    QCOMPARE(app.server().requests("/config_server.php").size(), size_t(1));
    QVERIFY(MsgBox::history().isEmpty());
}

// --------------------------------------------------------- test and store

void TstServCondi::shortAddressIsRefused_data()
{
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("typed");
    for (int where : {OnTab, OnPage}) {
        const char *place = where == OnTab ? "tab" : "page";
        // "   abc  " trims to three characters and is refused. fourCharactersAreProbed shows that
        // four are enough.
        QTest::addRow("%s: three characters between blanks", place) << where << QStringLiteral("   abc  ");
        QTest::addRow("%s: empty", place) << where << QString();
        QTest::addRow("%s: only blanks", place) << where << QStringLiteral("      ");
    }
}

void TstServCondi::shortAddressIsRefused()
{
    QFETCH(int, where);
    QFETCH(QString, typed);

    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    // The proxy is installed after start. The loopback probe that opening the form runs is not
    // recorded, as fourCharactersAreProbed checks.
    RecordingProxy proxy;
    ServerForm form = openServerForm(app, Where(where));
    QVERIFY(form.complete());
    // The probe from opening the form is cleared, so the empty check below covers only the tap.
    app.server().clearRequests();

    form.txurl->clear();
    QTest::keyClicks(form.txurl, typed);
    QCOMPARE(form.txurl->text(), typed);
    tap(form.btn1);

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Alerta!"));
    QCOMPARE(MsgBox::history().first().text, kShortAddress);
    QVERIFY(!app.main()->progressbar.isShowing());
    QVERIFY(dismiss(box));
    AppHarness::spin(200);

    // Nothing was tested or stored, and nothing follows the alert.
    QCOMPARE(MsgBox::history().size(), 1);
    // A refused address reaches neither the test server nor the proxy, and the store keeps its one
    // entry.
    QVERIFY(app.server().requests().empty());
    QVERIFY(proxy.firstLines.isEmpty());
    QCOMPARE(storedUrls(app), QList<QString>{base(app)});
}

void TstServCondi::fourCharactersAreProbed_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("tab") << int(OnTab);
    QTest::newRow("page") << int(OnPage);
}

void TstServCondi::fourCharactersAreProbed()
{
    QFETCH(int, where);

    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    // Loopback addresses pass the proxy by; the four-letter host does not.
    RecordingProxy proxy;
    ServerForm form = openServerForm(app, Where(where));
    QVERIFY(form.complete());
    QVERIFY(proxy.firstLines.isEmpty());

    form.txurl->clear();
    // "  abcd   " trims to the four characters "abcd".
    QTest::keyClicks(form.txurl, QStringLiteral("  abcd   "));
    tap(form.btn1);

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    // A CONNECT to port 443 shows that the bare host was tried over https through the proxy, once.
    QCOMPARE(proxy.firstLines, QStringList{QStringLiteral("CONNECT abcd:443 HTTP/1.1")});
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    QCOMPARE(MsgBox::history().first().text, offline(1));
    QVERIFY(dismiss(box));
    QVERIFY(waitUntil([&]() { return form.txurl->window()->focusWidget() == form.txurl; }, 2000));
    QCOMPARE(storedUrls(app), QList<QString>{base(app)});
}

void TstServCondi::trimmedAddressIsStoredAfterTheProbe_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("tab") << int(OnTab);
    QTest::newRow("page") << int(OnPage);
}

void TstServCondi::trimmedAddressIsStoredAfterTheProbe()
{
    QFETCH(int, where);

    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    // Under "/otro", the probe answers state 3. Since any state other than 0 counts as online
    // here, the typed address passes.
    answerConfig(app, "/otro/config_server.php", {200, standin::apiAnswer(3, "")});
    // api.php answers state 1 with data "x", so the Setup call further down succeeds.
    app.server().on("/api.php", [](const standin::Request &) {
        return standin::Reply{200, standin::apiAnswer(1, "", "\"x\"")};
    });
    QVERIFY(startApp(app));
    mainpage *m = app.main();
    const QString startUp = base(app);
    const QString chosen = startUp + QStringLiteral("/otro");

    ServerForm form = openServerForm(app, Where(where));
    QVERIFY(form.complete());
    const QString lb1Before = form.lb1->text();
    app.server().clearRequests();

    form.txurl->clear();
    // The address is typed with blanks on both sides. Only the trimmed form is probed and stored.
    QTest::keyClicks(form.txurl, QStringLiteral("   ") + chosen + QStringLiteral("  "));
    tap(form.btn1);

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("Información."));
    QCOMPARE(MsgBox::history().first().text, kOnline);
    // The trimmed address was probed, and is stored before the message.
    QCOMPARE(app.server().requests("/otro/config_server.php").size(), size_t(1));
    // The probe is the only request the tap sends.
    QCOMPARE(app.server().requests().size(), size_t(1));
    // The store now holds the typed address alone, replacing the old one, and it is written before
    // the box appears.
    QCOMPARE(storedUrls(app), QList<QString>{chosen});
    QVERIFY(dismiss(box));
    AppHarness::spin(100);
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(storedUrls(app), QList<QString>{chosen});
    // The page's label keeps the address it was created with.
    QCOMPARE(form.lb1->text(), lb1Before);

    // The shared client keeps its start-up endpoint; the getters and a new
    // client use the new address at once.
    QCOMPARE(m->api_vorn.url_api, startUp + QStringLiteral("/api.php"));
    QCOMPARE(m->api_vorn.getservidor(), chosen);
    QCOMPARE(m->api_vorn.geturl_codi(), chosen + QStringLiteral("/condi.php"));
    clsapi_php fresh;
    fresh.initialize();
    // A new client that runs initialize() reads the address stored now.
    QCOMPARE(fresh.url_api, chosen + QStringLiteral("/api.php"));
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("rutas"));
    request.put(QStringLiteral("function"), QStringLiteral("getRutas"));
    // The shared client still sends to its start-up "/api.php", never to "/otro/api.php".
    const Map answer = runTask(m->api_vorn.Setup(request), 5000);
    QVERIFY(!values::toBool(answer.get(QStringLiteral("err"))));
    QCOMPARE(app.server().requests("/api.php").size(), size_t(1));
    QCOMPARE(app.server().requests("/otro/api.php").size(), size_t(0));
}

void TstServCondi::failedProbeKeepsTheStore_data()
{
    QTest::addColumn<int>("where");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    // state is the number the error text must end with: 404 gives 1, state 0 gives 2, and a body
    // that is not JSON gives 3.
    QTest::addColumn<int>("state");
    for (int where : {OnTab, OnPage}) {
        const char *place = where == OnTab ? "tab" : "page";
        QTest::addRow("%s: status 404", place) << where << 404 << QString() << 1;
        QTest::addRow("%s: state 0", place) << where << 200 << QString::fromStdString(standin::apiAnswer(0, "no"))
                                            << 2;
        QTest::addRow("%s: not JSON", place) << where << 200 << QStringLiteral("Servicio no disponible") << 3;
    }
}

void TstServCondi::failedProbeKeepsTheStore()
{
    QFETCH(int, where);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(int, state);

    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    answerConfig(app, "/malo/config_server.php", {status, body.toStdString()});
    QVERIFY(startApp(app));
    ServerForm form = openServerForm(app, Where(where));
    QVERIFY(form.complete());
    app.server().clearRequests();

    const QString typed = base(app) + QStringLiteral("/malo");
    form.txurl->clear();
    QTest::keyClicks(form.txurl, typed);
    form.btn1->bt->setFocus();
    tap(form.btn1);

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(app.server().requests("/malo/config_server.php").size(), size_t(1));
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    QCOMPARE(MsgBox::history().first().text, offline(state));
    // The focus stays on btn1 while the box is open. It moves to txurl only after the box is
    // dismissed.
    QCOMPARE(form.txurl->window()->focusWidget(), static_cast<QWidget *>(form.btn1->bt));
    QVERIFY(dismiss(box));
    QVERIFY(waitUntil([&]() { return form.txurl->window()->focusWidget() == form.txurl; }, 2000));
    AppHarness::spin(100);
    QCOMPARE(MsgBox::history().size(), 1);
    // A failed probe stores nothing. getservidor still gives the old address, and the field keeps
    // the typed text.
    QCOMPARE(storedUrls(app), QList<QString>{base(app)});
    QCOMPARE(app.main()->api_vorn.getservidor(), base(app));
    QCOMPARE(form.txurl->text(), typed);
}

// ------------------------------------------------------------ page pServ

void TstServCondi::serverPageShowsTheStoredAddress()
{
    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    QVERIFY(runTask(m->startpServ(), 5000));
    // startpServ hands pserv the main page's own vari, progress bar and api client, not copies.
    QVERIFY(m->pserv->initialized);
    QCOMPARE(m->pserv->vari, &m->vari);
    QCOMPARE(m->pserv->progressbar, &m->progressbar);
    QCOMPARE(m->pserv->api_vorn, &m->api_vorn);
    QVERIFY(app.pm()->hasPage(QStringLiteral("pServ")));
    app.pm()->ShowPage(QStringLiteral("pServ"));
    QVERIFY(waitUntil([&]() { return app.topId() == QStringLiteral("pserv"); }, 3000));

    const ServerForm form = serverFormIn(m->pserv->root());
    QVERIFY(form.complete());
    QCOMPARE(m->pserv->title(), QStringLiteral("Servidor"));
    QCOMPARE(app.window()->navigation()->findChild<QLabel *>(QStringLiteral("navtitle"))->text(),
             QStringLiteral("Servidor"));
    // The label shows the address stored when the page was created.
    QCOMPARE(form.lb1->text(), QStringLiteral("Servidor Actual:\n") + base(app));
    QCOMPARE(form.txurl->text(), base(app));
    QVERIFY(!form.btn2->isHidden());
    QVERIFY(form.txurl->isEnabled());

    // Showing the page tests the stored address.
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->text(), kOnline);
    QCOMPARE(app.server().requests("/config_server.php").size(), size_t(1));
    QVERIFY(dismiss(box));

    // The close button leaves the page; it stays registered.
    tap(form.btn2);
    QVERIFY(waitUntil([&]() { return app.topId() == QStringLiteral("mainpage"); }, 3000));
    // Closing pops back to a stack holding only the main page, while "pServ" stays registered.
    QCOMPARE(app.stackIds(), QStringList{QStringLiteral("mainpage")});
    QVERIFY(app.pm()->hasPage(QStringLiteral("pServ")));
    AppHarness::spin(100);
    // Leaving the page raises no further box.
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstServCondi::serverPageTestsOnEveryShowing()
{
    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    answerConfig(app, "/otro/config_server.php", {200, standin::apiAnswer(0, "no")});
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    ServerForm form = openServerForm(app, OnPage);
    QVERIFY(form.complete());
    QCOMPARE(app.server().requests("/config_server.php").size(), size_t(1));
    form.txurl->clear();
    QTest::keyClicks(form.txurl, QStringLiteral("a medio escribir"));
    tap(form.btn2);
    QVERIFY(waitUntil([&]() { return app.topId() == QStringLiteral("mainpage"); }, 3000));

    // The stored address changes while the page is away (an address the
    // server refuses): the next showing tests that one.
    m->api_vorn.setservidor(base(app) + QStringLiteral("/otro"));
    QVERIFY(runTask(m->startpServ(), 5000));
    app.pm()->ShowPage(QStringLiteral("pServ"));
    QVERIFY(waitUntil([&]() { return app.topId() == QStringLiteral("pserv"); }, 3000));
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->text(), offline(2));
    QCOMPARE(app.server().requests("/otro/config_server.php").size(), size_t(1));
    // The page was not made again: the field and the label are as left.
    QCOMPARE(serverFormIn(m->pserv->root()).txurl.data(), form.txurl.data());
    QCOMPARE(form.txurl->text(), QStringLiteral("a medio escribir"));
    // The page is not rebuilt: the half-typed text and the label from creation stay.
    QCOMPARE(form.lb1->text(), QStringLiteral("Servidor Actual:\n") + base(app));
    QVERIFY(dismiss(box));
    QVERIFY(waitUntil([&]() { return form.txurl->window()->focusWidget() == form.txurl; }, 2000));

    // Back from the background with the page on top: tested again.
    MsgBox::clearHistory();
    // Pause followed by Resume with the page on top runs the probe once more.
    app.pm()->Pause();
    app.pm()->Resume();
    box = waitForBox();
    QVERIFY(box);
    QCOMPARE(app.server().requests("/otro/config_server.php").size(), size_t(2));
    QVERIFY(dismiss(box));
}

void TstServCondi::presetOptionProbesThePresetAddress()
{
    const QString preset = QString::fromUtf8(settings::PresetServerUrl);
    const QUrl presetUrl(preset);
    QVERIFY(presetUrl.scheme() == QStringLiteral("https"));
    // port(443) falls back to 443 when the preset URL gives no port.
    const QString connectLine = QStringLiteral("CONNECT %1:%2 HTTP/1.1").arg(presetUrl.host()).arg(presetUrl.port(443));

    AppHarness app;
    answerConfig(app, "/config_server.php", {200, okAnswer()});
    QVERIFY(startApp(app));
    // The preset address is not reached: its probe stops at the proxy.
    RecordingProxy proxy;
    ServerForm form = openServerForm(app, OnPage);
    QVERIFY(form.complete());
    // The own-address option starts out selected.
    QVERIFY(form.op2->isChecked());

    // A tap on the preset option: the field is locked, filled and tested.
    tapOption(form.op1);
    QVERIFY(form.op1->isChecked());
    QVERIFY(!form.txurl->isEnabled());
    QCOMPARE(form.txurl->text(), preset);
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(proxy.firstLines, QStringList{connectLine});
    QCOMPARE(MsgBox::history().size(), 1);
    // The preset probe ends at the proxy's 502, so it is reported as offline(1) and nothing is
    // stored.
    QCOMPARE(MsgBox::history().first().text, offline(1));
    QVERIFY(dismiss(box));
    QCOMPARE(storedUrls(app), QList<QString>{base(app)});

    // A tap on the option already selected raises nothing.
    tapOption(form.op1);
    AppHarness::spin(400);
    // A tap on the option that is already selected sends no probe and raises no box.
    QCOMPARE(proxy.firstLines.size(), 1);
    QCOMPARE(MsgBox::history().size(), 1);

    // While the field is locked, btn1 tests the preset address again.
    tap(form.btn1);
    box = waitForBox();
    QVERIFY(box);
    QCOMPARE(proxy.firstLines, (QStringList{connectLine, connectLine}));
    QCOMPARE(box->text(), offline(1));
    QVERIFY(dismiss(box));
    // After a probe from btn1, the field stays locked.
    QVERIFY(!form.txurl->isEnabled());

    // The own-address option unlocks the field and leaves its text.
    tapOption(form.op2);
    QVERIFY(form.op2->isChecked());
    QVERIFY(form.txurl->isEnabled());
    // Switching to the own-address option leaves the preset text in the field.
    QCOMPARE(form.txurl->text(), preset);
    // Tapped again while selected it raises nothing (the field stays as set).
    form.txurl->setEnabled(false);
    tapOption(form.op2);
    AppHarness::spin(100);
    QVERIFY(!form.txurl->isEnabled());
    AppHarness::spin(200);
    QCOMPARE(proxy.firstLines.size(), 2);
    // Two probes and two boxes in total: one from the op1 tap and one from btn1.
    QCOMPARE(MsgBox::history().size(), 2);
    QCOMPARE(storedUrls(app), QList<QString>{base(app)});
}

// ------------------------------------------------------------- conditions

static standin::Reply condiPage()
{
    standin::Reply r{200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Condiciones</title></head>"
                          "<body><h1>Condiciones del servicio</h1></body></html>"};
    // no-store keeps the web view from serving the page from a cache, so each load reaches the
    // server and the request counts mean loads.
    r.headers.push_back({"Cache-Control", "no-store"});
    return r;
}

void TstServCondi::conditionsTabLoadsEachTime()
{
    AppHarness app;
    app.server().on("/condi.php", [](const standin::Request &) { return condiPage(); });
    app.server().on("/otro/condi.php", [](const standin::Request &) { return condiPage(); });
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    QVERIFY(openConditions(app, OnTab));
    WebView *view = m->sombra->findChild<WebView *>(QStringLiteral("infocondi"));
    QVERIFY(view);
    QCOMPARE(m->infocondi, view);
    // The conditions web page is fetched with a GET. The 15 s limit allows for the web view's
    // start-up.
    QVERIFY(waitUntil([&]() { return app.server().requests("/condi.php").size() == 1; }, 15000));
    QCOMPARE(app.server().requests("/condi.php")[0].method, std::string("GET"));
    auto *btn2 = m->sombra->findChild<boton *>(QStringLiteral("btn2"));
    QVERIFY(btn2);
    // On the tab the close button is hidden, while the support contact button is present.
    QVERIFY(btn2->isHidden());
    QVERIFY(m->sombra->findChild<boton *>(QStringLiteral("btncwpp")));
    // The main page keeps the title of its own.
    QCOMPARE(m->title(), QStringLiteral("Accesos Vorn"));

    // Each opening loads the page of the address stored at that moment.
    m->api_vorn.setservidor(base(app) + QStringLiteral("/otro"));
    QPointer<WebView> old(view);
    QVERIFY(openConditions(app, OnTab));
    // Reopening the tab destroys the previous web view and loads the page of the address stored
    // now; the old address gets no second request.
    QVERIFY(waitUntil([&]() { return old.isNull(); }, 3000));
    QVERIFY(waitUntil([&]() { return app.server().requests("/otro/condi.php").size() == 1; }, 15000));
    QCOMPARE(app.server().requests("/condi.php").size(), size_t(1));
    QVERIFY(m->sombra->findChild<boton *>(QStringLiteral("btn2"))->isHidden());
    QVERIFY(MsgBox::history().isEmpty());
}

void TstServCondi::conditionsPageLoadsOnce()
{
    AppHarness app;
    app.server().on("/condi.php", [](const standin::Request &) { return condiPage(); });
    QVERIFY(startApp(app));
    mainpage *m = app.main();

    QVERIFY(openConditions(app, OnPage));
    QVERIFY(m->condi->initialized);
    QCOMPARE(m->condi->vari, &m->vari);
    // The page's own title also shows in the navigation bar.
    QCOMPARE(m->condi->title(), QStringLiteral("Condiciones del servicio"));
    QCOMPARE(app.window()->navigation()->findChild<QLabel *>(QStringLiteral("navtitle"))->text(),
             QStringLiteral("Condiciones del servicio"));
    QWidget *host = conditionsHost(app, OnPage);
    WebView *view = host->findChild<WebView *>(QStringLiteral("infocondi"));
    QVERIFY(view);
    QVERIFY(waitUntil([&]() { return app.server().requests("/condi.php").size() == 1; }, 15000));
    auto *btn2 = host->findChild<boton *>(QStringLiteral("btn2"));
    // On the page, btn2 is visible and closes the page.
    QVERIFY(btn2 && !btn2->isHidden());

    tap(btn2);
    QVERIFY(waitUntil([&]() { return app.topId() == QStringLiteral("mainpage"); }, 3000));
    QVERIFY(app.pm()->hasPage(QStringLiteral("Condi")));

    // Shown again: the page made at creation, not loaded again.
    QVERIFY(openConditions(app, OnPage));
    QCOMPARE(host->findChild<WebView *>(QStringLiteral("infocondi")), view);
    AppHarness::spin(500);
    // Shown again, the page keeps the web view made at creation and makes no second request, even
    // after 500 ms.
    QCOMPARE(app.server().requests("/condi.php").size(), size_t(1));
    QVERIFY(MsgBox::history().isEmpty());
}

void TstServCondi::supportContact_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("tab 5") << int(OnTab);
    QTest::newRow("page Condi") << int(OnPage);
}

void TstServCondi::supportContact()
{
    QFETCH(int, where);

    AppHarness app;
    app.server().on("/condi.php", [](const standin::Request &) { return condiPage(); });
    QVERIFY(startApp(app));
    // While registered, any https URL the application opens goes to m_browser.open instead of a
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");

    QVERIFY(openConditions(app, Where(where)));
    auto *contact = conditionsHost(app, Where(where))->findChild<boton *>(QStringLiteral("btncwpp"));
    QVERIFY(contact);
    tap(contact);

    QMessageBox *box = waitForBox();
    QVERIFY(box);
    // The support phone from settings sits between the fixed opening line and the opening hours.
    const QString expected = QStringLiteral("Contacte con nosotros por WhatsApp:\n") +
                             QString::fromUtf8(settings::SupportPhone) +
                             QStringLiteral("\n\nNuestros horarios de atención:\n"
                                            "Lunes a viernes de 8am a 5pm, no laboramos días festivos.\n"
                                            "Horario Colombiano\n");
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("Información."));
    QCOMPARE(MsgBox::history().first().text, expected);
    QCOMPARE(MsgBox::history().first().buttons, QStringList{QStringLiteral("Ok")});

    // Nothing is opened while the box waits for its answer.
    AppHarness::spin(300);
    // The chat address opens only after the box is dismissed. It opens exactly once and is exactly
    // SupportChatUrl.
    QVERIFY(m_browser.opened.isEmpty());
    QVERIFY(dismiss(box));
    QVERIFY(waitUntil([&]() { return !m_browser.opened.isEmpty(); }, 2000));
    AppHarness::spin(100);
    QCOMPARE(m_browser.opened, QList<QUrl>{QUrl(QString::fromUtf8(settings::SupportChatUrl))});
    QCOMPARE(MsgBox::history().size(), 1);
}

// Runs every private slot as a test, with init and cleanup around each one and initTestCase once
// before them all.
QTEST_MAIN(TstServCondi)
#include "tst_servcondi.moc"
