// General summary benchmark: all routes (50) x 31 days x 30 columns, every
// cell a button carrying its row, asked of the stand-in server over loopback
// with 50 ms of latency per answer, built by the summary page's own code and
// shown in the web view:
//
//   requests    from the first request until the last route's rows are
//               built (the page asks route by route, as it does on screen);
//   build       the part of it spent building rows and cells, and the page
//               text of the grid builder;
//   first rows  from the load until a frame holding the first body rows has
//               been painted;
//   complete    from the load until it has ended, the grid script is done,
//               every row is in the document and one more frame is painted;
//   peak        the highest memory of the process and its engine processes.
//
// The load is measured, each in a process of its own, for the page as the
// summary shows it ("new"), for the same page text as a static file opened
// by its address ("file"), and for the same rows in the old page design
// (bench/gridpage_reference.h, "reference").
//
// Usage: bench_summary [repeats]                  (medians of the loads)
//        bench_summary --one <design> <rows.json> (one load; used by the above)
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "benchkit.h"
#include "gridpage_reference.h"

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/reports/pgrsmios.h"
#include "platform/files.h"
#include "platform/webview.h"
#include "standin.h"
#include "ui/common/clsvari.h"
#include "ui/common/viewregistry.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace vorn;
using namespace benchkit;

namespace {

constexpr int kRoutes = 50, kDays = 31, kColumns = 30, kLatencyMs = 50;


// ------------------------------------------------------------ the server

std::string compactJson(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson(QJsonDocument::Compact).toStdString();
}

QJsonArray columns()
{
    static const char *special[] = {"fecha_reg", "gastos", "retiros", "depositos", "descua", "issuper"};
    QJsonArray cols;
    for (int c = 0; c < kColumns; ++c) {
        const QString campo = c < 6 ? QString::fromLatin1(special[c]) : QStringLiteral("campo%1").arg(c);
        cols.append(QJsonObject{{"nom", c == 0 ? QStringLiteral("Fecha") : QStringLiteral("Columna %1").arg(c)},
                                {"campo", campo},
                                {"cod_col", QStringLiteral("col%1").arg(c + 1)}});
    }
    return cols;
}

QJsonArray rowsOf(int route)
{
    const QJsonArray cols = columns();
    QJsonArray rows;
    for (int d = 0; d < kDays; ++d) {
        QJsonObject row{{"cod_ruta", QStringLiteral("R%1").arg(route)},
                        {"cod_repor", QStringLiteral("R%1-%2").arg(route).arg(d)}};
        for (int c = 0; c < kColumns; ++c) {
            const QString campo = cols.at(c).toObject().value(QStringLiteral("campo")).toString();
            if (c == 0)
                row.insert(campo, QStringLiteral("2024-03-%1").arg(d + 1, 2, 10, QLatin1Char('0')));
            else if (c == 5)
                row.insert(campo, d % 10 == 0 ? 1 : 0);
            else if (c == 4)
                row.insert(campo, (d % 3 - 1) * 1500);
            else
                row.insert(campo, (route * 31 + d) % 7 == 0 && c < 4 ? 0 : 1000 * c + d * 17 + route);
        }
        rows.append(row);
    }
    return rows;
}

standin::Reply answerOf(const standin::Request &req)
{
    standin::Reply r;
    r.delayMs = kLatencyMs;
    const std::string lead = "data_json=";
    const auto at = req.body.find(lead);
    const QJsonObject rq =
        QJsonDocument::fromJson(QByteArray::fromStdString(at == std::string::npos ? std::string() : req.body.substr(at + lead.size())))
            .object();
    const QString fn = rq.value(QStringLiteral("function")).toString();
    if (fn == QLatin1String("ColumnasUser")) {
        r.body = standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(columns()))));
    } else if (fn == QLatin1String("getReportes")) {
        const QString code = rq.value(QStringLiteral("parametros")).toObject().value(QStringLiteral("cod_ruta")).toString();
        r.body = standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(rowsOf(code.mid(1).toInt())))));
    } else {
        r.body = standin::apiAnswer(0, "no");
    }
    return r;
}

// ------------------------------------------------------------ one load

int runOne(const QString &design, const QString &rowsFile)
{
    QFile f(rowsFile);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    clstablarepor t;
    t.initialize();
    t.setalto(600);
    t.setheader(saved.value(QStringLiteral("names")).toArray().toVariantList());
    t.filas = saved.value(QStringLiteral("filas")).toString();
    const int expectedRows = saved.value(QStringLiteral("rows")).toInt();
    QString html = design == QLatin1String("reference") ? gridref::page(t) : t.gethtmlbody();
    t.filas = QString();
    QTemporaryDir dir;
    QString staticFile;
    if (design == QLatin1String("file")) {
        staticFile = dir.filePath(QStringLiteral("resumen.html"));
        QFile out(staticFile);
        if (!out.open(QIODevice::WriteOnly))
            return 2;
        out.write(html.toUtf8());
        out.close();
        QFile::setPermissions(staticFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    WebView view;
    view.resize(1000, 700);
    view.show();
    view.setOverrideUrl([](const QString &) { return true; });
    QWebEnginePage *page = view.engineView()->page();
    int finished = 0;
    QObject::connect(&view, &WebView::pageFinished, [&] { ++finished; });
    view.loadHtml(QStringLiteral("<html><body>warm</body></html>"));
    if (!waitFor([&] { return finished == 1; }, 60000))
        return 1;
    installFirstRowsProbe(page, QStringLiteral("#gvMain tbody tr"));

    resetPeak();
    const double startEpoch = double(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer clock;
    clock.start();
    if (staticFile.isEmpty())
        view.loadHtml(html);
    else
        view.loadUrl(QUrl::fromLocalFile(staticFile).toString());
    html = QString();
    const bool loaded = waitFor([&] { return finished == 2; }, 600000);
    const bool ready =
        loaded && waitFor([&] { return evalSync(page, QStringLiteral("window.gridViewScrollReady === true")).toBool(); }, 600000);
    if (!ready) {
        std::fprintf(stderr, "the grid did not show\n");
        return 1;
    }
    waitForPaint(page, 60000);
    const double completeMs = double(clock.nsecsElapsed()) / 1e6;
    sample();
    const int rowCount = evalSync(page, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr').length")).toInt();
    const double firstAt = evalSync(page, QStringLiteral("window.__firstRowsAt || 0")).toDouble();
    if (rowCount != expectedRows) {
        std::fprintf(stderr, "%d rows in the page, %d expected\n", rowCount, expectedRows);
        return 1;
    }
    std::printf("RESULT %.1f %.1f %lld %lld\n", firstAt > 0 ? firstAt - startEpoch : -1.0, completeMs, g_peak.rssKb,
                g_peak.pssKb);
    return 0;
}

struct Result {
    double firstRows = 0, complete = 0, rssMb = 0, pssMb = 0;
};

bool runChild(const QString &design, const QString &rowsFile, Result &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), design, rowsFile});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() < 4)
            return false;
        out = {f[0].toDouble(), f[1].toDouble(), f[2].toDouble() / 1024.0, f[3].toDouble() / 1024.0};
        return true;
    }
    return false;
}

// ------------------------------------------------------------ the search

struct Search {
    double requestsMs = 0, rowsBuildMs = 0, pageBuildMs = 0, pageMb = 0;
    int rows = 0;
};

bool runSearch(const QString &rowsFile, Search &out)
{
    QTemporaryDir docs;
    qputenv("XDG_DATA_HOME", docs.path().toUtf8());
    standin::Server server;
    server.on("/api.php", answerOf);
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
    Map session;
    session.put(QStringLiteral("cod_vn"), QStringLiteral("VN1"));
    session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
    session.put(QStringLiteral("correo"), QStringLiteral("bench@example.com"));
    session.put(QStringLiteral("pass"), QStringLiteral("x"));
    session.put(QStringLiteral("rango"), 1);
    files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
    accesos.initialize();
    api.serv.initialize();
    api.setservidor(QString::fromStdString(server.baseUrl()));
    api.initialize();
    rutas.initialize();
    for (int r = 0; r < kRoutes; ++r)
        rutas.db.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, 'U1', ?)"),
                      {QStringLiteral("Ruta %1").arg(r, 2, 10, QLatin1Char('0')), QStringLiteral("R%1").arg(r), kRoutes - r});

    bool ok = true;
    {
        pgrsmios page;
        page.initialize();
        page.report.initialize();
        page.tablarepor.initialize();
        QElapsedTimer clock;
        clock.start();
        const pgrsmios::Block all = QCoro::waitFor(page.todasLasRutas(QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31")));
        out.requestsMs = double(clock.nsecsElapsed()) / 1e6;
        out.rowsBuildMs = double(all.buildNs) / 1e6;
        if (all.err) {
            std::fprintf(stderr, "the search failed: %s\n", qPrintable(all.msj));
            ok = false;
        } else {
            page.tablarepor.setalto(600);
            page.tablarepor.filas = all.filas;
            clock.restart();
            const QString html = page.tablarepor.gethtmlbody();
            out.pageBuildMs = double(clock.nsecsElapsed()) / 1e6;
            out.pageMb = html.toUtf8().size() / (1024.0 * 1024.0);
            out.rows = int(all.countFilas) + kRoutes * 2 + 2;
            QJsonObject saved{{"names", QJsonArray::fromVariantList(page.tablarepor.getheader())},
                              {"filas", all.filas},
                              {"rows", out.rows}};
            QFile f(rowsFile);
            ok = f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(saved).toJson(QJsonDocument::Compact)) > 0;
        }
    }
    rutas.db.close();
    setShared(nullptr);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        return runOne(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    registerAllViews();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    const QString rowsFile = work.filePath(QStringLiteral("rows.json"));
    Search search;
    if (!runSearch(rowsFile, search))
        return 1;
    std::printf("general summary, all routes: %d routes x %d days x %d columns, %d grid rows, %d ms latency per answer\n\n",
                kRoutes, kDays, kColumns, search.rows, kLatencyMs);
    std::printf("requests (%d answers, rows built as they come) %.0f ms, of which building rows %.0f ms\n", kRoutes * 2,
                search.requestsMs, search.rowsBuildMs);
    std::printf("page text %.0f ms, page size %.2f MB\n\n", search.pageBuildMs, search.pageMb);
    std::printf("load, median of %d runs each (times from the load; memory of the process and its engine processes)\n",
                repeats);
    std::printf("%-10s %14s %12s %13s %13s\n", "page", "first rows ms", "complete ms", "peak PSS MB", "peak RSS MB");
    std::fflush(stdout);
    const QStringList designs{QStringLiteral("new"), QStringLiteral("file"), QStringLiteral("reference")};
    std::map<QString, Result> med;
    bool allOk = true;
    for (const QString &design : designs) {
        std::vector<double> first, complete, rss, pss;
        for (int r = 0; r < repeats; ++r) {
            Result res;
            if (!runChild(design, rowsFile, res)) {
                std::fprintf(stderr, "%s: the run failed\n", qPrintable(design));
                allOk = false;
                continue;
            }
            first.push_back(res.firstRows);
            complete.push_back(res.complete);
            rss.push_back(res.rssMb);
            pss.push_back(res.pssMb);
        }
        med[design] = {median(first), median(complete), median(rss), median(pss)};
        std::printf("%-10s %14.0f %12.0f %13.0f %13.0f\n", qPrintable(design), med[design].firstRows, med[design].complete,
                    med[design].pssMb, med[design].rssMb);
        std::fflush(stdout);
    }
    if (med[QStringLiteral("reference")].complete > 0)
        std::printf("\nnew/reference complete %.3f (target <= 0.3); new/file complete %.2f\n",
                    med[QStringLiteral("new")].complete / med[QStringLiteral("reference")].complete,
                    med[QStringLiteral("file")].complete > 0
                        ? med[QStringLiteral("new")].complete / med[QStringLiteral("file")].complete
                        : 0.0);
    return allOk ? 0 : 1;
}
