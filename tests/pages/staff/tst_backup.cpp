// The backups page in the running application (offscreen, the stand-in server
// on loopback, the real backup folder and index in a temporary documents
// folder): the download run, the index, the list, deletion and the upload.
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

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;
using namespace stafftest;

namespace {
const Route kUno{QStringLiteral("Uno"), QStringLiteral("R1"), QStringLiteral("ruta+1@example.com"), QStringLiteral("REG-1")};
const Route kDos{QStringLiteral("Dos"), QStringLiteral("R2"), QStringLiteral("dos@example.com"), QStringLiteral("REG-2")};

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

QByteArray bytesOf(const std::string &code)
{
    QByteArray b;
    for (int i = 0; i < 2048; ++i)
        b.append(char((i * 7 + int(code.size())) & 0xFF));
    return b;
}
} // namespace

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

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StaffApi> m_api;
    QMutex m_mutex;
    QHash<QString, std::string> m_backups; // cod_reg -> dataResult text
    QSet<std::string> m_cut;                 // codes whose download is cut
    // While set, every download waits at the server for a release of the gate.
    std::atomic<bool> m_gated{false};
    QSemaphore m_gate;

    pgbackup *page() const { return m_app->main()->backup; }
    void openPage();
    void setBackup(const QString &cod_reg, const std::string &dataResult)
    {
        QMutexLocker lock(&m_mutex);
        m_backups.insert(cod_reg, dataResult);
    }
    QString folder() const { return BackupIndex::carpetabackup(); }
    // Downloads "bk-uno", lists every route's copies and returns the one
    // item's button of that name, its views built.
    QPushButton *listedItemButton(const char *name);
    int downloads() const { return int(m_app->server().requests("/dwBackup.php").size()); }
    qint64 rowsOf(const QString &code) { return page()->db.countCode(code); }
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

void TstBackup::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstBackup::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_backups.clear();
    m_cut.clear();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StaffApi>();
    m_api->handler = [this](const QString &cls, const QString &fn, const QJsonObject &p,
                            const standin::Request &) -> standin::Reply {
        if (cls == QLatin1String("usuarios") && fn == QLatin1String("veryBackup")) {
            QMutexLocker lock(&m_mutex);
            const QString reg = p.value(QStringLiteral("cod_reg")).toString();
            if (!m_backups.contains(reg))
                return refused("Ruta desconocida.");
            return entrytest::reply(standin::apiAnswer(1, "", standin::jsonString(m_backups.value(reg))));
        }
        return refused("función desconocida");
    };
    m_api->install(m_app->server());
    m_gated = false;
    m_gate.acquire(m_gate.available());
    m_app->server().on("/dwBackup.php", [this](const standin::Request &req) {
        if (m_gated)
            m_gate.acquire();
        const std::string code = req.get.count("code") ? req.get.at("code") : std::string();
        standin::Reply r = entrytest::reply(bytesOf(code).toStdString());
        QMutexLocker lock(&m_mutex);
        r.cutMidBody = m_cut.contains(code);
        return r;
    });
    m_app->server().on("/upBackup.php", [](const standin::Request &) {
        return entrytest::reply(standin::apiAnswer(1, "recibido"));
    });
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    QVERIFY(storeRoutes(m_app->main()->rutas, Account().cod_user, {kUno, kDos}));
}

void TstBackup::cleanup()
{
    // A download still held at the server goes on, so that the server can stop.
    m_gated = false;
    m_gate.release(16);
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstBackup::openPage()
{
    QVERIFY(runTask(m_app->main()->startBackup()));
    m_app->pm()->ShowPage(QStringLiteral("Backup"));
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("backup") && page()->cbmrutas && page()->cbmrutas->cb &&
               page()->cbmrutas->cb->count() == 4 && page()->btn1 && page()->btn1->isReady();
    }));
}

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

void TstBackup::hostileCodesWriteNothingOutsideTheFolder()
{
    QFETCH(QString, code);
    setBackup(kUno.cod_reg, standin::b64(recordJson(code)));
    setBackup(kDos.cod_reg, standin::b64(recordJson(QStringLiteral("bueno-2"))));
    openPage();
    LogCapture log;
    runTask(page()->descargar(), 60000);
    // Only the good route's backup was asked for and stored.
    QCOMPARE(downloads(), 1);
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
    const auto rows = page()->db.rowsOfCompany(Account().cod_vn);
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first();
    QCOMPARE(row.value(QStringLiteral("nom_ruta")).toString(), kUno.nom);
    QCOMPARE(row.value(QStringLiteral("cod_ruta")).toString(), kUno.cod_ruta);
    QCOMPARE(row.value(QStringLiteral("cod_reg")).toString(), kUno.cod_reg);
    QCOMPARE(row.value(QStringLiteral("cod_vn")).toString(), Account().cod_vn);
    QCOMPARE(row.value(QStringLiteral("fecha_reg")).toString(), QStringLiteral("2025-03-04"));
    QCOMPARE(row.value(QStringLiteral("cod_backup")).toLongLong(), 99);
    QCOMPARE(row.value(QStringLiteral("count_clt")).toLongLong(), 12);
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
    writeBytes(folder() + QStringLiteral("/bk-uno.dll"), QByteArray("ya estaba"));
    runTask(page()->descargar(), 60000);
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
    QVERIFY(downloads() >= 1);
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/bk-cortado.dll")));
    QCOMPARE(rowsOf(QStringLiteral("bk-cortado")), qint64(0));
}

void TstBackup::noRoutesOpensAndClosesWithoutRequest()
{
    QVERIFY(storeRoutes(m_app->main()->rutas, Account().cod_user, {}));
    QVERIFY(runTask(m_app->main()->startBackup()));
    m_app->pm()->ShowPage(QStringLiteral("Backup"));
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("backup") && page()->cbmrutas && page()->cbmrutas->cb &&
               page()->cbmrutas->cb->count() == 1 && page()->btn1 && page()->btn1->isReady();
    }));
    QCOMPARE(page()->cbmrutas->cb->items(), QStringList{QString()});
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
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        value.insert(it.key(), values::toText(it.value()));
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
    value.insert(QStringLiteral("code"), QStringLiteral("no-esta"));
    value.insert(QStringLiteral("cod_ruta"), QStringLiteral("R-ninguna"));
    value.insert(QStringLiteral("allInfo"), QString());
    MsgBox::answerNext(answer::Positive);
    runTask(page()->subir(value), 60000);
    QCOMPARE(boxes().size(), 1);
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
    QVERIFY(page()->db.insertOnce(mine));
    QVERIFY(page()->db.insertOnce(other));
    QVERIFY(page()->db.insertOnce(other)); // one row per code
    QCOMPARE(page()->db.countCode(QStringLiteral("o1")), qint64(1));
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
    MsgBox::answerNext(answer::Negative);
    runTask(page()->borrar(value), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    QVERIFY(QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    MsgBox::answerNext(answer::Positive);
    runTask(page()->borrar(value), 60000);
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(0));
    QVERIFY(!QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Confirmar"));
    QCOMPARE(MsgBox::history().at(0).buttons, (QStringList{QStringLiteral("Si Eliminar"), QStringLiteral("No")}));
}

QPushButton *TstBackup::listedItemButton(const char *name)
{
    setBackup(kUno.cod_reg, standin::b64(recordJson(QStringLiteral("bk-uno"))));
    setBackup(kDos.cod_reg, "W10=");
    openPage();
    runTask(page()->descargar(), 60000);
    if (rowsOf(QStringLiteral("bk-uno")) != 1)
        return nullptr;
    page()->cbmrutas->cb->pickByUser(3); // "Todas"
    if (!waitUntil([&] { return page()->listbackup->count() == 1 && !m_app->main()->progressbar.isShowing(); }, 60000))
        return nullptr;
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
    MsgBox::answerNext(answer::Positive); // the emptied list's alert
    del->click();
    del->click();
    QVERIFY(waitUntil(
        [&] {
            return rowsOf(QStringLiteral("bk-uno")) == 0 && page()->listbackup->count() == 0 &&
                   !MsgBox::history().isEmpty() && MsgBox::openBoxes().isEmpty();
        },
        60000));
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
    m_gated = true;
    page()->descargar();
    // The first route's download is held at the server.
    QVERIFY(waitUntil([&] { return downloads() == 1; }, 60000));
    QVERIFY(page()->downloading());
    QVERIFY(!page()->sombra->isHidden());

    QVERIFY(logoutThroughMenu(*m_app));
    // The next user does not find the last one's run on the page.
    QVERIFY(page()->sombra->isHidden());
    QCOMPARE(page()->listbackup->count(), 0);

    m_gate.release();
    QVERIFY(waitUntil([&] { return !page()->downloading(); }, 60000));
    // The run ended the route it was on, indexed under its own company, and
    // started no other.
    QCOMPARE(rowsOf(QStringLiteral("bk-uno")), qint64(1));
    QCOMPARE(page()->db.rowsOfCompany(Account().cod_vn).size(), 1);
    QVERIFY(QFile::exists(folder() + QStringLiteral("/bk-uno.dll")));
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("veryBackup")), 1);
    QCOMPARE(downloads(), 1);
    QVERIFY(page()->sombra->isHidden());
}

QTEST_MAIN(TstBackup)
#include "tst_backup.moc"
