// Downloads of a URL into a named file of a folder, against the stand-in.

#include "core/net/clsdescargaurl.h"
#include "platform/httptask.h"
#include "answers.h"
#include "standin.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::closedPort;
using vorn::test::readBytes;
using vorn::test::writeBytes;

namespace {

// Fills only status, body and content type; fields such as cutMidBody or delayMs keep their
// defaults unless a test sets them afterwards, as failedTransferLeavesNoFile does for the cut.
standin::Reply reply(int status, const std::string &body, const std::string &contentType = "text/html; charset=UTF-8")
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

// Copies with the explicit size so embedded NUL bytes survive; building from the bare pointer
// would stop at the first NUL that binaryBytes produces.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// Lists hidden and system entries too, and leaves out . and .., so any leftover file, hidden or
// not, breaks the comparisons; sorting by name fixes the expected order, e.g. dos.db before
// uno.db.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns 0 when stat fails, for example on a missing path; comparing inodes tells an untouched
// file from one replaced by a new file under the same name.
ino_t inodeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

// Bytes of every value, including CR, LF and NUL.
QByteArray binaryBytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // Or-ing in 1 keeps the state nonzero, since this shift-and-xor generator stays at zero
    // forever once its state is zero.
    quint32 x = seed | 1;
    // Each step runs the 13/17/5 shift-xor sequence and keeps the top byte, so one seed always
    // gives the same bytes and seeds 3 and 5 give different bodies.
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 24);
    }
    return out;
}

QString msjOf(const Map &r)
{
    return r.text(QStringLiteral("msj"));
}

// Goes through values::toInteger and then int so QCOMPARE can match it against plain 0 or 1.
int errOf(const Map &r)
{
    return int(values::toInteger(r.get(QStringLiteral("err"))));
}

} // namespace

// The page that asks for a download and wants to hear of its progress.
class ProgressListener : public QObject
{
    Q_OBJECT
public:
    // Each (received, total) pair, in the order the calls arrived.
    QList<QPair<qint64, qint64>> calls;
    QString watched;            // a path whose presence is noted at each call
    int seenBeforeEnd = 0;      // calls before the end that found it present
    // Q_INVOKABLE makes the method reachable by name through the meta-object system, which is how
    // the tests hand it over: as the event string passed to Descargar.
    Q_INVOKABLE void DescargaUrl_Progress(qint64 received, qint64 total)
    {
        calls.append({received, total});
        // Only calls with received below total count, so the final call, where the file may
        // already stand at the target, is not counted.
        if (!watched.isEmpty() && received < total && QFile::exists(watched))
            ++seenBeforeEnd;
    }
};

class TstDownload : public QObject
{
    Q_OBJECT

    standin::Server server;
    // Made anew in init and dropped in cleanup, so each test starts in an empty folder and
    // entries() sees only that test's files.
    std::unique_ptr<QTemporaryDir> dir;

    QString url(const QString &path) const { return QString::fromStdString(server.baseUrl()) + path; }
    QString target(const QString &name) const { return QDir(dir->path()).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // A short time-out keeps the failing cases quick; largeDownloadWithProgress raises it for
        // itself and restores it afterwards.
        HttpService::instance().setTransferTimeout(3000);
    }

    void init()
    {
        // The server lives for the whole test case, so its request log is cleared here for
        // requests() to show only the current test's traffic.
        server.clearRequests();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void cleanup() { dir.reset(); }

    // Every field is set first, so each comparison shows that initialize itself cleared it rather
    // than the constructor.
    void initializeClearsFields()
    {
        clsdescargaurl d;
        ProgressListener page;
        d.carpeta_de_descarga = QStringLiteral("x");
        d.archivo_descargado = QStringLiteral("y");
        d.mcallback = &page;
        d.event = QStringLiteral("e");
        d.initialize();
        QCOMPARE(d.carpeta_de_descarga, QString());
        QCOMPARE(d.archivo_descargado, QString());
        QCOMPARE(d.event, QString());
        QVERIFY(d.mcallback.isNull());
    }

    // The rows show that the folder is checked first: with both fields empty, only the folder
    // message is given.
    void preconditions_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("msj");
        const QString noFolder = QStringLiteral("Debes configurar una carpeta de descarga.");
        const QString noFile = QStringLiteral("Debes configurar el nombre del archivo descargado.");
        QTest::newRow("both empty") << QString() << QString() << noFolder;
        QTest::newRow("folder empty, file set") << QString() << QStringLiteral("a.bin") << noFolder;
        QTest::newRow("file empty") << QStringLiteral("/tmp") << QString() << noFile;
        // Only the length counts: a folder of blanks passes.
        QTest::newRow("folder of blanks, file empty") << QStringLiteral("   ") << QString() << noFile;
    }

    void preconditions()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, msj);
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = folder;
        d.archivo_descargado = file;
        ProgressListener page;
        const Map r = test::runTask(d.Descargar(&page, QStringLiteral("DescargaUrl_Progress"), url(QStringLiteral("/f"))));
        QCOMPARE(errOf(r), 1);
        QCOMPARE(msjOf(r), msj);
        // The caller and the event are kept all the same.
        QCOMPARE(d.mcallback.data(), &page);
        QCOMPARE(d.event, QStringLiteral("DescargaUrl_Progress"));
        // No request reaches the server, so the precondition checks run before any transfer
        // starts.
        QVERIFY(server.requests().empty());
    }

    void downloadsIntoTarget()
    {
        // 307207 bytes, a size that is not round, with every byte value, so a truncation or any
        // line-ending or NUL handling would show up in the comparison.
        const QByteArray body = binaryBytes(300 * 1024 + 7, 11);
        server.queue("/dwBackup.php", reply(200, str(body), "application/octet-stream"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("copia 1.db");
        // The address is used unchanged.
        const QString address = url(QStringLiteral("/dwBackup.php?cod=5&correo=ruta@x.com"));
        const Map r = test::runTask(d.Descargar(nullptr, QString(), address));
        QCOMPARE(msjOf(r), QString());
        QCOMPARE(errOf(r), 0);
        // On success the result has no msj key at all, not merely an empty one.
        QVERIFY(!r.contains(QStringLiteral("msj")));
        QCOMPARE(readBytes(target(QStringLiteral("copia 1.db"))), body);
        // Only the named file remains, so nothing temporary is left beside it.
        QCOMPARE(entries(dir->path()), QStringList{QStringLiteral("copia 1.db")});
        const auto reqs = server.requests("/dwBackup.php");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("GET"));
        QCOMPARE(QString::fromStdString(reqs[0].query), QStringLiteral("cod=5&correo=ruta@x.com"));
        // The fields keep their values after the call.
        QCOMPARE(d.carpeta_de_descarga, dir->path());
        QCOMPARE(d.archivo_descargado, QStringLiteral("copia 1.db"));
    }

    void emptyBodyGivesEmptyFile()
    {
        server.queue("/vacio", reply(200, ""));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("vacio.bin");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/vacio"))));
        QCOMPARE(errOf(r), 0);
        QVERIFY(QFile::exists(target(QStringLiteral("vacio.bin"))));
        // A zero-length body still creates the file rather than leaving the target absent.
        QCOMPARE(QFileInfo(target(QStringLiteral("vacio.bin"))).size(), 0);
    }

    void folderWithTrailingSlash()
    {
        server.queue("/f", reply(200, "contenido"));
        clsdescargaurl d;
        d.initialize();
        // The extra slash must still join to the same file inside the folder.
        d.carpeta_de_descarga = dir->path() + QLatin1Char('/');
        d.archivo_descargado = QStringLiteral("f.txt");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/f"))));
        QCOMPARE(errOf(r), 0);
        QCOMPARE(readBytes(target(QStringLiteral("f.txt"))), QByteArray("contenido"));
    }

    void existingTargetReplaced()
    {
        // 50000 bytes against the new 5, so writing in place without truncating would leave
        // trailing 'v' bytes after "nuevo".
        const QByteArray old = QByteArray(50000, 'v');   // longer than the new content
        writeBytes(target(QStringLiteral("b.db")), old);
        // A second name for the old file: it keeps the old content when the
        // new file is renamed over the target, not when the target is
        // rewritten in place.
        const QString link = QDir(dir->path()).filePath(QStringLiteral("enlace"));
        // A hard link; ::link returns 0 on success.
        QVERIFY(::link(QFile::encodeName(target(QStringLiteral("b.db"))).constData(), QFile::encodeName(link).constData()) == 0);
        server.queue("/b", reply(200, "nuevo"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("b.db");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/b"))));
        QCOMPARE(errOf(r), 0);
        QCOMPARE(readBytes(target(QStringLiteral("b.db"))), QByteArray("nuevo"));
        QCOMPARE(readBytes(link), old);
        // Both names remain: the target with the new content and the link with the old one, with
        // no temporary file beside them.
        QCOMPARE(entries(dir->path()), (QStringList{QStringLiteral("b.db"), QStringLiteral("enlace")}));
    }

    void twoDownloadsInARow()
    {
        server.queue("/uno", reply(200, "primero"));
        server.queue("/dos", reply(200, "segundo"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("uno.db");
        // The same object is reused with only the file name changed; the second download must
        // leave the first file as it was.
        QCOMPARE(errOf(test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/uno"))))), 0);
        d.archivo_descargado = QStringLiteral("dos.db");
        QCOMPARE(errOf(test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/dos"))))), 0);
        QCOMPARE(readBytes(target(QStringLiteral("uno.db"))), QByteArray("primero"));
        QCOMPARE(readBytes(target(QStringLiteral("dos.db"))), QByteArray("segundo"));
        QCOMPARE(entries(dir->path()), (QStringList{QStringLiteral("dos.db"), QStringLiteral("uno.db")}));
    }

    void failedTransferLeavesNoFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("existing");
        // With ": " at its end, only the beginning is checked, since a cut transfer's error text
        // is not fixed.
        QTest::addColumn<QString>("msj");   // exact, or a beginning when it ends with ": "
        const QString fallo1 = QStringLiteral("La clase DescargaUrl Fallo1: ");
        QTest::newRow("status 500") << 500 << QByteArray("error interno") << false << false
                                    << fallo1 + QStringLiteral("error interno");
        QTest::newRow("status 500 over existing") << 500 << QByteArray("error interno") << false << true
                                                  << fallo1 + QStringLiteral("error interno");
        QTest::newRow("status 404 no body") << 404 << QByteArray() << false << true
                                            << fallo1 + QStringLiteral("request completed with error");
        // 2 MiB is sent with the cut set, so the connection drops partway through the body instead
        // of before it starts.
        QTest::newRow("cut mid body") << 200 << binaryBytes(2 * 1024 * 1024, 3) << true << false << fallo1;
        QTest::newRow("cut mid body over existing") << 200 << binaryBytes(2 * 1024 * 1024, 5) << true << true << fallo1;
    }

    void failedTransferLeavesNoFile()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        QFETCH(bool, existing);
        QFETCH(QString, msj);
        const QString path = target(QStringLiteral("r.db"));
        const QByteArray old("copia anterior");
        ino_t oldInode = 0;
        if (existing) {
            // An older copy at the target, whose content and inode must both survive the failure.
            writeBytes(path, old);
            oldInode = inodeOf(path);
        }
        standin::Reply answer = reply(status, str(body));
        answer.cutMidBody = cut;
        server.queue("/r", answer);
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("r.db");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/r"))));
        QCOMPARE(errOf(r), 1);
        if (msj.endsWith(QLatin1String(": "))) {
            QVERIFY2(msjOf(r).startsWith(msj), qPrintable(msjOf(r)));
            // Something must follow the prefix, so the transfer's error text was appended.
            QVERIFY(msjOf(r).size() > msj.size());
        } else {
            QCOMPARE(msjOf(r), msj);
        }
        if (existing) {
            // Same bytes and same inode: the old file was neither rewritten nor replaced by
            // another file.
            QCOMPARE(readBytes(path), old);
            QCOMPARE(inodeOf(path), oldInode);
            QCOMPARE(entries(dir->path()), QStringList{QStringLiteral("r.db")});
        } else {
            QVERIFY(!QFile::exists(path));
            // With no older copy, a failed transfer leaves the folder empty, with no partial file.
            QCOMPARE(entries(dir->path()), QStringList());
        }
    }

    void failureBeforeFirstLook()
    {
        // Nothing listens: the transfer fails at once, before the first look
        // for its task id.
        const QString address = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort());
        // The error text the transfer itself gives for that address.
        HttpTask probe;
        probe.download(address);
        // waitDone yields false for a failed transfer; the probe supplies the exact error text
        // expected below.
        QVERIFY(!test::runTask(probe.waitDone(), 5000));
        const QString error = probe.errorMessage();
        QVERIFY(!error.isEmpty());

        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("x.db");
        QElapsedTimer t;
        t.start();
        const Map r = test::runTask(d.Descargar(nullptr, QString(), address), 5000);
        // The transfer time-out is 3000 ms, so a result under 2000 ms shows that the failure ended
        // Descargar at once instead of waiting out the time-out.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(errOf(r), 1);
        QCOMPARE(msjOf(r), QStringLiteral("La clase DescargaUrl Fallo1: ") + error);
        QCOMPARE(entries(dir->path()), QStringList());
    }

    void findTaskId()
    {
        clsdescargaurl d;
        d.initialize();
        // A running transfer is found under its own id.
        standin::Reply slow;
        slow.body = "tarde";
        // The 600 ms delay keeps the transfer running while FindTaskId looks it up.
        slow.delayMs = 600;
        server.queue("/lento", slow);
        HttpTask running(QString(), &d);
        running.download(url(QStringLiteral("/lento")));
        const int id = test::runTask(d.FindTaskId(&running), 5000);
        QVERIFY(id > 0);
        QCOMPARE(id, running.taskId());
        // The id is the key under which the service's table of running transfers holds this very
        // task.
        QVERIFY(HttpService::instance().runningTransfers()->value(id) == &running);
        QVERIFY(test::runTask(running.waitDone(), 5000));

        // A completed transfer is no longer in the table: -1.
        QElapsedTimer t;
        t.start();
        QCOMPARE(test::runTask(d.FindTaskId(&running), 5000), -1);
        // A finished task yields -1 promptly instead of waiting on anything.
        QVERIFY(t.elapsed() < 2000);

        // One that fails: found under its own id while the refusal is on its
        // way (how soon it comes depends on the machine), -1 once it ended.
        HttpTask failing(QString(), &d);
        failing.download(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
        const int seen = test::runTask(d.FindTaskId(&failing), 5000);
        // Either result is accepted because the refusal may arrive before or after the lookup.
        QVERIFY2(seen == -1 || seen == failing.taskId(), qPrintable(QString::number(seen)));
        QVERIFY(!test::runTask(failing.waitDone(), 5000));
        t.restart();
        QCOMPARE(test::runTask(d.FindTaskId(&failing), 5000), -1);
        QVERIFY(t.elapsed() < 2000);
    }

    void missingFolder()
    {
        server.queue("/m", reply(200, "datos"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = QDir(dir->path()).filePath(QStringLiteral("no/existe"));
        d.archivo_descargado = QStringLiteral("m.db");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/m"))));
        QCOMPARE(errOf(r), 1);
        const QString prefix = QStringLiteral("La clase DescargaUrl Fallo2: ");
        QVERIFY2(msjOf(r).startsWith(prefix), qPrintable(msjOf(r)));
        QVERIFY(msjOf(r).size() > prefix.size());
        // The request is still sent: the folder is only found missing when the file is written,
        // which gives the Fallo2 text rather than Fallo1.
        QCOMPARE(server.requests("/m").size(), size_t(1));
        // The missing folder is not created along the way.
        QVERIFY(!QFileInfo::exists(d.carpeta_de_descarga));
        QCOMPARE(entries(dir->path()), QStringList());
    }

    void targetIsAFolder()
    {
        // The name is taken by a folder: the file cannot be written.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("ocupado")));
        server.queue("/o", reply(200, "datos"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("ocupado");
        const Map r = test::runTask(d.Descargar(nullptr, QString(), url(QStringLiteral("/o"))));
        QCOMPARE(errOf(r), 1);
        QVERIFY2(msjOf(r).startsWith(QStringLiteral("La clase DescargaUrl Fallo2: ")), qPrintable(msjOf(r)));
        // The folder standing in the way is left as it was, and no other entry appears.
        QVERIFY(QFileInfo(target(QStringLiteral("ocupado"))).isDir());
        QCOMPARE(entries(dir->path()), QStringList{QStringLiteral("ocupado")});
    }

    void largeDownloadWithProgress()
    {
        // 20 MB on a loaded machine can stall for longer than the short
        // time-out the other cases use: this one gets the normal 30 s.
        const int shortTimeout = HttpService::instance().transferTimeout();
        HttpService::instance().setTransferTimeout(30000);
        // The guard restores the short time-out even when a failing QVERIFY returns early.
        const auto restore = qScopeGuard([shortTimeout] { HttpService::instance().setTransferTimeout(shortTimeout); });
        const QByteArray body = binaryBytes(20 * 1024 * 1024, 77);
        server.queue("/grande", reply(200, str(body), "application/octet-stream"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("grande.db");
        ProgressListener page;
        page.watched = target(QStringLiteral("grande.db"));
        const Map r = test::runTask(d.Descargar(&page, QStringLiteral("DescargaUrl_Progress"), url(QStringLiteral("/grande"))),
                                    180000);
        QCOMPARE(msjOf(r), QString());
        QCOMPARE(errOf(r), 0);
        const QByteArray written = readBytes(target(QStringLiteral("grande.db")));
        QCOMPARE(written.size(), body.size());
        // The contents are compared through SHA-256 after the sizes, so a mismatch prints two
        // short digests instead of the whole 20 MiB.
        QCOMPARE(QCryptographicHash::hash(written, QCryptographicHash::Sha256),
                 QCryptographicHash::hash(body, QCryptographicHash::Sha256));
        QCOMPARE(entries(dir->path()), QStringList{QStringLiteral("grande.db")});

        // The page hears of the progress, in order, up to the whole size.
        QVERIFY(test::waitUntil([&] { return !page.calls.isEmpty() && page.calls.last().first == body.size(); }, 5000));
        qint64 last = -1;
        // received never goes down and never exceeds the body size; total is either the full size
        // or -1.
        for (const auto &[received, total] : std::as_const(page.calls)) {
            QVERIFY(received >= last);
            QVERIFY(received <= body.size());
            QVERIFY(total == body.size() || total == -1);
            last = received;
        }
        QCOMPARE(page.calls.last().second, qint64(body.size()));
        // More than one call shows that progress was reported during the transfer, not only at its
        // end.
        QVERIFY(page.calls.size() > 1);
        // Nothing stood at the target while the transfer ran.
        QCOMPARE(page.seenBeforeEnd, 0);
    }

    void callbackWithoutTheMethod()
    {
        // A caller without a method of the event's name: the download goes on.
        server.queue("/s", reply(200, "ok"));
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("s.db");
        QObject plain;
        // The event name matches no method of the caller, yet the download completes and the
        // fields keep the caller and that name.
        const Map r = test::runTask(d.Descargar(&plain, QStringLiteral("NoExiste"), url(QStringLiteral("/s"))));
        QCOMPARE(errOf(r), 0);
        QCOMPARE(readBytes(target(QStringLiteral("s.db"))), QByteArray("ok"));
        QCOMPARE(d.mcallback.data(), &plain);
        QCOMPARE(d.event, QStringLiteral("NoExiste"));
    }

    void callerGoneMidTransfer()
    {
        // The page that asked goes away while the transfer runs.
        standin::Reply slow;
        slow.body = "tarde";
        // The 300 ms delay keeps the transfer running while the caller is deleted.
        slow.delayMs = 300;
        server.queue("/g", slow);
        clsdescargaurl d;
        d.initialize();
        d.carpeta_de_descarga = dir->path();
        d.archivo_descargado = QStringLiteral("g.db");
        auto *page = new ProgressListener;
        auto task = d.Descargar(page, QStringLiteral("DescargaUrl_Progress"), url(QStringLiteral("/g")));
        // Deleted after Descargar returned but before its task is run.
        delete page;
        const Map r = test::runTask(std::move(task));
        QCOMPARE(errOf(r), 0);
        QCOMPARE(readBytes(target(QStringLiteral("g.db"))), QByteArray("tarde"));
        // mcallback is null once the caller is gone, while the file is still written in full.
        QVERIFY(d.mcallback.isNull());
    }
};

// Runs with a QCoreApplication only, with no GUI.
QTEST_GUILESS_MAIN(TstDownload)
#include "tst_download.moc"
