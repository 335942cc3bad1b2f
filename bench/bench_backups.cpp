// The backups page and its download run.
//
//   bench_backups [rows] [rounds] [kb]   (defaults: 20000 rows, 3 rounds, 5120 KB)
//   bench_backups download <kb>          (one download run, in a process of its own)
//
// 1. An index "backups.db" of that many rows: the page's list of all routes
//    filled from the index and scrolled to its end, next to the floor, a
//    QListWidget of as many plain text items shown and scrolled the same way.
//    Prints the best time of each and the ratio (the target is 2 at most).
// 2. A download run over the routes of the demo server program started with
//    --routes 50 --backup-kb <kb> (its admin sees those and the demo's few
//    fixed ones; one route in five has no backup): each route's latest backup
//    is checked, streamed into the backup folder and indexed, with the page's
//    own steps. Each run is done by a child process of this program, so that
//    its peak memory (VmHWM) is the run's alone; it runs with <kb> and with
//    1024 KB, to show that memory does not follow the backups' size.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "core/util/resources.h"
#include "pages/menu/clsrutas.h"
#include "pages/staff/backupindex.h"
#include "pages/staff/pgbackup.h"
#include "platform/files.h"
#include "platform/views.h"
#include "ui/common/clsvari.h"
#include "ui/common/viewregistry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#ifndef VORN_STANDIN_EXE
#error "VORN_STANDIN_EXE must name the built vorn-standin program"
#endif

using namespace vorn;

namespace {

const QString kAdmin = QStringLiteral("admin@cobranzas.example.com");
const QString kAdminPass = QStringLiteral("demo1234");
const QString kCompany = QStringLiteral("VN1");
constexpr int kRoutes = 50;

void settle(QWidget *window)
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        window->repaint();
    }
}

template <typename T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// A line of the process's /proc status in KB (VmHWM, VmRSS); -1 when missing.
qint64 statusKb(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// ------------------------------------------------------------------ the list

// Writes the rows in one transaction (the page's own insert makes one per
// row, too slow for building a large index).
bool fillIndex(BackupIndex &db, int n)
{
    SqlStore::Transaction tx(db.store());
    for (int i = 0; i < n; ++i) {
        const QVariantList args = {
            QStringLiteral("Ruta %1").arg(i % 40, 2, 10, QLatin1Char('0')),
            kCompany,
            QStringLiteral("R%1").arg(i % 40),
            QStringLiteral("REG-%1").arg(i % 40),
            QStringLiteral("bk-%1").arg(i),
            QStringLiteral("2025-%1-%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0')),
            QStringLiteral("%1 KB").arg(1000 + i % 4000),
            QString::number(qint64(1000 + i % 4000) * 1024),
            QString::number(50 + i % 300),
            QStringLiteral("auto"),
            QString::number(i + 1),
            QStringLiteral("e30="),
        };
        if (!db.store().exec(QStringLiteral("insert into backup(nom_ruta, cod_vn, cod_ruta, cod_reg, code, fecha_reg, size, "
                                            "size2, count_clt, tp, cod_backup, allInfo) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                             args))
            return false;
    }
    return tx.commit();
}

qint64 floorRound(int n)
{
    QStringList texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts.append(QStringLiteral("Ruta %1 2025-01-01 Tamaño %2 KB").arg(i % 40).arg(1000 + i % 4000));
    QWidget window;
    window.resize(400, 700);
    auto *list = new QListWidget(&window);
    list->setGeometry(0, 0, 400, 700);
    window.show();
    settle(&window);
    QElapsedTimer t;
    t.start();
    list->addItems(texts);
    settle(&window);
    list->scrollToBottom();
    settle(&window);
    return t.nsecsElapsed();
}

qint64 pageRound(int n, int *built)
{
    pgbackup page;
    page.initialize();
    QWidget window;
    window.resize(400, 700);
    page.Page_Created(&window);
    window.show();
    settle(&window);
    if (!page.listbackup) {
        std::fprintf(stderr, "the page has no list\n");
        std::exit(2);
    }
    QElapsedTimer t;
    t.start();
    const bool listed = finish(page.ListFiles(true, QStringLiteral("0")));
    settle(&window);
    page.listbackup->scrollToBottom();
    settle(&window);
    const qint64 elapsed = t.nsecsElapsed();
    *built = 0;
    for (int i = 0; i < page.listbackup->size(); ++i)
        *built += page.listbackup->isBuilt(i) ? 1 : 0;
    if (!listed || page.listbackup->size() != n || !page.listbackup->isBuilt(n - 1)) {
        std::fprintf(stderr, "the list was not filled (%d of %d)\n", page.listbackup->size(), n);
        std::exit(2);
    }
    return elapsed;
}

void listBench(int n, int rounds)
{
    QTemporaryDir docs;
    qputenv("XDG_DATA_HOME", docs.path().toUtf8());
    // A logged-in user of the company whose rows the index holds.
    Map session;
    session.put(QStringLiteral("cod_vn"), kCompany);
    session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
    session.put(QStringLiteral("correo"), QStringLiteral("bench@example.com"));
    session.put(QStringLiteral("pass"), QStringLiteral("x"));
    session.put(QStringLiteral("rango"), 1);
    files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
    Shared s;
    clsvari vari;
    clsaccesos accesos;
    s.vari = &vari;
    s.accesos = &accesos;
    setShared(&s);
    accesos.initialize();
    {
        BackupIndex db;
        if (!db.open() || !fillIndex(db, n)) {
            std::fprintf(stderr, "the index could not be filled: %s\n", qPrintable(db.lastError()));
            std::exit(2);
        }
    }
    qint64 bestFloor = -1;
    qint64 bestPage = -1;
    int built = 0;
    for (int r = 0; r < rounds; ++r) {
        const qint64 f = floorRound(n);
        const qint64 p = pageRound(n, &built);
        bestFloor = bestFloor < 0 ? f : std::min(bestFloor, f);
        bestPage = bestPage < 0 ? p : std::min(bestPage, p);
    }
    std::printf("index rows %d, rounds %d\n", n, rounds);
    std::printf("floor (QListWidget, plain text)   %8.1f ms\n", bestFloor / 1e6);
    std::printf("backups list (index read + list)  %8.1f ms  (ratio %.2f, target <= 2)\n", bestPage / 1e6,
                double(bestPage) / double(bestFloor));
    std::printf("item views built                  %8d of %d\n", built, n);
    std::fflush(stdout);
    setShared(nullptr);
}

// ------------------------------------------------------------ the download

// One run over the demo server's routes; prints one line of figures.
int downloadRun(int kb)
{
    QTemporaryDir docs;
    qputenv("XDG_DATA_HOME", docs.path().toUtf8());
    QProcess server;
    server.setProgram(QStringLiteral(VORN_STANDIN_EXE));
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--routes"), QString::number(kRoutes),
                         QStringLiteral("--backup-kb"), QString::number(kb)});
    server.start();
    QString out;
    QString base;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QDeadlineTimer deadline(30000);
    while (base.isEmpty() && !deadline.hasExpired() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        out += QString::fromUtf8(server.readAllStandardOutput());
        const auto m = listening.match(out);
        if (m.hasMatch())
            base = m.captured(1);
    }
    if (base.isEmpty()) {
        std::fprintf(stderr, "vorn-standin did not start: %s\n", qPrintable(out));
        return 2;
    }
    // What the server prints from now on is not read: it goes nowhere.
    server.setStandardOutputFile(QProcess::nullDevice());

    Shared s;
    clsvari vari;
    clsaccesos accesos;
    clsapi_php api;
    clsrutas rutas;
    s.vari = &vari;
    s.accesos = &accesos;
    s.api_vorn = &api;
    s.rutas = &rutas;
    setShared(&s);
    accesos.initialize();
    api.serv.initialize();
    api.setservidor(base);
    api.initialize();
    rutas.initialize();
    int rc = 0;
    {
        if (finish(accesos.Acceder(kAdmin, kAdminPass)).get(QStringLiteral("err")).toInt() != 0 ||
            finish(rutas.dwRutas()).get(QStringLiteral("err")).toInt() != 0) {
            std::fprintf(stderr, "the demo login or its routes failed\n");
            server.kill();
            server.waitForFinished(5000);
            return 2;
        }
        pgbackup page;
        page.initialize();
        const QString correo = accesos.getcorreo();
        const QString pass = accesos.getpass();
        const QString cod_vn = accesos.getcod_vn();
        const QList<QVariantMap> rows = rutas.getrutas();
        int downloaded = 0, none = 0, failed = 0;
        qint64 bytes = 0;
        QElapsedTimer t;
        t.start();
        // The run's steps for each route, as the page takes them: the check,
        // the streamed download into the folder, the index row.
        for (const QVariantMap &row : rows) {
            QVariantMap entry;
            entry.insert(QStringLiteral("cod_ruta"), row.value(QStringLiteral("cod_ruta")).toString());
            entry.insert(QStringLiteral("nom_ruta"), row.value(QStringLiteral("nom")).toString());
            const Map info = base64::tomap(row.value(QStringLiteral("info")).toString(), false);
            entry.insert(QStringLiteral("cod_reg"), info.text(QStringLiteral("cod_reg")));
            entry.insert(QStringLiteral("correo"), info.text(QStringLiteral("correo")));
            const Map very = finish(page.veryBackup(entry, correo, pass));
            if (very.get(QStringLiteral("err")).toInt() != 0) {
                ++none;
                continue;
            }
            const Map record = very.map(QStringLiteral("dataResult"));
            const QString code = record.text(QStringLiteral("code"));
            if (!BackupIndex::isPlainName(code) || BackupIndex::existefile(code)) {
                ++failed;
                continue;
            }
            const Map down = finish(page.DescargarArchivo(record, entry));
            if (down.get(QStringLiteral("err")).toInt() != 0 || !page.GuardarArchivos(record, entry, cod_vn)) {
                ++failed;
                continue;
            }
            ++downloaded;
            bytes += QFileInfo(BackupIndex::filePath(code, QStringLiteral(".dll"))).size();
        }
        const qint64 elapsed = t.nsecsElapsed();
        const qint64 hwm = statusKb(QCoreApplication::applicationPid(), "VmHWM");
        const qint64 serverHwm = statusKb(server.processId(), "VmHWM");
        std::printf("download run %5d KB/backup: routes %d, downloaded %d (%.1f MB), without backup %d, failed %d, "
                    "%8.1f ms, peak memory (VmHWM) %.1f MB; vorn-standin's %.1f MB\n",
                    kb, int(rows.size()), downloaded, bytes / 1048576.0, none, failed, elapsed / 1e6, hwm / 1024.0,
                    serverHwm / 1024.0);
        std::fflush(stdout);
        if (downloaded == 0 || failed > 0 || bytes != qint64(downloaded) * kb * 1024)
            rc = 3;
    }
    setShared(nullptr);
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    return rc;
}

// Runs one download run in a child process and passes its lines on.
bool childRun(int kb)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("download"), QString::number(kb)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the download run of %d KB failed (%d)\n", kb, child.exitCode());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn-bench"));
    initResources();
    registerAllViews();
    if (argc > 2 && qstrcmp(argv[1], "download") == 0)
        return downloadRun(std::max(1, std::atoi(argv[2])));

    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int kb = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5120;
    listBench(n, rounds);
    bool ok = childRun(kb);
    ok = childRun(1024) && ok;
    return ok ? 0 : 1;
}
