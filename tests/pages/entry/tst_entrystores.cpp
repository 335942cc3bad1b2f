// The entry pages when what they rely on fails or misbehaves for real: a
// server store that refuses the tested address, a catalogue cache that cannot
// be emptied, and a catalogue address made to break out of the player's frame.
#include "entryhelpers.h"
#include "helppage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

namespace {

// Path on the local server where the catalogue answer is queued and where its requests are
// counted.
const std::string kPlatformPath = "/tesmar1/apiRes_general2.php";

// Serializes an array or an object as compact JSON. Any other value goes through toObject() and so
// comes out as "{}".
QByteArray compact(const QJsonValue &v)
{
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// The platform's answer holding the catalogue: Base64 of {state, msj,
// dataResult: Base64 of {List: Base64 of the entries}}.
std::string catalogueAnswer(const QJsonArray &entries)
{
    // Innermost layer: the entries as compact JSON, then Base64, kept as a Latin-1 string. An
    // empty array, for example, gives "W10=".
    QJsonObject data;
    data.insert(QStringLiteral("List"), QString::fromLatin1(compact(entries).toBase64()));
    QJsonObject o;
    o.insert(QStringLiteral("state"), 1);
    o.insert(QStringLiteral("msj"), QStringLiteral("ok"));
    // Middle layer: the object holding List is Base64 again and becomes the text of dataResult.
    o.insert(QStringLiteral("dataResult"), QString::fromLatin1(compact(data).toBase64()));
    // Outer layer: the whole {state, msj, dataResult} object, encoded as Base64, is the body the
    // server sends.
    return compact(o).toBase64().toStdString();
}

// Builds one catalogue entry from its title. url and tag come from the title, and posi is orden
// times 10, so orden 2 gives posi 20.
QJsonObject video(const QString &title, int tp, int orden)
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("info"), QStringLiteral("Info de ") + title);
    o.insert(QStringLiteral("tp"), tp);
    o.insert(QStringLiteral("orden"), orden);
    o.insert(QStringLiteral("url"), QStringLiteral("https://www.youtube.com/watch?v=") + title);
    o.insert(QStringLiteral("visible"), 1);
    o.insert(QStringLiteral("posi"), orden * 10);
    o.insert(QStringLiteral("tag"), title.toLower());
    return o;
}

// Reads the url column of serv in server.properties through a connection of its own, in insertion
// order. The list is empty if the file does not open or the select fails.
QStringList storedUrls()
{
    QStringList urls;
    const QString conn = QStringLiteral("tst-entrystores-serv");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(files::docPath(QStringLiteral("server.properties")));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select url from serv order by rowid")))
                while (q.next())
                    urls.append(q.value(0).toString());
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return urls;
}

// Adds a trigger that aborts every UPDATE on serv with the text 'almacen protegido'. Inserts and
// deletes still pass. Returns false when the file does not open or the trigger cannot be created,
// for example when it already exists.
bool refuseServerChanges()
{
    const QString conn = QStringLiteral("tst-entrystores-guard");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(files::docPath(QStringLiteral("server.properties")));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TRIGGER guard BEFORE UPDATE ON serv BEGIN SELECT "
                                       "RAISE(ABORT, 'almacen protegido'); END"));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return ok;
}

// True once exactly count boxes have been recorded and the last one holds a nonzero answer. A box
// closed by cleanup's done(0) never counts.
bool lastBoxAnswered(int count)
{
    return MsgBox::history().size() == count && MsgBox::history().last().answer != 0;
}

} // namespace

class TstEntryStores : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    // Clearing the history here makes every test count its boxes from zero, which lastBoxAnswered
    // needs.
    void init()
    {
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
    }
    void cleanup()
    {
        // Closes any box a failed test left open, with result 0, so it cannot hold up the next
        // test.
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
        MsgBox::clearAnswers();
    }

    void refusedServerAddressIsNotOnline();
    void cacheThatCannotBeEmptiedIsNotRefreshed();
    void catalogueAddressStaysInsideTheFrame_data();
    void catalogueAddressStaysInsideTheFrame();
};

// The server accepts a new address, but the store's trigger refuses to save it. The page must show
// the store's error and keep the old address everywhere.
void TstEntryStores::refusedServerAddressIsNotOnline()
{
    AppHarness app;
    // Both addresses answer state 1, so only the store can refuse the change.
    app.server().on("/config_server.php", [](const standin::Request &) { return reply(standin::apiAnswer(1, "")); });
    app.server().on("/otro/config_server.php",
                    [](const standin::Request &) { return reply(standin::apiAnswer(1, "")); });
    app.start();
    QVERIFY(waitFor([&] { return loginFormShown(app); }));
    // The address saved at start is the server's base address, and it must be the only row.
    const QString stored = QString::fromStdString(app.server().baseUrl());
    QCOMPARE(storedUrls(), QStringList{stored});
    // The trigger goes in only after login, so the first save ran normally.
    QVERIFY(refuseServerChanges());

    // Tab 4 tests the stored address first.
    MsgBox::answerNext(answer::Positive);
    // The queued positive answer closes the "Servidor en línea" box; lastBoxAnswered(1) then waits
    // for that box to be closed.
    app.main()->footerMenu->button(4)->click();
    QVERIFY(waitFor([] { return lastBoxAnswered(1); }));
    QCOMPARE(MsgBox::history().first().text, QStringLiteral("Servidor en línea"));
    auto *txurl = formView<HintTextField>(app, "txurl");
    auto *btn1 = formView<boton>(app, "btn1");
    QVERIFY(txurl && btn1);

    // The server answers, the store refuses the address.
    txurl->clear();
    // The typed address is the stored one plus "/otro", so the check lands on
    // /otro/config_server.php, which is counted once below.
    QTest::keyClicks(txurl, stored + QStringLiteral("/otro"));
    MsgBox::answerNext(answer::Positive);
    // boton wraps a real button in bt, and the click goes to that inner button.
    btn1->bt->click();
    QVERIFY(waitFor([] { return lastBoxAnswered(2); }));
    QCOMPARE(app.server().requests("/otro/config_server.php").size(), size_t(1));
    const auto shown = MsgBox::history().at(1);
    QCOMPARE(shown.title, QStringLiteral("¡Error!"));
    QVERIFY2(shown.text.startsWith(QStringLiteral("No se pudo guardar la dirección del servidor.")),
             qPrintable(shown.text));
    // The trigger's text must reach the user inside the page's own message.
    QVERIFY2(shown.text.contains(QStringLiteral("almacen protegido")), qPrintable(shown.text));
    // Waiting for the overlay to go keeps the final checks from running while the save flow is
    // still under way.
    QVERIFY(waitFor([&] { return !app.main()->progressbar.isShowing(); }));
    QCOMPARE(storedUrls(), QStringList{stored});
    // Both the file and the api_vorn object still hold the original address.
    QCOMPARE(app.main()->api_vorn.getservidor(), stored);
}

// The catalogue downloads, but the cache's delete is aborted by a trigger. The page reports an
// unknown error and adds nothing to the rows that stayed.
void TstEntryStores::cacheThatCannotBeEmptiedIsNotRefreshed()
{
    helptest::HelpApp h;
    QVERIFY(h.prepare());
    {
        // The block closes this connection before the page is shown, so only the page's own
        // connection is open on the file afterwards.
        helptest::CacheFile cache;
        QVERIFY(cache.insert(QStringLiteral("Viejo"), 1, 1));
        // The file refuses to give up its rows.
        QVERIFY(cache.exec(QStringLiteral(
            "CREATE TRIGGER keep BEFORE DELETE ON videos BEGIN SELECT RAISE(ABORT, 'no se borra'); END")));
    }
    QVERIFY(h.show());
    QJsonArray entries;
    entries.append(video(QStringLiteral("Nuevo"), 1, 1));
    entries.append(video(QStringLiteral("Otro"), 1, 2));
    // The single queued answer brings two new entries, and exactly one request for it is expected.
    h.app.server().queue(kPlatformPath, reply(catalogueAnswer(entries)));

    MsgBox::answerNext(answer::Positive);
    h.page->btnrefres->click();
    QVERIFY(waitFor([] { return lastBoxAnswered(1); }));
    QCOMPARE(h.app.server().requests(kPlatformPath).size(), size_t(1));
    // Thirteen box-drawing characters, the separator line the page puts in its error texts.
    const QString line(13, QChar(0x2500));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Error desconocido en \"SetupList\".\n") + line +
                                  QStringLiteral("\n-Contacte con soporte técnico vía WhatsApp.")});
    QVERIFY(waitFor([&] { return !h.busy(); }));
    // Nothing of the download was added to the rows that stayed.
    helptest::CacheFile cache;
    // Only "Viejo" is left: the failed delete stopped the flow before either new entry was
    // inserted.
    QCOMPARE(cache.count(), 1);
}

// Each row gives a tail and whether it is appended to the server's base address. When webAddress
// is false, the tail alone is the whole catalogue address.
void TstEntryStores::catalogueAddressStaysInsideTheFrame_data()
{
    QTest::addColumn<QString>("tail");      // put after the stand-in's address
    QTest::addColumn<bool>("webAddress");   // kept as the frame's address
    // If this script ever runs, the body gets data-hacked='1', and the final check reads it
    // instead of an empty string.
    const QString mark = QStringLiteral("document.body.setAttribute('data-hacked','1')");
    QTest::newRow("quote adds an attribute") << QStringLiteral("/v/x\" onload=\"") + mark << true;
    QTest::newRow("quote and tag add a script")
        << QStringLiteral("/v/x\"></iframe><script>") + mark + QStringLiteral("</script><iframe src=\"") << true;
    QTest::newRow("apostrophes and ampersands") << QStringLiteral("/v/x?a=1&b='2'") << true;
    // A javascript: address must not be kept: its expected src is only "?rel=0".
    QTest::newRow("script address") << QStringLiteral("javascript:") + mark + QStringLiteral("//") << false;
}

void TstEntryStores::catalogueAddressStaysInsideTheFrame()
{
    QFETCH(QString, tail);
    QFETCH(bool, webAddress);
    helptest::HelpApp h;
    QVERIFY(h.prepare());
    const QString base = QString::fromStdString(h.app.server().baseUrl());
    // For web rows the address points at the local server, so the frame loads without reaching the
    // internet.
    const QString url = webAddress ? base + tail : tail;
    {
        helptest::CacheFile cache;
        QVERIFY(cache.insert(QStringLiteral("Uno"), 1, 1, url));
    }
    QVERIFY(h.show());
    // The cache already holds a category-1 row, so option 1 lists it without a download.
    h.page->op1->click();
    QVERIFY(h.settle(1));
    auto *play = h.page->listvideos->view(0)->findChild<boton *>(QStringLiteral("btnplay"));
    QVERIFY(play);
    play->bt->click();
    // 60 s, because the web engine can take long to start on a busy machine.
    QVERIFY(waitFor([&] { return !h.page->wplay.isNull() && !h.busy(); }, 60000));

    // One frame with its six attributes, the address whole inside src.
    const QVariant dom = runTask(h.page->wplay->runJavaScript(QStringLiteral(
        "(function(){var f=document.querySelectorAll('iframe');"
        "if(f.length!==1)return 'iframes: '+f.length;"
        "return Array.prototype.map.call(f[0].attributes,function(a){return a.name;}).join('|')+'#'+"
        "f[0].getAttribute('src')+'#'+document.querySelectorAll('script').length+'#'+"
        "(document.body.getAttribute('data-hacked')||'');})()")));
    // None of these addresses contains watch?v=, so a web address is expected as is plus "?rel=0".
    // The javascript: row keeps only "?rel=0".
    const QString src = (webAddress ? url : QString()) + QStringLiteral("?rel=0");
    // The script's result is the attribute names in order, then src as the DOM decodes it, then
    // the number of script elements, then the data-hacked value. The expected value therefore has
    // one frame, no script and no mark.
    QCOMPARE(dom.toString(), QStringLiteral("width|height|src|frameborder|allow|allowfullscreen#") + src +
                                 QStringLiteral("#0#"));
}

QTEST_MAIN(TstEntryStores)
#include "tst_entrystores.moc"
