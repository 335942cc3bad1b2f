// The help videos page driven through the whole application: the stand-in
// platform on loopback, the real cache "tutos.dll" in a temporary documents
// folder, real widgets offscreen and a real web view for the player.

#include "appharness.h"

#include "core/net/clsplataforma.h"
#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "pages/entry/pghelp.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "platform/iconfont.h"
#include "platform/pagemanager.h"
#include "platform/sqlstore.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace vorn;
using namespace vorn::test;

namespace {

// The catalogue request path on the local server, where answers are queued and requests are read
// back.
const std::string kPath = "/tesmar1/apiRes_general2.php";
// The separator of 13 box-drawing characters that the page writes into its error texts.
const QString kLine = QString(13, QChar(0x2500));
const QString kDownloading = QStringLiteral("Descargando información, espere...");
// The text shown when storing the downloaded catalogue fails.
const QString kUnknown = QStringLiteral("Error desconocido en \"SetupList\".\n") + kLine +
                         QStringLiteral("\n-Contacte con soporte técnico vía WhatsApp.");
// Nine columns, with rowid as an ordinary INTEGER column. The leading newline is part of the text
// the page must use.
const QString kColumns = QStringLiteral("\n(title TEXT,info TEXT,tp INTEGER,orden INTEGER,url TEXT,visible INTEGER,posi "
                                        "INTEGER,tag TEXT,rowid INTEGER)");
// Must equal pghelp::kCreateTable character for character, as createdPageLoadsNothing checks.
const QString kCreate = QStringLiteral("CREATE TABLE if not exists videos") + kColumns;
// What SQLite keeps of that statement: the text without "if not exists".
const QString kStored = QStringLiteral("CREATE TABLE videos") + kColumns;

QString qstr(const std::string &s)
{
    // Decodes with the explicit size, so the whole std::string is converted even if it holds a NUL
    // byte.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArray compact(const QJsonValue &v)
{
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// The platform's answer body: Base64 of {state, msj[, dataResult]}.
std::string platformAnswer(const QJsonValue &state, const QString &msj, std::optional<QJsonValue> dataResult)
{
    // state is a QJsonValue so a row can send "0" as text instead of a number.
    QJsonObject o;
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("msj"), msj);
    // With nullopt the key is left out entirely, which the "dataResult missing" row relies on.
    if (dataResult)
        o.insert(QStringLiteral("dataResult"), *dataResult);
    return compact(o).toBase64().toStdString();
}

// dataResult of the catalogue: Base64 of {List: Base64 of the array}.
QString catalogueData(const QJsonArray &entries)
{
    // Two Base64 layers: the array becomes the List text, and the object holding List becomes the
    // returned text.
    QJsonObject data;
    data.insert(QStringLiteral("List"), QString::fromLatin1(compact(entries).toBase64()));
    return QString::fromLatin1(compact(data).toBase64());
}

std::string catalogueAnswer(const QJsonArray &entries)
{
    // State 1 with "ok" is the success answer that carries the catalogue as dataResult.
    return platformAnswer(1, QStringLiteral("ok"), QJsonValue(catalogueData(entries)));
}

// delayMs holds the answer back, so a test can see the busy overlay; for example, 300 ms in the
// first-download test.
standin::Reply reply(const std::string &body, int status = 200, int delayMs = 0)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

QJsonObject video(const QString &title, int tp, int orden, const QString &tag, const QString &url = QString())
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("info"), QStringLiteral("Info de ") + title);
    o.insert(QStringLiteral("tp"), tp);
    o.insert(QStringLiteral("orden"), orden);
    // An empty url means the watch address built from the title, so "Uno" gives ...watch?v=Uno.
    o.insert(QStringLiteral("url"), url.isEmpty() ? QStringLiteral("https://www.youtube.com/watch?v=") + title : url);
    o.insert(QStringLiteral("visible"), 1);
    o.insert(QStringLiteral("posi"), orden * 10);
    o.insert(QStringLiteral("tag"), tag);
    return o;
}

// The request the platform read off the wire.
struct Envelope {
    // ok is set only when both sesion and data decoded to non-empty objects.
    bool ok = false;
    QJsonObject sesion;
    QJsonObject data;
};

// Accepts only JSON text that is an array of exactly one object and returns that object.
// "[{\"a\":1}]" gives {a:1}, while "[]", "{}" or "[1]" give an empty object.
QJsonObject oneElement(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray() || doc.array().size() != 1 || !doc.array().at(0).isObject())
        return QJsonObject();
    return doc.array().at(0).toObject();
}

// The body must be "post=" followed by Base64 of a one-object array. That object's sesion and
// data_json values are strings, each itself the JSON text of a one-object array. Any step that
// fails leaves ok false.
Envelope decodeEnvelope(const std::string &body)
{
    Envelope e;
    const QByteArray raw = QByteArray::fromStdString(body);
    if (!raw.startsWith("post="))
        return e;
    // With AbortOnBase64DecodingErrors a single invalid character fails the decode, and the empty
    // envelope is returned.
    const auto decoded = QByteArray::fromBase64Encoding(raw.mid(5), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return e;
    const QJsonObject outer = oneElement(decoded.decoded);
    e.sesion = oneElement(outer.value(QStringLiteral("sesion")).toString().toUtf8());
    e.data = oneElement(outer.value(QStringLiteral("data_json")).toString().toUtf8());
    e.ok = !e.sesion.isEmpty() && !e.data.isEmpty();
    return e;
}

// The cache file read and written beside the page, through a connection of
// the test's own.
class CacheFile
{
public:
    // The counter gives every instance a distinct connection name, so two CacheFile objects alive
    // at once do not clash. A failed open is not reported here; later exec calls return false and
    // rows calls come back empty.
    CacheFile() : m_name(QStringLiteral("tst-help-%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(files::docPath(QStringLiteral("tutos.dll")));
        db.open();
    }
    // The handle is dropped in its own block before removeDatabase, so Qt does not warn about a
    // connection still in use.
    ~CacheFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Values are bound by position in list order. A failure, such as a trigger's RAISE, is logged
    // with the statement and returns false.
    bool exec(const QString &sql, const QVariantList &args = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (int i = 0; i < args.size(); ++i)
            q.bindValue(i, args.at(i));
        if (!q.exec()) {
            qWarning("cache: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }
    // Each result row becomes a list of all its columns. A failed query logs and returns an empty
    // list.
    QList<QVariantList> rows(const QString &sql)
    {
        QList<QVariantList> out;
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql)) {
            qWarning("cache: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return out;
        }
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row.append(q.value(i));
            out.append(row);
        }
        return out;
    }
    // Keeps only the first column of each row, as text.
    QStringList column(const QString &sql)
    {
        QStringList out;
        for (const QVariantList &r : rows(sql))
            out.append(r.value(0).toString());
        return out;
    }
    // If the query fails, the empty result makes value(0) default, so the count reads 0.
    int count() { return rows(QStringLiteral("select count(*) from videos")).value(0).value(0).toInt(); }
    void insert(const QJsonObject &v)
    {
        // The ninth value, rowid, is always 0, the value the page's own inserts store. A missing
        // tag is bound as an empty string, because an absent JSON key converts to "".
        exec(QStringLiteral("INSERT INTO videos VALUES (?,?,?,?,?,?,?,?,0)"),
             {v.value(QStringLiteral("title")).toString(), v.value(QStringLiteral("info")).toString(),
              v.value(QStringLiteral("tp")).toInt(), v.value(QStringLiteral("orden")).toInt(),
              v.value(QStringLiteral("url")).toString(), v.value(QStringLiteral("visible")).toInt(),
              v.value(QStringLiteral("posi")).toInt(), v.value(QStringLiteral("tag")).toString()});
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};

// The application with the help page open on top of the main page.
struct HelpApp {
    AppHarness app;
    // Set by prepare() to the main page's help page.
    pghelp *page = nullptr;

    // Starts the application and makes the page (Initialize, Page_Created)
    // without showing it yet.
    bool prepare()
    {
        // startHelp builds the page, and runTask waits for that task's result. The server address
        // then points at the local server's /tesmar1, so catalogue requests land on kPath.
        app.start();
        if (!app.main() || !runTask(app.main()->startHelp()))
            return false;
        page = app.main()->help;
        page->plataforma->tesmar1_server = QString::fromStdString(app.server().baseUrl()) + QStringLiteral("/tesmar1");
        return page && page->initialized;
    }
    bool show()
    {
        app.pm()->ShowPage(QStringLiteral("Help"));
        // Showing is done once the page manager reports "help" as the top page.
        return waitUntil([&] { return app.topId() == QStringLiteral("help"); });
    }
    bool open() { return prepare() && show(); }

    // The overlay belongs to the main page, not the help page.
    clsprogressbar &busy() { return app.main()->progressbar; }
    // Empty when the overlay has no message label.
    QString busyText() { return busy().lbmsj() ? busy().lbmsj()->text() : QString(); }
    std::vector<standin::Request> requests() { return app.server().requests(kPath); }

    // A row with no lbtitle label yields "?", so the list still has one entry per item and a
    // mismatch shows.
    QStringList titles()
    {
        QStringList out;
        for (int i = 0; i < page->listvideos->count(); ++i) {
            auto *lb = page->listvideos->view(i)->findChild<QLabel *>(QStringLiteral("lbtitle"));
            out.append(lb ? lb->text() : QStringLiteral("?"));
        }
        return out;
    }
    // Waits until the list holds n items, the busy overlay is gone and the
    // list stays so for a while (no fill still adding items).
    bool settle(int n, int ms = 8000)
    {
        // The first wait may catch the list passing n while a fill is still adding items. The
        // extra 150 ms and the second check reject that case.
        if (!waitUntil([&] { return page->listvideos->count() == n && !busy().isShowing(); }, ms))
            return false;
        AppHarness::spin(150);
        return page->listvideos->count() == n && !busy().isShowing();
    }
    boton *button(int item, const char *name)
    {
        QWidget *v = page->listvideos->view(item);
        // Null when the row does not exist, so a test can check the result before using it.
        return v ? v->findChild<boton *>(QString::fromLatin1(name)) : nullptr;
    }
    // Focuses the field and types key by key, appending to any text already there. Callers clear
    // the field first when they need a fresh text.
    void typeSearch(const QString &text)
    {
        page->txbuscar->setFocus();
        QTest::keyClicks(page->txbuscar, text);
    }
};

// Sorting both sides compares contents without depending on list order.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// The page shows every title after two spaces, so "Rutas" is expected as "  Rutas".
QStringList blank2(const QStringList &titles)
{
    QStringList out;
    for (const QString &t : titles)
        out.append(QStringLiteral("  ") + t);
    return out;
}

// A catalogue of both categories, in an order that is not the orden order.
QJsonArray mixedCatalogue()
{
    // Category 1 arrives with orden 3, 2 and 1 out of sequence. It must list as Primeros pasos,
    // Rutas, Alta de clientes, and category 2 as Cobrador, Caja.
    QJsonArray a;
    a.append(video(QStringLiteral("Alta de clientes"), 1, 3, QStringLiteral("clientes alta")));
    a.append(video(QStringLiteral("Cobrador"), 2, 1, QStringLiteral("cobro")));
    a.append(video(QStringLiteral("Primeros pasos"), 1, 1, QStringLiteral("inicio")));
    // Rutas has no tag key, so the stored tag must be SQL null.
    QJsonObject noTag = video(QStringLiteral("Rutas"), 1, 2, QString());
    noTag.remove(QStringLiteral("tag"));
    a.append(noTag);
    a.append(video(QStringLiteral("Caja"), 2, 2, QStringLiteral("caja")));
    return a;
}

} // namespace

class TstHelp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // A 5 s transfer timeout keeps a stalled transfer inside the tests' waits.
        HttpService::instance().setTransferTimeout(5000);
    }
    void init()
    {
        // With an empty history, every test's checks on history()[0] and size() start clean.
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
    }
    // The shared app would otherwise outlive the last data-driven test.
    void cleanupTestCase() { m_shared.reset(); }
    void cleanup()
    {
        MsgBox::clearAnswers();
        // Closes any box a failed check left open, so it does not block the next test.
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
    }

    void createdPageLoadsNothing();
    void firstChoiceDownloadsFillsCacheAndLists();
    void otherCategoryWithoutRowsDoesNotDownload();
    void choosingTheChosenOptionDoesNothing();
    void search_data();
    void search();
    void categoryChangeLeavesSearchUnapplied();
    void refreshReplacesCacheWhole();
    void refreshFailureLeavesCache_data();
    void refreshFailureLeavesCache();
    void choiceFailureShowsMessageAndRetries();
    void emptyListEmptiesCacheSilently();
    void failedBatchEmptiesCache();
    void itemShowsTitleInfoAndButtons();
    void prepareurl_data();
    void prepareurl();
    void playShowsPlayerAndBackClosesOnlyIt();
    void shareCopiesText();
    void quickSecondSearchEndsWithLatestRows_data();
    void quickSecondSearchEndsWithLatestRows();
    void asyncBatchCommitsOffTheUiThread();
    void asyncBatchFailureRollsBack();

private:
    // One application for all rows of a data-driven test (made by its first
    // row); each row sets the cache up itself.
    HelpApp *sharedApp(const char *test)
    {
        // A new app is made on the first call and whenever a different test asks. The old app is
        // destroyed first, so two applications never run at once. Rows of one test share the same
        // app and its accumulated requests.
        if (!m_shared || m_sharedFor != test) {
            m_shared.reset();
            m_shared = std::make_unique<HelpApp>();
            m_sharedFor = test;
            if (!m_shared->open())
                return nullptr;
        }
        return m_shared.get();
    }
    std::unique_ptr<HelpApp> m_shared;
    QByteArray m_sharedFor;
};

// Opening the page neither downloads nor lists anything. It creates the cache table empty with the
// exact statement, in delete journal mode.
void TstHelp::createdPageLoadsNothing()
{
    HelpApp h;
    QVERIFY(h.open());
    pghelp *p = h.page;
    QCOMPARE(p->title(), QStringLiteral("Ayuda Tutoriales"));
    QVERIFY(p->op1 && p->op2 && p->txbuscar && p->btnrefres && p->listvideos && p->sombra && p->pnl1);
    QVERIFY(!p->op1->isChecked());
    QVERIFY(!p->op2->isChecked());
    QVERIFY(!p->sombra->isVisible());
    QCOMPARE(p->listvideos->frameShape(), QFrame::NoFrame);
    // Gives any deferred load 200 ms to show itself before the count is checked.
    AppHarness::spin(200);
    QCOMPARE(p->listvideos->count(), 0);
    QVERIFY(h.requests().empty());
    QVERIFY(!h.busy().isShowing());
    // The cache exists with its table, empty.
    QCOMPARE(pghelp::kCreateTable, kCreate);
    CacheFile cache;
    // sqlite_master keeps the statement text as written, minus "if not exists".
    QCOMPARE(cache.column(QStringLiteral("select sql from sqlite_master where name = 'videos'")), QStringList{kStored});
    QCOMPARE(cache.count(), 0);
    QCOMPARE(cache.column(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("delete")});
}

void TstHelp::firstChoiceDownloadsFillsCacheAndLists()
{
    HelpApp h;
    QVERIFY(h.open());
    LogCapture log;
    // The 300 ms delay holds the answer back long enough for the overlay and its text to be
    // checked.
    h.app.server().queue(kPath, reply(catalogueAnswer(mixedCatalogue()), 200, 300));

    h.page->op1->click();
    // The busy overlay covers the page while the catalogue downloads.
    QVERIFY(waitUntil([&] { return h.busy().isShowing(); }, 2000));
    QCOMPARE(h.busyText(), kDownloading);
    // Only category-1 rows are listed, ordered by orden: 1, 2, 3.
    QVERIFY(h.settle(3));
    QCOMPARE(h.titles(), blank2({QStringLiteral("Primeros pasos"), QStringLiteral("Rutas"),
                                 QStringLiteral("Alta de clientes")}));

    // One request: herramientas/VideosList with tp 1 as a number.
    const auto reqs = h.requests();
    QCOMPARE(reqs.size(), size_t(1));
    const Envelope e = decodeEnvelope(reqs[0].body);
    QVERIFY(e.ok);
    QCOMPARE(e.data.value(QStringLiteral("cls")).toString(), QStringLiteral("herramientas"));
    QCOMPARE(e.data.value(QStringLiteral("funcion")).toString(), QStringLiteral("VideosList"));
    // tp must travel as a JSON number; QJsonValue reports every JSON number as double.
    QVERIFY(e.data.value(QStringLiteral("tp")).isDouble());
    QCOMPARE(e.data.value(QStringLiteral("tp")).toInt(), 1);
    // The data object holds exactly cls, funcion and tp, nothing more.
    QCOMPARE(e.data.keys().size(), 3);
    QCOMPARE(e.sesion.value(QStringLiteral("nversion")).toInt(), 2);

    // The cache holds every entry in the platform's order, the ninth column 0
    // and a missing field as null.
    CacheFile cache;
    // typeof() tells an integer column apart from text, and a missing value apart from an empty
    // string.
    const QList<QVariantList> rows = cache.rows(
        QStringLiteral("select title, info, tp, orden, url, visible, posi, tag, rowid, typeof(tp), typeof(tag) "
                       "from videos order by _rowid_"));
    // The cache holds all five entries, both categories, from one download.
    QCOMPARE(rows.size(), 5);
    const QJsonArray sent = mixedCatalogue();
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject v = sent.at(i).toObject();
        QCOMPARE(rows[i][0].toString(), v.value(QStringLiteral("title")).toString());
        QCOMPARE(rows[i][1].toString(), v.value(QStringLiteral("info")).toString());
        QCOMPARE(rows[i][2].toInt(), v.value(QStringLiteral("tp")).toInt());
        QCOMPARE(rows[i][3].toInt(), v.value(QStringLiteral("orden")).toInt());
        QCOMPARE(rows[i][4].toString(), v.value(QStringLiteral("url")).toString());
        QCOMPARE(rows[i][5].toInt(), 1);
        QCOMPARE(rows[i][6].toInt(), v.value(QStringLiteral("orden")).toInt() * 10);
        QCOMPARE(rows[i][8].toInt(), 0);
        QCOMPARE(rows[i][9].toString(), QStringLiteral("integer"));
        if (v.contains(QStringLiteral("tag")))
            QCOMPARE(rows[i][7].toString(), v.value(QStringLiteral("tag")).toString());
        else
            QCOMPARE(rows[i][10].toString(), QStringLiteral("null"));
    }
    QCOMPARE(cache.column(QStringLiteral("select sql from sqlite_master where name = 'videos'")), QStringList{kStored});
    // The log line's spelling is matched exactly as the page writes it.
    QVERIFY(log.contains(QStringLiteral("Videos inserttados: true")));
    QVERIFY(MsgBox::history().isEmpty());
}

void TstHelp::otherCategoryWithoutRowsDoesNotDownload()
{
    HelpApp h;
    QVERIFY(h.open());
    QJsonArray onlyFirst;
    onlyFirst.append(video(QStringLiteral("Uno"), 1, 1, QStringLiteral("a")));
    onlyFirst.append(video(QStringLiteral("Dos"), 1, 2, QStringLiteral("b")));
    h.app.server().queue(kPath, reply(catalogueAnswer(onlyFirst)));
    h.page->op1->click();
    QVERIFY(h.settle(2));

    // The cache is not empty, so category 2 lists its zero rows without downloading. The request
    // count stays at 1.
    h.page->op2->click();
    QVERIFY(h.page->op2->isChecked());
    QVERIFY(!h.page->op1->isChecked());
    QVERIFY(h.settle(0));
    QCOMPARE(h.requests().size(), size_t(1));
    QVERIFY(MsgBox::history().isEmpty());

    // Back to the first category: listed from the cache.
    h.page->op1->click();
    QVERIFY(h.settle(2));
    QCOMPARE(h.requests().size(), size_t(1));
}

void TstHelp::choosingTheChosenOptionDoesNothing()
{
    HelpApp h;
    QVERIFY(h.prepare());
    {
        CacheFile cache;
        cache.insert(video(QStringLiteral("Uno"), 1, 1, QStringLiteral("a")));
    }
    QVERIFY(h.show());
    h.page->op1->click();
    QVERIFY(h.settle(1));
    {
        // A row added behind the page's back would show if the list were
        // built again.
        CacheFile cache;
        // Added through the test's own connection, so only a rebuild of the list could show it.
        cache.insert(video(QStringLiteral("Dos"), 1, 2, QStringLiteral("b")));
    }
    // Both a programmatic click and a real mouse click on the chosen option must keep it checked
    // and leave the single item alone.
    h.page->op1->click();
    QTest::mouseClick(h.page->op1, Qt::LeftButton);
    AppHarness::spin(300);
    QVERIFY(h.page->op1->isChecked());
    QCOMPARE(h.page->listvideos->count(), 1);
    QVERIFY(!h.busy().isShowing());
    QVERIFY(h.requests().empty());

    // The other option lists again.
    h.page->op2->click();
    QVERIFY(h.settle(0));
    h.page->op1->click();
    QVERIFY(h.settle(2));
}

void TstHelp::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Every category-2 title, which is what the wildcard row expects.
    const QStringList all{QStringLiteral("Clientes"), QStringLiteral("Rutas"), QStringLiteral("Agenda"),
                          QStringLiteral("Seguro"), QStringLiteral("Caja chica"), QStringLiteral("Caja X")};
    // Matching ignores case in either direction, so "cobr" also finds the tag "Rutas y
    // COBRADORES".
    QTest::newRow("plain, either case") << "cobr" << QStringList{QStringLiteral("Clientes"), QStringLiteral("Rutas")};
    QTest::newRow("upper case text") << "COBRO" << QStringList{QStringLiteral("Clientes")};
    // The apostrophe is matched literally, as are the quotes in the next rows; none of them breaks
    // the query.
    QTest::newRow("apostrophe") << "l'agenda" << QStringList{QStringLiteral("Agenda")};
    QTest::newRow("apostrophe alone") << "'" << QStringList{QStringLiteral("Agenda")};
    QTest::newRow("quotes") << "\"diaria\"" << QStringList{QStringLiteral("Agenda")};
    // % and _ keep their LIKE meaning, so "%" matches every row.
    QTest::newRow("percent is a wildcard") << "%" << all;
    // "0%s" matches "100% seguro" through its 0, any run of characters, then s.
    QTest::newRow("percent inside") << "0%s" << QStringList{QStringLiteral("Seguro")};
    // _ matches any single character, so "caja_chica" also finds "cajaXchica".
    QTest::newRow("underscore is a wildcard") << "caja_chica"
                                              << QStringList{QStringLiteral("Caja chica"), QStringLiteral("Caja X")};
    QTest::newRow("no match") << "zzz" << QStringList{};
    // The words appear only in a category-1 row, and with no option chosen the search reads
    // category 2.
    QTest::newRow("category 1 only word") << "solo uno" << QStringList{};
}

void TstHelp::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    HelpApp *app = sharedApp("search");
    QVERIFY(app);
    HelpApp &h = *app;
    {
        CacheFile cache;
        // Each row starts from the same seven cache rows, whatever the previous row left.
        cache.exec(QStringLiteral("delete from videos"));
        cache.insert(video(QStringLiteral("Clientes"), 2, 1, QStringLiteral("clientes cobro")));
        cache.insert(video(QStringLiteral("Rutas"), 2, 2, QStringLiteral("Rutas y COBRADORES")));
        cache.insert(video(QStringLiteral("Agenda"), 2, 3, QStringLiteral("l'agenda \"diaria\"")));
        cache.insert(video(QStringLiteral("Seguro"), 2, 4, QStringLiteral("100% seguro")));
        cache.insert(video(QStringLiteral("Caja chica"), 2, 5, QStringLiteral("caja_chica")));
        cache.insert(video(QStringLiteral("Caja X"), 2, 6, QStringLiteral("cajaXchica")));
        // This category-1 row matches almost every text but must never appear.
        cache.insert(video(QStringLiteral("Primera"), 1, 1, QStringLiteral("clientes cobro solo uno % l'agenda")));
    }
    // Relies on the earlier rows leaving no option chosen, which is the state this case checks.
    QVERIFY(!h.page->op1->isChecked() && !h.page->op2->isChecked());
    h.page->txbuscar->clear();
    // No option chosen: the search reads category 2, never downloads and
    // shows no busy overlay.
    h.typeSearch(text);
    QCOMPARE(h.page->txbuscar->text(), text);
    QVERIFY(h.settle(int(expected.size())));
    QCOMPARE(sorted(h.titles()), sorted(blank2(expected)));
    QVERIFY(h.requests().empty());
    QVERIFY(MsgBox::history().isEmpty());
}

// A search typed before a choice reads category 2. Choosing option 1 then lists that category
// whole, and only the next keystroke searches it.
void TstHelp::categoryChangeLeavesSearchUnapplied()
{
    HelpApp h;
    QVERIFY(h.prepare());
    {
        CacheFile cache;
        cache.insert(video(QStringLiteral("B1"), 2, 1, QStringLiteral("cobro")));
        cache.insert(video(QStringLiteral("B2"), 2, 2, QStringLiteral("caja")));
        cache.insert(video(QStringLiteral("A1"), 1, 2, QStringLiteral("cobro")));
        cache.insert(video(QStringLiteral("A2"), 1, 1, QStringLiteral("caja")));
        cache.insert(video(QStringLiteral("A3"), 1, 3, QStringLiteral("rutas")));
    }
    QVERIFY(h.show());
    // No option is chosen, so "cob" matches only B1 of category 2.
    h.typeSearch(QStringLiteral("cob"));
    QVERIFY(h.settle(1));
    QCOMPARE(h.titles(), blank2({QStringLiteral("B1")}));

    // The chosen category is listed whole, the text stays in its field.
    h.page->op1->click();
    QVERIFY(h.settle(3));
    // Category 1 listed by orden, ignoring "cob".
    QCOMPARE(h.titles(), blank2({QStringLiteral("A2"), QStringLiteral("A1"), QStringLiteral("A3")}));
    QCOMPARE(h.page->txbuscar->text(), QStringLiteral("cob"));

    // The next change of the text searches the chosen category.
    h.typeSearch(QStringLiteral("r"));
    QVERIFY(h.settle(1));
    QCOMPARE(h.titles(), blank2({QStringLiteral("A1")}));
    QVERIFY(h.requests().empty());
}

// Refresh clears the list and the choice, downloads with the last tp, and replaces the cache with
// the new entries in the platform's order. The search text stays untouched.
void TstHelp::refreshReplacesCacheWhole()
{
    HelpApp h;
    QVERIFY(h.open());
    h.app.server().queue(kPath, reply(catalogueAnswer(mixedCatalogue())));
    h.page->op1->click();
    QVERIFY(h.settle(3));
    // "zz" matches nothing, so the next settle waits for an empty list.
    h.typeSearch(QStringLiteral("zz"));
    QVERIFY(h.settle(0));
    h.page->op1->click(); // already chosen: nothing
    // Changing category lists category 2 whole despite "zz", as
    // categoryChangeLeavesSearchUnapplied shows.
    h.page->op2->click();
    QVERIFY(h.settle(2));

    QJsonArray fresh;
    fresh.append(video(QStringLiteral("Nuevo 2b"), 2, 2, QStringLiteral("x")));
    fresh.append(video(QStringLiteral("Nuevo 1"), 1, 1, QStringLiteral("y")));
    fresh.append(video(QStringLiteral("Nuevo 2a"), 2, 1, QStringLiteral("z")));
    // The 300 ms delay lets the overlay be seen during the refresh.
    h.app.server().queue(kPath, reply(catalogueAnswer(fresh), 200, 300));
    MsgBox::answerNext(answer::Positive);

    h.page->btnrefres->click();
    // At once: the list is empty and no option is chosen.
    QCOMPARE(h.page->listvideos->count(), 0);
    QVERIFY(!h.page->op1->isChecked());
    QVERIFY(!h.page->op2->isChecked());
    QVERIFY(waitUntil([&] { return h.busy().isShowing(); }, 2000));
    QCOMPARE(h.busyText(), kDownloading);
    QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QVERIFY(!h.busy().isShowing());
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history()[0].title, QStringLiteral("Información."));
    QCOMPARE(MsgBox::history()[0].text, QStringLiteral("Los tutoriales fueron actualizados."));

    // The request carried tp 2 (no option chosen any more).
    const auto reqs = h.requests();
    // The first request is the initial download; the second is this refresh.
    QCOMPARE(reqs.size(), size_t(2));
    const Envelope e = decodeEnvelope(reqs[1].body);
    QVERIFY(e.ok);
    QCOMPARE(e.data.value(QStringLiteral("tp")).toInt(), 2);
    QVERIFY(e.data.value(QStringLiteral("tp")).isDouble());

    CacheFile cache;
    // Only the new entries remain, in the order they were sent, not sorted by tp or orden.
    QCOMPARE(cache.column(QStringLiteral("select title from videos order by _rowid_")),
             (QStringList{QStringLiteral("Nuevo 2b"), QStringLiteral("Nuevo 1"), QStringLiteral("Nuevo 2a")}));
    AppHarness::spin(100);
    // After the refresh the list stays empty until an option is chosen.
    QCOMPARE(h.page->listvideos->count(), 0);
    QVERIFY(!h.page->op1->isChecked() && !h.page->op2->isChecked());
    QCOMPARE(h.page->txbuscar->text(), QStringLiteral("zz"));

    // Either category now lists from the new cache without a download.
    h.page->op2->click();
    QVERIFY(h.settle(2));
    // Category 2 sorted by orden: Nuevo 2a (1) before Nuevo 2b (2).
    QCOMPARE(h.titles(), blank2({QStringLiteral("Nuevo 2a"), QStringLiteral("Nuevo 2b")}));
    h.page->op1->click();
    QVERIFY(h.settle(1));
    QCOMPARE(h.requests().size(), size_t(2));
}

void TstHelp::refreshFailureLeavesCache_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");

    // What the page shows when the catalogue in the answer cannot be read.
    const QString unreadable = QStringLiteral("No se pudo descargar la información \"VideosList\".\n─────────────\n");

    // With state 0 the page shows msj as is, whatever dataResult holds.
    QTest::newRow("platform refusal")
        << 200 << qstr(platformAnswer(0, QStringLiteral("Servicio en mantenimiento"), QJsonValue(QStringLiteral("x"))))
        << QStringLiteral("Servicio en mantenimiento");
    // State "0" sent as text still counts as a refusal.
    QTest::newRow("refusal with state as text")
        << 200 << qstr(platformAnswer(QStringLiteral("0"), QStringLiteral("No autorizado"), std::nullopt))
        << QStringLiteral("No autorizado");
    // A transfer failure names the class and function, then the server's body after the separator.
    QTest::newRow("failed transfer")
        << 500 << QStringLiteral("fallo interno")
        << QStringLiteral("Fallo la conexión con la clase herramientas \ncuando intentaba acceder a VideosList\n\n"
                          "─────────────\nfallo interno");

    const QString notB64 = QStringLiteral("esto no es base64 {]");
    // dataResult is present but is not Base64.
    QTest::newRow("dataResult undecodable")
        << 200 << qstr(platformAnswer(1, QStringLiteral("ok"), QJsonValue(notB64)))
        << unreadable + QStringLiteral("the answer is not Base64 text");
    // Without dataResult the decoded text is empty.
    QTest::newRow("dataResult missing") << 200 << qstr(platformAnswer(1, QStringLiteral("ok"), std::nullopt))
                                        << unreadable + QStringLiteral("JSON text is empty");

    QJsonObject badList;
    badList.insert(QStringLiteral("List"), QStringLiteral("@@@"));
    const QString badListData = QString::fromLatin1(compact(badList).toBase64());
    // The outer layers are valid, but List is not Base64.
    QTest::newRow("List undecodable") << 200
                                      << qstr(platformAnswer(1, QStringLiteral("ok"), QJsonValue(badListData)))
                                      << unreadable + QStringLiteral("the answer is not Base64 text");

    QJsonObject noList;
    // The key is "Lista" instead of "List", so List reads as empty text.
    noList.insert(QStringLiteral("Lista"), QString::fromLatin1(compact(QJsonArray()).toBase64()));
    const QString noListData = QString::fromLatin1(compact(noList).toBase64());
    QTest::newRow("List missing") << 200 << qstr(platformAnswer(1, QStringLiteral("ok"), QJsonValue(noListData)))
                                  << unreadable + QStringLiteral("JSON text is empty");

    QJsonObject listObject;
    // List decodes to an object, not the array the page needs.
    listObject.insert(QStringLiteral("List"), QString::fromLatin1(QByteArray("{\"a\":1}").toBase64()));
    const QString listObjectData = QString::fromLatin1(compact(listObject).toBase64());
    QTest::newRow("List not an array")
        << 200 << qstr(platformAnswer(1, QStringLiteral("ok"), QJsonValue(listObjectData)))
        << unreadable + QStringLiteral("JSON text is not an array");
}

void TstHelp::refreshFailureLeavesCache()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, expected);

    HelpApp *app = sharedApp("refreshFailure");
    QVERIFY(app);
    HelpApp &h = *app;
    {
        CacheFile cache;
        // The shared app reuses the cache file, so each row resets it to two old rows.
        cache.exec(QStringLiteral("delete from videos"));
        cache.insert(video(QStringLiteral("Viejo 1"), 1, 1, QStringLiteral("a")));
        cache.insert(video(QStringLiteral("Viejo 2"), 2, 1, QStringLiteral("b")));
    }
    QVERIFY(!h.page->op1->isChecked());
    h.page->op1->click();
    QVERIFY(h.settle(1));
    // Requests accumulate across rows of the shared app, so counts are taken relative to this
    // value.
    const size_t before = h.requests().size();

    h.app.server().queue(kPath, reply(body.toStdString(), status));
    h.page->btnrefres->click();
    // No answer is queued, so the box stays open; the test closes it by clicking its first button.
    QVERIFY(waitUntil([&] { return MsgBox::openBoxes().size() == 1; }));
    // The busy overlay has gone before the message.
    QVERIFY(!h.busy().isShowing());
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history()[0].title, QStringLiteral("¡Error!"));
    QCOMPARE(MsgBox::history()[0].text, expected);
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([&] { return MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(h.requests().size(), before + 1);

    CacheFile cache;
    // After a failed refresh the old rows are still there, in the same order.
    QCOMPARE(cache.column(QStringLiteral("select title from videos order by _rowid_")),
             (QStringList{QStringLiteral("Viejo 1"), QStringLiteral("Viejo 2")}));
    // The list and the choice are cleared even when the refresh fails.
    QCOMPARE(h.page->listvideos->count(), 0);
    QVERIFY(!h.page->op1->isChecked() && !h.page->op2->isChecked());
    // Choosing again lists the old cache without a download.
    h.page->op2->click();
    QVERIFY(h.settle(1));
    QCOMPARE(h.titles(), blank2({QStringLiteral("Viejo 2")}));
    QCOMPARE(h.requests().size(), before + 1);
    // Leaves no option chosen for the next row.
    MsgBox::answerNext(answer::Positive);
    // A final refresh refused with "fin" clears the choice again for the next row. The queued
    // positive answer closes its box.
    h.app.server().queue(kPath, reply(platformAnswer(0, QStringLiteral("fin"), std::nullopt)));
    h.page->btnrefres->click();
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == 2 && MsgBox::history().last().answer != 0; }));
}

void TstHelp::choiceFailureShowsMessageAndRetries()
{
    HelpApp h;
    QVERIFY(h.open());
    h.app.server().queue(kPath, reply(platformAnswer(0, QStringLiteral("Sin datos"), std::nullopt)));
    MsgBox::answerNext(answer::Positive);
    h.page->op1->click();
    // The refusal's msj is shown as the error text.
    QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history()[0].title, QStringLiteral("¡Error!"));
    QCOMPARE(MsgBox::history()[0].text, QStringLiteral("Sin datos"));
    QVERIFY(h.settle(0));
    CacheFile cache;
    QCOMPARE(cache.count(), 0);

    // The cache is still empty: the next choice downloads again.
    h.app.server().queue(kPath, reply(catalogueAnswer(mixedCatalogue())));
    // The cache is still empty, so choosing category 2 downloads with tp 2 and lists its two
    // entries.
    h.page->op2->click();
    QVERIFY(h.settle(2));
    QCOMPARE(h.requests().size(), size_t(2));
    const Envelope e = decodeEnvelope(h.requests()[1].body);
    QCOMPARE(e.data.value(QStringLiteral("tp")).toInt(), 2);
    QCOMPARE(h.titles(), blank2({QStringLiteral("Cobrador"), QStringLiteral("Caja")}));
}

void TstHelp::emptyListEmptiesCacheSilently()
{
    HelpApp h;
    QVERIFY(h.open());
    LogCapture log;
    h.app.server().queue(kPath, reply(catalogueAnswer(QJsonArray())));
    h.page->op1->click();
    // Waiting for the request first keeps settle(0) from passing before the download has even
    // started.
    QVERIFY(waitUntil([&] { return h.requests().size() == 1; }));
    QVERIFY(h.settle(0));
    QVERIFY(MsgBox::history().isEmpty());
    QVERIFY(MsgBox::openBoxes().isEmpty());
    CacheFile cache;
    QCOMPARE(cache.count(), 0);
    // Nothing was queued, so no batch ran.
    QVERIFY(!log.contains(QStringLiteral("Videos inserttados")));

    // And the next choice downloads again.
    h.app.server().queue(kPath, reply(catalogueAnswer(mixedCatalogue())));
    // The empty cache still makes a choice download.
    h.page->op2->click();
    QVERIFY(h.settle(2));
    QCOMPARE(h.requests().size(), size_t(2));

    // A refresh to an empty list leaves the cache empty too.
    h.app.server().queue(kPath, reply(catalogueAnswer(QJsonArray())));
    MsgBox::answerNext(answer::Positive);
    // A refresh to an empty list still reports success; the cache's delete ran and nothing was
    // added.
    h.page->btnrefres->click();
    QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history().last().text, QStringLiteral("Los tutoriales fueron actualizados."));
    QCOMPARE(cache.count(), 0);
}

void TstHelp::failedBatchEmptiesCache()
{
    HelpApp h;
    QVERIFY(h.prepare());
    {
        // The file refuses one of the entries the platform sends.
        CacheFile cache;
        cache.insert(video(QStringLiteral("Viejo"), 1, 1, QStringLiteral("a")));
        // Only inserts of 'Malo' abort, so 'Bueno' would be stored if each entry were inserted on
        // its own.
        QVERIFY(cache.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.title = 'Malo' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    QVERIFY(h.show());
    LogCapture log;
    QJsonArray entries;
    entries.append(video(QStringLiteral("Bueno"), 1, 1, QStringLiteral("a")));
    entries.append(video(QStringLiteral("Malo"), 1, 2, QStringLiteral("b")));
    h.app.server().queue(kPath, reply(catalogueAnswer(entries)));
    MsgBox::answerNext(answer::Positive);
    h.page->btnrefres->click();
    QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history()[0].title, QStringLiteral("¡Error!"));
    QCOMPARE(MsgBox::history()[0].text, kUnknown);
    QVERIFY(!h.busy().isShowing());
    // The page logs the failed batch as false.
    QVERIFY(log.contains(QStringLiteral("Videos inserttados: false")));

    // The old rows went with the delete; none of the batch stayed.
    CacheFile cache;
    // Zero rows: the delete removed "Viejo", and the failed batch left neither new entry, not even
    // 'Bueno'.
    QCOMPARE(cache.count(), 0);

    // The next choice downloads again and the same refusal shows the same text.
    h.app.server().queue(kPath, reply(catalogueAnswer(entries)));
    MsgBox::answerNext(answer::Positive);
    // The empty cache makes option 1 download again, and the same refusal produces the same text.
    h.page->op1->click();
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == 2 && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history()[1].text, kUnknown);
    QVERIFY(h.settle(0));
    QCOMPARE(h.requests().size(), size_t(2));
}

void TstHelp::itemShowsTitleInfoAndButtons()
{
    HelpApp h;
    QVERIFY(h.open());
    QJsonArray entries;
    // The title holds markup, to check that it is shown as written.
    entries.append(video(QStringLiteral("Mi título <b>"), 1, 1, QStringLiteral("t"),
                         QStringLiteral("https://www.youtube.com/watch?v=Q1")));
    h.app.server().queue(kPath, reply(catalogueAnswer(entries)));
    h.page->op1->click();
    QVERIFY(h.settle(1));

    QWidget *item = h.page->listvideos->view(0);
    QVERIFY(item);
    QCOMPARE(item->height(), 150);
    auto *lbtitle = item->findChild<QLabel *>(QStringLiteral("lbtitle"));
    auto *lbinfo = item->findChild<QLabel *>(QStringLiteral("lbinfo"));
    QVERIFY(lbtitle && lbinfo);
    // The label text equals the title after two spaces, with the markup left as plain characters.
    QCOMPARE(lbtitle->text(), QStringLiteral("  Mi título <b>"));
    QCOMPARE(lbinfo->text(), QStringLiteral("Info de Mi título <b>"));
    QCOMPARE(lbinfo->font().pointSize(), 12);

    boton *play = h.button(0, "btnplay");
    boton *share = h.button(0, "btnshare");
    QVERIFY(play && share && play->isReady() && share->isReady());
    QCOMPARE(play->gettext(), QStringLiteral("Reproducir"));
    QCOMPARE(play->bt_ico->text(), iconfont::glyph(0xF16A));
    QVERIFY(play->bt_title->styleSheet().contains(QStringLiteral("#ffff0000"), Qt::CaseInsensitive));
    QVERIFY(play->bt_ico->styleSheet().contains(QStringLiteral("#ffff0000"), Qt::CaseInsensitive));
    QCOMPARE(share->gettext(), QStringLiteral("Compartir"));
    QCOMPARE(share->bt_ico->text(), iconfont::glyph(0xF1E0));
    QVERIFY(!share->bt_title->styleSheet().contains(QStringLiteral("#ffff0000"), Qt::CaseInsensitive));
    // Share on the left, play on the right.
    QVERIFY(share->mapTo(item, QPoint(0, 0)).x() < play->mapTo(item, QPoint(0, 0)).x());

    // Both carry the row: every column as text.
    for (boton *b : {play, share}) {
        const Map tag = b->gettagmap();
        QCOMPARE(tag.text(QStringLiteral("title")), QStringLiteral("Mi título <b>"));
        QCOMPARE(tag.text(QStringLiteral("url")), QStringLiteral("https://www.youtube.com/watch?v=Q1"));
        QCOMPARE(tag.get(QStringLiteral("tp")), QVariant(QStringLiteral("1")));
        QCOMPARE(tag.get(QStringLiteral("orden")), QVariant(QStringLiteral("1")));
        QCOMPARE(tag.get(QStringLiteral("posi")), QVariant(QStringLiteral("10")));
        QCOMPARE(tag.get(QStringLiteral("rowid")), QVariant(QStringLiteral("0")));
        QCOMPARE(tag.size(), 9);
    }
}

void TstHelp::prepareurl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("src");
    QTest::newRow("watch address") << "https://www.youtube.com/watch?v=abc123"
                                   << "https://www.youtube.com/embed/abc123?rel=0";
    QTest::newRow("other address unchanged") << "https://videos.example.com/v/xyz"
                                             << "https://videos.example.com/v/xyz?rel=0";
    // In the attribute the ampersand is written as the entity "&amp;".
    QTest::newRow("every watch?v= replaced") << "https://a/watch?v=x&list=watch?v=y"
                                             << "https://a/embed/x&amp;list=embed/y?rel=0";
    // An empty address still gets the suffix, leaving src as "?rel=0".
    QTest::newRow("empty") << "" << "?rel=0";
}

void TstHelp::prepareurl()
{
    QFETCH(QString, url);
    QFETCH(QString, src);
    // The whole iframe markup is compared, so attribute order and spacing are part of what is
    // checked.
    QCOMPARE(pghelp::prepareurl(url),
             QStringLiteral("<iframe width=\"100%\" height=\"100%\" src=\"") + src +
                 QStringLiteral("\" frameborder=\"0\" allow=\"accelerometer; autoplay; encrypted-media; gyroscope; "
                                "picture-in-picture\" allowfullscreen></iframe>"));
}

void TstHelp::playShowsPlayerAndBackClosesOnlyIt()
{
    HelpApp h;
    QVERIFY(h.open());
    const QString base = QString::fromStdString(h.app.server().baseUrl());
    QJsonArray entries;
    // Addresses on the local server let the web view load without the internet; the first one
    // contains watch?v=.
    entries.append(video(QStringLiteral("Uno"), 1, 1, QStringLiteral("a"), base + QStringLiteral("/watch?v=abc")));
    entries.append(video(QStringLiteral("Dos"), 1, 2, QStringLiteral("b"), base + QStringLiteral("/v/plain")));
    h.app.server().queue(kPath, reply(catalogueAnswer(entries)));
    h.page->op1->click();
    QVERIFY(h.settle(2));
    // This run of steps leaves the page with option 1 chosen and "zz" in the field. The reopen at
    // the end checks that this state survives.
    h.typeSearch(QStringLiteral("zz"));
    QVERIFY(h.settle(0));
    h.page->op2->click();
    QVERIFY(h.settle(0));
    h.page->op1->click();
    QVERIFY(h.settle(2));

    boton *play = h.button(0, "btnplay");
    QVERIFY(play);
    play->bt->click();
    QVERIFY(waitUntil([&] { return !h.page->wplay.isNull(); }, 5000));
    WebView *player = h.page->wplay;
    bool finished = false;
    bool overlayAfterFinish = true;
    // Records the overlay state at the moment the page finishes loading. overlayAfterFinish starts
    // true, so a missed signal cannot pass.
    connect(player, &WebView::pageFinished, this, [&] {
        finished = true;
        overlayAfterFinish = h.busy().isShowing();
    });
    QVERIFY(h.page->sombra->isVisible());
    QCOMPARE(player->parentWidget(), h.page->sombra);
    QCOMPARE(player->objectName(), QStringLiteral("wplay"));
    // Until the page has loaded, the busy overlay covers it.
    QVERIFY(!finished);
    QVERIFY(h.busy().isShowing());
    QCOMPARE(h.busyText(), QStringLiteral("Obteniendo vista, espere..."));
    QVERIFY(waitUntil([&] { return finished; }, 15000));
    QVERIFY(!overlayAfterFinish);
    QVERIFY(!h.busy().isShowing());

    const QString expectedHtml = QStringLiteral("<iframe width=\"100%\" height=\"100%\" src=\"") + base +
                                 QStringLiteral("/embed/abc?rel=0\" frameborder=\"0\" allow=\"accelerometer; "
                                                "autoplay; encrypted-media; gyroscope; picture-in-picture\" "
                                                "allowfullscreen></iframe>");
    // playerHtml keeps the markup built from the address, with watch?v= replaced by embed/.
    QCOMPARE(h.page->playerHtml, expectedHtml);
    // The loaded DOM must hold one iframe as the body's only child, with its attributes and values
    // as written. allowfullscreen has an empty value.
    const QVariant dom = runTask(player->runJavaScript(QStringLiteral(
        "(function(){var f=document.querySelectorAll('iframe');"
        "if(f.length!==1||document.body.children.length!==1)return 'iframes: '+f.length;"
        "return Array.prototype.map.call(f[0].attributes,function(a){return a.name+'='+a.value;}).join('|');})()")));
    QCOMPARE(dom.toString(), QStringLiteral("width=100%|height=100%|src=") + base +
                                 QStringLiteral("/embed/abc?rel=0|frameborder=0|allow=accelerometer; autoplay; "
                                                "encrypted-media; gyroscope; picture-in-picture|allowfullscreen="));
    // The player covers the page.
    QVERIFY(waitUntil([&] { return h.page->sombra->pos() == QPoint(0, 0); }, 2000));
    QCOMPARE(h.page->sombra->size(), h.page->sombra->parentWidget()->size());
    QCOMPARE(player->size(), h.page->sombra->size());

    // Back closes only the player.
    h.app.pm()->backRequested();
    QCOMPARE(h.app.topId(), QStringLiteral("help"));
    QVERIFY(waitUntil([&] { return !h.page->sombra->isVisible(); }, 3000));
    QVERIFY(waitUntil([&] { return h.page->sombra->findChildren<WebView *>().isEmpty(); }, 3000));

    // A second play makes a new player; the address without watch?v= is
    // embedded unchanged.
    h.button(1, "btnplay")->bt->click();
    QVERIFY(waitUntil([&] { return !h.page->wplay.isNull() && !h.busy().isShowing(); }, 15000));
    QCOMPARE(h.page->sombra->findChildren<WebView *>().size(), 1);
    QVERIFY(h.page->playerHtml.contains(QStringLiteral("src=\"") + base + QStringLiteral("/v/plain?rel=0\"")));
    h.app.pm()->backRequested();
    QCOMPARE(h.app.topId(), QStringLiteral("help"));
    QVERIFY(waitUntil([&] { return !h.page->sombra->isVisible(); }, 3000));

    // The next back leaves the page.
    h.app.pm()->backRequested();
    QVERIFY(waitUntil([&] { return h.app.topId() == QStringLiteral("mainpage"); }));

    // Reopened, the page is as it was left.
    QVERIFY(runTask(h.app.main()->startHelp()));
    QVERIFY(h.show());
    AppHarness::spin(200);
    QCOMPARE(h.page->listvideos->count(), 2);
    QCOMPARE(h.titles(), blank2({QStringLiteral("Uno"), QStringLiteral("Dos")}));
    QVERIFY(h.page->op1->isChecked());
    QCOMPARE(h.page->txbuscar->text(), QStringLiteral("zz"));
    QVERIFY(!h.page->sombra->isVisible());
    QCOMPARE(h.requests().size(), size_t(1));
}

void TstHelp::shareCopiesText()
{
    HelpApp h;
    QVERIFY(h.open());
    QJsonArray entries;
    entries.append(video(QStringLiteral("Cobros"), 1, 1, QStringLiteral("a"),
                         QStringLiteral("https://www.youtube.com/watch?v=C0")));
    h.app.server().queue(kPath, reply(catalogueAnswer(entries)));
    h.page->op1->click();
    QVERIFY(h.settle(1));
    // Seeding the clipboard makes a real change visible.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    LogCapture log;
    MsgBox::answerNext(answer::Positive);
    h.button(0, "btnshare")->bt->click();
    QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    // The shared text is a fixed lead line, then the title followed by a dot, the info and the
    // video address.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("\nEncontré este vídeo en la opción de ayuda de Vorn.\n\nAprende sobre: \nCobros.\n"
                            "Info de Cobros\n\nhttps://www.youtube.com/watch?v=C0"));
    QCOMPARE(MsgBox::history()[0].title, QStringLiteral("Información."));
    QCOMPARE(MsgBox::history()[0].text, QStringLiteral("El texto del vídeo se copió al portapapeles."));
    QVERIFY(log.contains(QStringLiteral("Success: true")));
    QVERIFY(!h.page->sombra->isVisible());
}

void TstHelp::quickSecondSearchEndsWithLatestRows_data()
{
    QTest::addColumn<bool>("refreshSecond");
    QTest::newRow("second search") << false;
    QTest::newRow("refresh during the fill") << true;
}

void TstHelp::quickSecondSearchEndsWithLatestRows()
{
    QFETCH(bool, refreshSecond);
    HelpApp h;
    QVERIFY(h.prepare());
    {
        CacheFile cache;
        // Forty matching rows make the fill take several steps, so a second search can arrive
        // while it is still running.
        for (int i = 0; i < 40; ++i)
            cache.insert(video(QStringLiteral("Alfa %1").arg(i), 2, i, QStringLiteral("alfa")));
        for (int i = 0; i < 3; ++i)
            cache.insert(video(QStringLiteral("Beta %1").arg(i), 2, i, QStringLiteral("beta")));
    }
    QVERIFY(h.show());
    h.page->txbuscar->setText(QStringLiteral("alfa"));
    // At least 2 but fewer than 40 items shows the first fill is still under way.
    QVERIFY(waitUntil([&] { return h.page->listvideos->count() >= 2; }));
    QVERIFY(h.page->listvideos->count() < 40);
    if (refreshSecond) {
        h.app.server().queue(kPath, reply(catalogueAnswer(QJsonArray()), 200, 200));
        MsgBox::answerNext(answer::Positive);
        h.page->btnrefres->click();
        QVERIFY(waitUntil([&] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
        // The empty refresh must end with no items, even though the interrupted fill had more to
        // add.
        QVERIFY(h.settle(0));
    } else {
        h.page->txbuscar->setText(QStringLiteral("beta"));
        // Only the three Beta rows remain; no leftover Alfa items from the interrupted fill.
        QVERIFY(h.settle(3));
        // A further 300 ms confirms no late Alfa items arrive.
        AppHarness::spin(300);
        QCOMPARE(sorted(h.titles()),
                 blank2({QStringLiteral("Beta 0"), QStringLiteral("Beta 1"), QStringLiteral("Beta 2")}));
    }
}

void TstHelp::asyncBatchCommitsOffTheUiThread()
{
    TempDocuments docs;
    SqlStore store;
    QVERIFY(store.open(files::docPath(QStringLiteral("batch.db"))));
    QVERIFY(store.exec(QStringLiteral("create table t (a INTEGER, b TEXT)")));
    QList<QVariantList> rows;
    // 20000 rows make the batch last long enough for the UI loop to turn while it runs.
    for (int i = 0; i < 20000; ++i)
        rows.append({i, QStringLiteral("fila %1").arg(i)});

    // The UI loop keeps turning while the batch runs.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    // A zero-interval timer ticks each time the event loop runs. Any tick while the task is
    // awaited shows the loop kept turning.
    timer.start(0);
    QVERIFY(runTask(store.batchAsync(QStringLiteral("insert into t values (?, ?)"), rows)));
    timer.stop();
    QVERIFY2(ticks > 0, "the batch ran on the UI thread");

    // The store's own connection sees every row at once.
    QCOMPARE(store.scalar(QStringLiteral("select count(*) from t"))->toInt(), 20000);
    QCOMPARE(store.scalar(QStringLiteral("select b from t where a = 19999"))->toString(), QStringLiteral("fila 19999"));
    // An empty batch does nothing and succeeds.
    QVERIFY(runTask(store.batchAsync(QStringLiteral("insert into t values (?, ?)"), {})));
    QCOMPARE(store.scalar(QStringLiteral("select count(*) from t"))->toInt(), 20000);
}

void TstHelp::asyncBatchFailureRollsBack()
{
    TempDocuments docs;
    SqlStore store;
    QVERIFY(store.open(files::docPath(QStringLiteral("batch.db"))));
    QVERIFY(store.exec(QStringLiteral("create table t (a INTEGER PRIMARY KEY)")));
    // The second 2 breaks the primary key on the third row.
    QList<QVariantList> rows{{1}, {2}, {2}, {3}};
    QVERIFY(!runTask(store.batchAsync(QStringLiteral("insert into t values (?)"), rows)));
    QVERIFY(!store.lastError().isEmpty());
    // Zero rows: the two rows inserted before the failure were rolled back with it.
    QCOMPARE(store.scalar(QStringLiteral("select count(*) from t"))->toInt(), 0);
    // A statement that does not prepare fails the same way.
    QVERIFY(!runTask(store.batchAsync(QStringLiteral("insert into nowhere values (?)"), {{1}})));
    // A closed store refuses at once.
    store.close();
    // After close(), the batch reports failure.
    QVERIFY(!runTask(store.batchAsync(QStringLiteral("insert into t values (?)"), {{9}})));
}

QTEST_MAIN(TstHelp)
#include "tst_help.moc"
