// The backups page in the running application (offscreen, the stand-in server
// on loopback, the real backup folder and index in a temporary documents
// folder): the download run, the index, the list, deletion and the upload;
// downloaded files and upload copies owner-only from their first byte.
#include "staffhelpers.h"
#include "logoutflow.h"

#include "pages/staff/backupindex.h"
#include "pages/staff/pgbackup.h"
#include "platform/files.h"
#include "ui/common/combo.h"

#include <QDir>
#include <QDirIterator>
#include <QSemaphore>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;
using namespace stafftest;

// Every fchmod of this program passes here before the system's (a program's
// own definition comes before the C library's): the test sees which files
// were made owner-only and what they were just before, and can make the
// call fail for the files of a folder.
namespace modes {
// One fchmod call seen on a file of the watched folder: the path its descriptor resolves to, the
// permission bits and size the file had just before the call, and the mode asked for. A value of
// -1 marks a field that was never filled.
struct Setting {
    std::string path;
    int modeBefore = -1;
    long long sizeBefore = -1;
    int mode = -1;
};
// Guards watched, failingIn and settings. The program's threads may call fchmod while the test
// thread sets or reads these.
std::mutex mutex;
std::string watched;   // the folder whose files' settings are kept
std::string failingIn; // the folder whose files' settings fail
// fchmod appends to this in call order, taken copies it out, and cleanup empties it between tests.
std::vector<Setting> settings;

// Returns a copy made under the lock, so the test can walk it while other threads keep appending.
std::vector<Setting> taken()
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}
} // namespace modes

// Finds the file through the descriptor's /proc/self/fd link. Both the record and the forced
// failure key on that resolved path, so tests must give folders in canonical, native form.
extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    // Large enough for the fixed prefix plus any int descriptor.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink writes no terminating null, so the string is built from the returned length n. On
    // failure n is -1, the path stays empty, and it matches no folder.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const std::string path = n > 0 ? std::string(target, size_t(n)) : std::string();
    {
        std::lock_guard<std::mutex> lock(modes::mutex);
        // Matches only paths strictly below the folder. Comparing folder.size() + 1 characters
        // includes the slash, so "/a/b" matches "/a/b/f" but not "/a/bc/f" or "/a/b" itself. An
        // empty folder never matches, which is how the hooks are switched off.
        auto inFolder = [&path](const std::string &folder) {
            return !folder.empty() && path.compare(0, folder.size() + 1, folder + "/") == 0;
        };
        if (inFolder(modes::watched)) {
            // Mode and size are read from the still-open descriptor before the real call runs,
            // which is what lets the test see the state just before the change.
            struct stat st {};
            ::fstat(fd, &st);
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits of st_mode.
            modes::settings.push_back({path, int(st.st_mode & 07777), (long long)st.st_size, int(mode)});
        }
        // This check comes after the recording, so a watched file whose call is made to fail is
        // still logged. The failure returns -1 with errno EPERM and leaves the file untouched.
        if (inFolder(modes::failingIn)) {
            errno = EPERM;
            return -1;
        }
    }
    // Goes to the kernel through syscall rather than by name, so this definition does not call
    // itself.
    return int(::syscall(SYS_fchmod, fd, mode));
}

namespace {
// Stored in the order kUno, kDos. routeJson then gives batalla = size - i, so kUno gets 2 and kDos
// 1. kUno's e-mail contains a '+', which lets downloadKeepsFileAndOneRowWithRunCompany check how
// the query is encoded.
const Route kUno{QStringLiteral("Uno"), QStringLiteral("R1"), QStringLiteral("ruta+1@example.com"), QStringLiteral("REG-1")};
const Route kDos{QStringLiteral("Dos"), QStringLiteral("R2"), QStringLiteral("dos@example.com"), QStringLiteral("REG-2")};

// Builds the dataResult record for one backup as compact JSON, and tests b64 it before setBackup.
// The code names the downloaded file (code + ".dll"). rowid comes back as the row's cod_backup,
// and fecha_reg and count_clt are copied into the row.
std::string recordJson(const QString &code)
{
    QJsonObject o;
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("fecha_reg"), QStringLiteral("2025-03-04"));
    o.insert(QStringLiteral("size"), QStringLiteral("2 KB"));
    o.insert(QStringLiteral("size2"), QStringLiteral("2048"));
    o.insert(QStringLiteral("count_clt"), 12);
    o.insert(QStringLiteral("tp"), QStringLiteral("auto"));
    o.insert(QStringLiteral("rowid"), 99);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Yields 2048 bytes that depend only on the code's length. For "bk-uno" (6 characters) they start
// 6, 13, 20. The download handler sends these bytes, and tests compare stored files and uploaded
// content against them.
QByteArray bytesOf(const std::string &code)
{
    QByteArray b;
    for (int i = 0; i < 2048; ++i)
        b.append(char((i * 7 + int(code.size())) & 0xFF));
    return b;
}
} // namespace

// init gives every test a fresh application, server and API. The semaphores let a test hold server
// answers and look at the page in the middle of a run.
class TstBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hostileCodesWriteNothingOutsideTheFolder_data();
    void hostileCodesWriteNothingOutsideTheFolder();
    void emptyArrayCountsAsNoBackup_data();
    void emptyArrayCountsAsNoBackup();
    void downloadKeepsFileAndOneRowWithRunCompany();
    void existingFileMeansNoDownloadAndIsIndexed();
    void rowWithoutFileDownloadsAgainKeepingOneRow();
    void cutDownloadLeavesNoFile();
    void noRoutesOpensAndClosesWithoutRequest();
    void unreadableRouteIsSkippedAndRunGoesOn();
    void uploadSendsFieldsAndTypedFile();
    void uploadWithoutFileGivesItsError();
    void oneRouteListIsFilteredByCompany();
    void deleteRemovesRowAndFile();
    void doubleTapOnUploadSendsOnce();
    void doubleTapOnDeleteAsksOnce();
    void logoutDuringRunEndsItOutOfSight();
    void ownerOnlyFromFirstByte_data();
    void ownerOnlyFromFirstByte();
    void modeNotSetFailsAndLeavesNothing_data();
    void modeNotSetFailsAndLeavesNothing();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StaffApi> m_api;
    // Guards m_backups and m_cut, which the server's handlers read on their own threads.
    QMutex m_mutex;
    QHash<QString, std::string> m_backups; // cod_reg -> dataResult text
    QSet<std::string> m_cut;                 // codes whose download is cut
    // While set, every download waits at the server for a release of the gate.
    std::atomic<bool> m_gated{false};
    // Each held download takes one permit. init drains any left over, so the gate starts closed.
    QSemaphore m_gate;
    // While set, the second route's backup is looked up only once released.
    std::atomic<bool> m_secondHeld{false};
    QSemaphore m_secondGate;

    pgbackup *page() const { return m_app->main()->backup; }
    void openPage();
    // Locked because the veryBackup handler reads the map on server threads.
    void setBackup(const QString &cod_reg, const std::string &dataResult)
    {
        QMutexLocker lock(&m_mutex);
        m_backups.insert(cod_reg, dataResult);
    }
    // Files in this folder are named by backup code, with a .dll extension for downloads and .zip
    // for upload copies.
    QString folder() const { return BackupIndex::carpetabackup(); }
    // Downloads "bk-uno", lists every route's copies and returns the one
    // item's button of that name, its views built.
    QPushButton *listedItemButton(const char *name);
    // Counts every request the server logged for the download path, cut ones included.
    int downloads() const { return int(m_app->server().requests("/dwBackup.php").size()); }
    qint64 rowsOf(const QString &code) { return page()->db.countCode(code); }
    // Walks the whole temporary root, hidden files included, and returns sorted paths relative to
    // the documents folder. A file written anywhere under the root shows up in this list.
    QStringList filesUnderDocuments() const
    {
        QStringList out;
        QDirIterator it(m_app->docs().root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(m_app->docs().documents()).relativeFilePath(it.next());
        out.sort();
        return out;
    }
};

// Set once for the whole run, before any harness starts.
void TstBackup::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

// The order of steps matters. The handlers are set before start so the application's first calls
// are answered. The session is written before start so the application opens logged in as
// Account(). Routes are stored only once the menu is up, as that user's rows.
void TstBackup::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_backups.clear();
    m_cut.clear();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StaffApi>();
    // veryBackup answers with the text given to setBackup for the asked cod_reg and refuses a
    // route without one. While m_secondHeld is set, the call for kDos waits for m_secondGate. That
    // wait happens before m_mutex is taken, so setBackup and the download handler stay free.
    m_api->handler = [this](const QString &cls, const QString &fn, const QJsonObject &p,
                            const standin::Request &) -> standin::Reply {
        if (cls == QLatin1String("usuarios") && fn == QLatin1String("veryBackup")) {
            const QString reg = p.value(QStringLiteral("cod_reg")).toString();
            if (m_secondHeld && reg == kDos.cod_reg)
                m_secondGate.acquire();
            QMutexLocker lock(&m_mutex);
            if (!m_backups.contains(reg))
                return refused("Ruta desconocida.");
            return entrytest::reply(standin::apiAnswer(1, "", standin::jsonString(m_backups.value(reg))));
        }
        return refused("función desconocida");
    };
    m_api->install(m_app->server());
    m_gated = false;
    // acquire(available()) takes whatever permits the last test left, so no download passes unheld
    // once m_gated is set.
    m_gate.acquire(m_gate.available());
    m_secondHeld = false;
    m_secondGate.acquire(m_secondGate.available());
    // Sends bytesOf for the "code" query value, or for an empty code when it is absent. While
    // m_gated is set, each request blocks until a permit is released. Codes listed in m_cut get a
    // reply that stops in the middle of the body.
    m_app->server().on("/dwBackup.php", [this](const standin::Request &req) {
        if (m_gated)
            m_gate.acquire();
        const std::string code = req.get.count("code") ? req.get.at("code") : std::string();
        standin::Reply r = entrytest::reply(bytesOf(code).toStdString());
        QMutexLocker lock(&m_mutex);
        r.cutMidBody = m_cut.contains(code);
        return r;
    });
    // Always answers success; the tests inspect the request itself.
    m_app->server().on("/upBackup.php", [](const standin::Request &) {
        return entrytest::reply(standin::apiAnswer(1, "recibido"));
    });
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    // Two routes make the route combo hold four items, as openPage waits for. From the indexes the
    // tests pick, these are a placeholder at 0, the routes at 1 and 2, and "Todas" at 3.
    QVERIFY(storeRoutes(m_app->main()->rutas, Account().cod_user, {kUno, kDos}));
}

// Gates are opened before the harness goes, so no server thread stays blocked. Boxes are closed so
// no modal loop is left running. m_api is reset after m_app because the "/api.php" handler calls
// into it.
void TstBackup::cleanup()
{
    // A download still held at the server goes on, so that the server can stop.
    m_gated = false;
    // Sixteen permits, more than any test holds, free every waiting thread.
    m_gate.release(16);
    m_secondHeld = false;
    m_secondGate.release(16);
    {
        // Clearing the folders makes every later fchmod pass straight to the kernel.
        std::lock_guard<std::mutex> lock(modes::mutex);
        modes::watched.clear();
        modes::failingIn.clear();
        modes::settings.clear();
    }
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

// The startBackup task has to finish before the page is shown. The wait then lasts until the page
// is on top, its combo has the four items and btn1 is ready.
void TstBackup::openPage()
{
    QVERIFY(runTask(m_app->main()->startBackup()));
    m_app->pm()->ShowPage(QStringLiteral("Backup"));
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("backup") && page()->cbmrutas && page()->cbmrutas->cb &&
               page()->cbmrutas->cb->count() == 4 && page()->btn1 && page()->btn1->isReady();
    }));
}

// Codes that are not plain file names: a parent step, empty, a slash, dots only, a blank and an
// absolute path.
void TstBackup::hostileCodesWriteNothingOutsideTheFolder_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("parent") << QStringLiteral("../x");
    QTest::newRow("empty") << QString();
    QTest::newRow("sub folder") << QStringLiteral("a/b");
    QTest::newRow("dots") << QStringLiteral("..");
    QTest::newRow("blank") << QStringLiteral("a b");
    QTest::newRow("absolute") << QStringLiteral("/tmp/evil");
}

// kUno gets the bad code and kDos a good one. The run has to skip kUno, log "not a plain name",
// and still download and index kDos.
void TstBackup::hostileCodesWriteNothingOutsideTheFolder()
{
    QFETCH(QString, code);
    setBackup(kUno.cod_reg, standin::b64(recordJson(code)));
    setBackup(kDos.cod_reg, standin::b64(recordJson(QStringLiteral("bueno-2"))));
    openPage();
    // Created before the run so that it captures the run's log lines.
    LogCapture log;
    runTask(page()->descargar(), 60000);
    // Only the good route's backup was asked for and stored.
    QCOMPARE(downloads(), 1);
    // Only paths under BackupVorn/ are compared; the index and the good file must be the only ones
    // there.
    QCOMPARE(filesUnderDocuments().filter(QRegularExpression(QStringLiteral("^BackupVorn/"))),
             (QStringList{QStringLiteral("BackupVorn/backups.db"), QStringLiteral("BackupVorn/bueno-2.dll")}));
    for (const QString &f : filesUnderDocuments())
        QVERIFY2(!f.contains(QStringLiteral("evil")) && !f.endsWith(QStringLiteral("x.dll")), qPrintable(f));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.dll")));
    QCOMPARE(rowsOf(code), qint64(0));
    QCOMPARE(rowsOf(QStringLiteral("bueno-2")), qint64(1));
    bool logged = false;
    for (const QString &l : log.lines())
        logged = logged || l.contains(QStringLiteral("not a plain name"));
    QVERIFY(logged);
}

// Two spellings of the same answer that differ only in case; the test requires both to give no
// download.
void TstBackup::emptyArrayCountsAsNoBackup_data()
{
    QTest::addColumn<QString>("data");
    QTest::newRow("upper case") << QStringLiteral("W10=");
    QTest::newRow("lower case") << QStringLiteral("w10=");
}

void TstBackup::emptyArrayCountsAsNoBackup()
{
    QFETCH(QString, data);
    setBackup(kUno.cod_reg, data.toStdString());
    setBackup(kDos.cod_reg, data.toStdString());
    openPage();
    runTask(page()->descargar(), 60000);
    // Both routes are asked for their backup, yet nothing is downloaded or indexed.
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("veryBackup")), 2);
    QCOMPARE(downloads(), 0);
    QCOMPARE(page()->db.rowsOfCompany(Account().cod_vn).size(), 0);
}

void TstBackup::downloadKeepsFileAndOneRowWithRunCompany()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    QCOMPARE(downloads(), 1);
    // The query's values are percent-encoded: the '+' of the e-mail arrives.
    const auto req = m_app->server().requests("/dwBackup.php").at(0);
    QCOMPARE(QString::fromStdString(req.get.at("correo")), kUno.correo);
    QCOMPARE(QString::fromStdString(req.get.at("code")), QStringLiteral("bk-uno"));
    QCOMPARE(readBytes(folder() + QStringLiteral("/bk-uno.dll")), bytesOf("bk-uno"));
    // Business data: owner-only, as the index and every store.
    QCOMPARE(modeOf(folder() + QStringLiteral("/bk-uno.dll")), 0600);
    // Rows are read by the running account's cod_vn, so the new row must carry that company.
    const auto rows = page()->db.rowsOfCompany(Account().cod_vn);
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first();
    QCOMPARE(row.value(QStringLiteral("nom_ruta")).toString(), kUno.nom);
    QCOMPARE(row.value(QStringLiteral("cod_ruta")).toString(), kUno.cod_ruta);
    QCOMPARE(row.value(QStringLiteral("cod_reg")).toString(), kUno.cod_reg);
    QCOMPARE(row.value(QStringLiteral("cod_vn")).toString(), Account().cod_vn);
    QCOMPARE(row.value(QStringLiteral("fecha_reg")).toString(), QStringLiteral("2025-03-04"));
    // The record's rowid is indexed as cod_backup.
    QCOMPARE(row.value(QStringLiteral("cod_backup")).toLongLong(), 99);
    QCOMPARE(row.value(QStringLiteral("count_clt")).toLongLong(), 12);
    // allInfo keeps the whole record, which is decoded back here to reach its code.
    QCOMPARE(base64::tomap(row.value(QStringLiteral("allInfo")).toString(), true).text(QStringLiteral("code")),
             QStringLiteral("bk-uno"));
    // The panel is gone and the main panel back.
    QVERIFY(!page()->sombra->isVisible());
    QVERIFY(page()->lbt1pg.isNull());
}

void TstBackup::existingFileMeansNoDownloadAndIsIndexed()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    // The file is written after the page opens and before the run, as if an earlier run had left
    // it.
    writeBytes(folder() + QStringLiteral("/bk-uno.dll"), QByteArray("ya estaba"));
    runTask(page()->descargar(), 60000);
    // An existing file is neither fetched nor overwritten, yet it gets one row. A second run adds
    // no duplicate.
    QCOMPARE(downloads(), 0);
    QCOMPARE(readBytes(folder() + QStringLiteral("/bk-uno.dll")), QByteArray("ya estaba"));
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    runTask(page()->descargar(), 60000);
    QCOMPARE(downloads(), 0);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
}

void TstBackup::rowWithoutFileDownloadsAgainKeepingOneRow()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    QCOMPARE(downloads(), 1);
    // Leaves the row and drops the file, so the next run has to fetch the file again without
    // adding a second row.
    QVERIFY(QFile::remove(folder() + QStringLiteral("/bk-uno.dll")));
    runTask(page()->descargar(), 60000);
    QCOMPARE(downloads(), 2);
    QCOMPARE(readBytes(folder() + QStringLiteral("/bk-uno.dll")), bytesOf("bk-uno"));
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
}

void TstBackup::cutDownloadLeavesNoFile()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-cortado"))));
    setBackup(kDos.cod_reg, "W10=");
    {
        QMutexLocker lock(&m_mutex);
        m_cut.insert("bk-cortado");
    }
    openPage();
    runTask(page()->descargar(), 60000);
    // Only at least one request is required, so the check holds however often the cut download is
    // asked for.
    QVERIFY(downloads() >= 1);
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/bk-cortado.dll")));
    QCOMPARE(rowsOf(QStringLiteral("bk-cortado")), qint64(0));
}

void TstBackup::noRoutesOpensAndClosesWithoutRequest()
{
    // An empty list replaces the two routes init stored.
    QVERIFY(storeRoutes(m_app->main()->rutas, Account().cod_user, {}));
    QVERIFY(runTask(m_app->main()->startBackup()));
    m_app->pm()->ShowPage(QStringLiteral("Backup"));
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("backup") && page()->cbmrutas && page()->cbmrutas->cb &&
               page()->cbmrutas->cb->count() == 1 && page()->btn1 && page()->btn1->isReady();
    }));
    // With no routes the combo holds just its empty placeholder.
    QCOMPARE(page()->cbmrutas->cb->items(), QStringList{QString()});
    // Requests made while opening are cleared, so the check below sees only what the run sends.
    m_app->server().clearRequests();
    runTask(page()->descargar(), 60000);
    QCOMPARE(m_app->server().requests().size(), size_t(0));
    QVERIFY(!page()->sombra->isVisible());
    QVERIFY(page()->pnl1->isVisible());
}

void TstBackup::unreadableRouteIsSkippedAndRunGoesOn()
{
    setBackup(kDos.cod_reg, standin::b64(recordJson(QStringLiteral("bk-dos"))));
    openPage();
    // kUno's info becomes text that is not JSON. kUno also has no backup set, so a call for it
    // would be refused; a single veryBackup call shows the route was skipped before any request.
    QVERIFY(m_app->main()->rutas.db.exec(QStringLiteral("update rutas set info = ? where cod_ruta = ?"),
                                         {QStringLiteral("no es json"), kUno.cod_ruta}));
    runTask(page()->descargar(), 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("veryBackup")), 1);
    QCOMPARE(rowsOf(QStringLiteral("bk-dos")), qint64(1));
}

void TstBackup::uploadSendsFieldsAndTypedFile()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    const QVariantMap row = page()->db.rowsOfCompany(Account().cod_vn).first();
    QVariantMap value;
    // Every value is turned to text, as subir receives a listed item's values.
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        value.insert(it.key(), values::toText(it.value()));
    // Queues the answer to the next box that opens.
    MsgBox::answerNext(answer::Positive);
    runTask(page()->subir(value), 60000);
    QCOMPARE(boxes(), QStringList{QStringLiteral(
                          "Información.|La copia de seguridad se subió correctamente, ahora puedes descargarla en Tesmar1.")});
    const auto reqs = m_app->server().requests("/upBackup.php");
    QCOMPARE(reqs.size(), size_t(1));
    const auto &req = reqs.at(0);
    QVERIFY(req.isMultipart());
    QCOMPARE(QString::fromStdString(req.form.at("correo")), kUno.correo);
    QCOMPARE(QString::fromStdString(req.form.at("code")), QStringLiteral("bk-uno"));
    // The upload is named after the code with a .zip extension, and that copy stays in the folder
    // as an owner-only file.
    QCOMPARE(QString::fromStdString(req.form.at("file_local")), QStringLiteral("bk-uno.zip"));
    QCOMPARE(QString::fromStdString(req.form.at("allInfo")), row.value(QStringLiteral("allInfo")).toString());
    const auto &file = req.files.at("uploaded_file");
    QCOMPARE(QString::fromStdString(file.filename), QStringLiteral("bk-uno.zip"));
    QCOMPARE(QString::fromStdString(file.contentType), QStringLiteral("application/zip"));
    QCOMPARE(QByteArray::fromStdString(file.content), bytesOf("bk-uno"));
    QCOMPARE(readBytes(folder() + QStringLiteral("/bk-uno.zip")), bytesOf("bk-uno"));
    QCOMPARE(modeOf(folder() + QStringLiteral("/bk-uno.zip")), 0600);
}

void TstBackup::uploadWithoutFileGivesItsError()
{
    openPage();
    QVariantMap value;
    // No file by this code exists in the folder.
    value.insert(QStringLiteral("code"), QStringLiteral("no-esta"));
    value.insert(QStringLiteral("cod_ruta"), QStringLiteral("R-ninguna"));
    value.insert(QStringLiteral("allInfo"), QString());
    MsgBox::answerNext(answer::Positive);
    runTask(page()->subir(value), 60000);
    QCOMPARE(boxes().size(), 1);
    // The box text must begin with the error prefix; the system's reason that follows is not
    // compared.
    QVERIFY2(boxes().at(0).startsWith(QStringLiteral("¡Error!|2, Error al subir el archivo: ")), qPrintable(boxes().at(0)));
    QCOMPARE(m_app->server().requests("/upBackup.php").size(), size_t(0));
}

void TstBackup::oneRouteListIsFilteredByCompany()
{
    openPage();
    QVariantMap mine{{QStringLiteral("code"), QStringLiteral("m1")}, {QStringLiteral("cod_ruta"), kUno.cod_ruta},
                     {QStringLiteral("cod_vn"), Account().cod_vn}, {QStringLiteral("nom_ruta"), kUno.nom}};
    QVariantMap other = mine;
    other.insert(QStringLiteral("code"), QStringLiteral("o1"));
    other.insert(QStringLiteral("cod_vn"), QStringLiteral("OTRA"));
    // Inserts the rows straight into the index, without downloading.
    QVERIFY(page()->db.insertOnce(mine));
    QVERIFY(page()->db.insertOnce(other));
    // A second insert of the same code still succeeds but adds no row: the index keeps one row per
    // code.
    QVERIFY(page()->db.insertOnce(other)); // one row per code
    QCOMPARE(page()->db.countCode(QStringLiteral("o1")), qint64(1));
    // Item 1 is kUno, so only rows of its cod_ruta and of the account's company are listed. "o1"
    // shares the route but not the company.
    page()->cbmrutas->cb->pickByUser(1);
    QTRY_COMPARE_WITH_TIMEOUT(page()->listbackup->count(), 1, 60000);
    QCOMPARE(page()->listbackup->value(0).toMap().value(QStringLiteral("code")).toString(), QStringLiteral("m1"));
    // "Todas" (the last item) lists the company's rows only.
    page()->cbmrutas->cb->pickByUser(3);
    QTRY_COMPARE_WITH_TIMEOUT(page()->listbackup->value(0).toMap().value(QStringLiteral("code")).toString(),
                              QStringLiteral("m1"), 60000);
    QCOMPARE(page()->listbackup->count(), 1);
    // The placeholder empties the list.
    page()->cbmrutas->cb->pickByUser(0);
    QTRY_COMPARE_WITH_TIMEOUT(page()->listbackup->count(), 0, 60000);
}

void TstBackup::deleteRemovesRowAndFile()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    QVariantMap value = page()->db.rowsOfCompany(Account().cod_vn).first();
    // The first confirmation is refused, so the row and the file have to stay.
    MsgBox::answerNext(answer::Negative);
    runTask(page()->borrar(value), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    QVERIFY(QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    MsgBox::answerNext(answer::Positive);
    runTask(page()->borrar(value), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(0));
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    // The history's first entry is the refused confirmation, with its two buttons.
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Confirmar"));
    QCOMPARE(MsgBox::history().at(0).buttons, (QStringList{QStringLiteral("Si Eliminar"), QStringLiteral("No")}));
}

// Returns null at any step that fails, so the caller's QVERIFY stops the test.
QPushButton *TstBackup::listedItemButton(const char *name)
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    if (rowsOf(QStringLiteral("bk-uno")) != 1)
        return nullptr;
    page()->cbmrutas->cb->pickByUser(3); // "Todas"
    // Also waits for the progress bar to hide, so the list has finished filling before its item is
    // used.
    if (!waitUntil([&] { return page()->listbackup->count() == 1 && !m_app->main()->progressbar.isShowing(); }, 60000))
        return nullptr;
    // ensureView builds the item's widgets, which findChild needs.
    QWidget *item = page()->listbackup->ensureView(0);
    return item ? item->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

void TstBackup::doubleTapOnUploadSendsOnce()
{
    QPushButton *upload = listedItemButton("btnupluad");
    QVERIFY(upload);
    MsgBox::answerNext(answer::Positive);
    // Both taps are posted before the first reaches the page.
    upload->click();
    upload->click();
    // Waits until the box is answered and closed and the progress bar is gone, so a late second
    // upload would already be logged.
    QVERIFY(waitUntil(
        [&] {
            return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0 &&
                   MsgBox::openBoxes().isEmpty() && !m_app->main()->progressbar.isShowing();
        },
        60000));
    QCOMPARE(m_app->server().requests("/upBackup.php").size(), size_t(1));
    QCOMPARE(boxes(), QStringList{QStringLiteral(
                          "Información.|La copia de seguridad se subió correctamente, ahora puedes descargarla en Tesmar1.")});
}

void TstBackup::doubleTapOnDeleteAsksOnce()
{
    QPushButton *del = listedItemButton("btndel");
    QVERIFY(del);
    MsgBox::answerNext(answer::Positive); // "Si Eliminar"
    // The list becomes empty after the delete, which opens an alert that also needs an answer.
    MsgBox::answerNext(answer::Positive); // the emptied list's alert
    del->click();
    del->click();
    QVERIFY(waitUntil(
        [&] {
            return rowsOf(QStringLiteral("bk-uno")) == 0 && page()->listbackup->count() == 0 &&
                   !MsgBox::history().isEmpty() && MsgBox::openBoxes().isEmpty();
        },
        60000));
    // Two boxes in all: one confirmation, one alert. The second tap asked nothing.
    QCOMPARE(MsgBox::history().size(), 2);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Confirmar"));
    QCOMPARE(boxes().at(1), QStringLiteral("¡Alerta!|No existen copias de seguridad locales en este equipo."));
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
}

void TstBackup::logoutDuringRunEndsItOutOfSight()
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, standin::b64(recordJson(QStringLiteral("bk-dos"))));
    openPage();
    // From here every download is held at the server until m_gate is released.
    m_gated = true;
    // Started without runTask so the test can act while the run is under way.
    page()->descargar();
    // The first route's download is held at the server.
    QVERIFY(waitUntil([&] { return downloads() == 1; }, 60000));
    QVERIFY(page()->downloading());
    QVERIFY(!page()->sombra->isHidden());

    QVERIFY(logoutThroughMenu(*m_app));
    // The next user does not find the last one's run on the page.
    QVERIFY(page()->sombra->isHidden());
    QCOMPARE(page()->listbackup->count(), 0);

    // One permit lets the held kUno download finish.
    m_gate.release();
    QVERIFY(waitUntil([&] { return !page()->downloading(); }, 60000));
    // The run ended the route it was on, indexed under its own company, and
    // started no other.
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    QCOMPARE(page()->db.rowsOfCompany(Account().cod_vn).size(), 1);
    QVERIFY(QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    // A single veryBackup call and a single download show the run stopped after the route it was
    // on.
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("veryBackup")), 1);
    QCOMPARE(downloads(), 1);
    QVERIFY(page()->sombra->isHidden());
}

namespace {
// The files of the folder (not its index and the index's journal).
QStringList backupFiles(const QString &folder)
{
    // Hidden and System include dot-files such as a new file not yet renamed. Names beginning with
    // "backups.db" cover the index and its journal.
    QStringList out = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    out.removeIf([](const QString &name) { return name.startsWith(QLatin1String("backups.db")); });
    return out;
}

// Converts the account's first row the same way uploadSendsFieldsAndTypedFile does.
QVariantMap uploadValue(pgbackup *page)
{
    const QVariantMap row = page->db.rowsOfCompany(Account().cod_vn).first();
    QVariantMap value;
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        value.insert(it.key(), values::toText(it.value()));
    return value;
}
} // namespace

// The downloaded file and the upload's copy are made owner-only before
// their first byte: even with a umask that leaves new files open to
// everyone, the mode is set on the empty new file, which was owner-only
// already, and the file put in place has that mode.
void TstBackup::ownerOnlyFromFirstByte_data()
{
    // The file name to check under each case; the download case also runs the upload step below.
    QTest::addColumn<QString>("name");
    QTest::newRow("download") << QStringLiteral("bk-uno.dll");
    QTest::newRow("upload copy") << QStringLiteral("bk-uno.zip");
}

void TstBackup::ownerOnlyFromFirstByte()
{
    QFETCH(QString, name);
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    {
        std::lock_guard<std::mutex> lock(modes::mutex);
        // Canonical and native-encoded, because fchmod matches on the path the /proc link resolves
        // to.
        modes::watched = QFile::encodeName(QDir(folder()).canonicalPath()).toStdString();
    }
    // With umask 0, a file created without an explicit mode would be open to everyone. The scope
    // guard restores the old mask even when a QCOMPARE returns early.
    const mode_t oldMask = ::umask(0);
    const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
    runTask(page()->descargar(), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    if (name.endsWith(QLatin1String(".zip"))) {
        MsgBox::answerNext(answer::Positive);
        runTask(page()->subir(uploadValue(page())), 60000);
        QCOMPARE(m_app->server().requests("/upBackup.php").size(), size_t(1));
    }
    // The file's settings: the new file beside it, before it was renamed
    // into place.
    const std::string lead = modes::watched + "/." + name.toStdString() + ".";
    int found = 0;
    for (const modes::Setting &s : modes::taken()) {
        if (s.path.compare(0, lead.size(), lead) != 0)
            continue;
        ++found;
        QCOMPARE(s.mode, 0600);
        QCOMPARE(s.modeBefore, 0600);
        QCOMPARE(s.sizeBefore, 0LL);
    }
    // Exactly one fchmod on that new file, asking for 0600, while the file was still empty and
    // already 0600.
    QCOMPARE(found, 1);
    QCOMPARE(readBytes(folder() + QLatin1Char('/') + name), bytesOf("bk-uno"));
    QCOMPARE(modeOf(folder() + QLatin1Char('/') + name), 0600);
    // For the download case both entries are the .dll, so removeDuplicates leaves one; the upload
    // case expects both files.
    QStringList expected{QStringLiteral("bk-uno.dll"), name};
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(backupFiles(folder()), expected);
}

// A mode that cannot be set fails the download (the run's status shows
// its error, nothing is kept of it: no file, no row) or the upload (its
// error box, no copy, nothing sent).
void TstBackup::modeNotSetFailsAndLeavesNothing_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload copy") << true;
}

void TstBackup::modeNotSetFailsAndLeavesNothing()
{
    QFETCH(bool, upload);
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    const std::string native = QFile::encodeName(QDir(folder()).canonicalPath()).toStdString();
    if (!upload) {
        {
            std::lock_guard<std::mutex> lock(modes::mutex);
            // Every fchmod in the folder now fails with EPERM.
            modes::failingIn = native;
        }
        // Holds the run at kDos's lookup, so kUno's failed status can be read before the run moves
        // on.
        m_secondHeld = true;
        page()->descargar();
        // The first route's download has failed when the run asks for the
        // second route's backup.
        QVERIFY(waitUntil([&] { return callsOf(m_app->server(), QStringLiteral("veryBackup")) == 2; }, 60000));
        // The status label must show kUno's error while the run is held at kDos.
        QVERIFY(page()->lbt2pg);
        QVERIFY2(page()->lbt2pg->text().startsWith(QStringLiteral("La clase DescargaUrl Fallo2: the file cannot be made private: ")),
                 qPrintable(page()->lbt2pg->text()));
        m_secondHeld = false;
        m_secondGate.release();
        QVERIFY(waitUntil([&] { return !page()->downloading(); }, 60000));
        // One download was made, and it left neither a row nor any file, its temporary file
        // included.
        QCOMPARE(downloads(), 1);
        QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(0));
        QCOMPARE(backupFiles(folder()), QStringList());
        return;
    }
    // The download runs before failures are switched on, so a good .dll exists to upload.
    runTask(page()->descargar(), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    {
        std::lock_guard<std::mutex> lock(modes::mutex);
        modes::failingIn = native;
    }
    MsgBox::answerNext(answer::Positive);
    runTask(page()->subir(uploadValue(page())), 60000);
    // The box ends with the system's text for EPERM, the errno set by fchmod.
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|2, Error al subir el archivo: the file cannot be made private: ") +
                                  QString::fromLocal8Bit(std::strerror(EPERM))});
    QCOMPARE(m_app->server().requests("/upBackup.php").size(), size_t(0));
    // Only the downloaded .dll remains; no .zip copy was kept.
    QCOMPARE(backupFiles(folder()), QStringList{QStringLiteral("bk-uno.dll")});
}

QTEST_MAIN(TstBackup)
#include "tst_backup.moc"
