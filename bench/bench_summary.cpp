// General summary benchmark: all routes (50) x 31 days x 30 columns, every
// cell a button, asked of the stand-in server over loopback
// with 50 ms of latency per answer, built by the summary page's own code and
// shown in the web view:
//
//   requests    from the first request until the last route's rows are
//               built (the page asks route by route, as it does on screen);
//   rows        the part of it spent building rows and cells;
//   page text   the grid builder's page text from those rows;
//   first rows  from the load until a frame holding the first body rows has
//               been painted;
//   complete    from the load until it has ended, the grid script is done,
//               every row is in the document and one more frame is painted;
//   text+load   page text + complete: what the user waits for after the
//               requests;
//   peak        the highest memory (PSS: shared pages counted once; RSS
//               beside it) of the process and its engine processes.
//
// The page text and the load are measured, each in a process of its own,
// for the page as the summary shows it ("new"), for the same page text as a
// static file opened by its address ("file"), and for the same rows in the
// old page design (bench/gridpage_reference.h, "reference"), where every
// cell's button carries its payload (the Base64 of its whole row and more;
// the summary's cells carry none, a tap names its row and cell). A run measures
// times or memory (see benchkit.h); the designs, the two kinds of run and
// the searches are interleaved, every figure given as best / median.
//
// Usage: bench_summary [repeats]                  (3 repeats)
//        bench_summary --one <design> <rows.json> <times|memory>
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

int runOne(const QString &design, const QString &rowsFile, Measure measure)
{
    measureOnly(measure);
    QFile f(rowsFile);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    clstablarepor t;
    t.initialize();
    t.setalto(600);
    t.setheader(saved.value(QStringLiteral("names")).toArray().toVariantList());
    const bool reference = design == QLatin1String("reference");
    t.filas = saved.value(reference ? QStringLiteral("oldFilas") : QStringLiteral("filas")).toString();
    if (!reference)
        t.setcellreferences(1);
    const int expectedRows = saved.value(QStringLiteral("rows")).toInt();
    QElapsedTimer textClock;
    textClock.start();
    QString html = reference ? gridref::page(t) : t.gethtmlbody();
    const double textMs = double(textClock.nsecsElapsed()) / 1e6;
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
    if (measure == Measure::Times)
        std::printf("RESULT text %.1f first %.1f complete %.1f textload %.1f\n", textMs,
                    firstAt > 0 ? firstAt - startEpoch : -1.0, completeMs, textMs + completeMs);
    else
        std::printf("RESULT pss %.1f rss %.1f\n", g_peak.pssKb / 1024.0, g_peak.rssKb / 1024.0);
    return 0;
}

bool runChild(const QString &design, const QString &rowsFile, Measure measure, Figures &into)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--one"), design, rowsFile, QString::fromLatin1(measureName(measure))});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return false;
    const std::map<QString, double> r = resultsOf(child.readAllStandardOutput());
    for (const auto &[name, value] : r)
        into.add(name, value);
    return !r.empty();
}

// ------------------------------------------------------------ the search

struct Search {
    double requestsMs = 0, rowsBuildMs = 0, pageBuildMs = 0, pageMb = 0, oldPageMb = 0;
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
            page.tablarepor.setcellreferences(1);
            clock.restart();
            const QString html = page.tablarepor.gethtmlbody();
            out.pageBuildMs = double(clock.nsecsElapsed()) / 1e6;
            out.pageMb = html.toUtf8().size() / (1024.0 * 1024.0);
            out.rows = int(all.countFilas) + kRoutes * 2 + 2;
            // The old design's rows: every cell a button with its payload.
            QString oldFilas;
            for (const pgrsmios::GridRow &row : all.rows) {
                oldFilas += QStringLiteral("<tr class=\"GridViewScrollItem\">");
                for (qsizetype c = 0; c < row.campos.size(); ++c)
                    oldFilas += page.tablarepor.creacelda(row.campos.at(c), pgrsmios::cellOf(row, c));
                oldFilas += QStringLiteral("</tr>");
            }
            page.tablarepor.filas = oldFilas;
            out.oldPageMb = gridref::page(page.tablarepor).toUtf8().size() / (1024.0 * 1024.0);
            QJsonObject saved{{"names", QJsonArray::fromVariantList(page.tablarepor.getheader())},
                              {"filas", all.filas},
                              {"oldFilas", oldFilas},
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
    if (argc >= 5 && qstrcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        return runOne(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]),
                      measureOf(QString::fromLatin1(argv[4])));
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    registerAllViews();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // The machine's load around the runs (the figures are only as steady
    // as the machine).
    const QString loadBefore = loadAverages();
    QTemporaryDir work;
    const QString rowsFile = work.filePath(QStringLiteral("rows.json"));
    const QStringList designs{QStringLiteral("new"), QStringLiteral("reference"), QStringLiteral("file")};
    std::map<QString, Figures> figures;
    Figures searches;
    Search search;
    bool allOk = true;
    for (int r = 0; r < repeats; ++r) {
        // The search (in this process, before the loads' processes start),
        // then every design's times and memory runs.
        if (!runSearch(rowsFile, search))
            return 1;
        searches.add(QStringLiteral("requests"), search.requestsMs);
        searches.add(QStringLiteral("rows"), search.rowsBuildMs);
        for (const QString &design : designs) {
            for (const Measure m : {Measure::Times, Measure::Memory}) {
                if (!runChild(design, rowsFile, m, figures[design])) {
                    std::fprintf(stderr, "%s %s: the run failed\n", qPrintable(design), measureName(m));
                    allOk = false;
                }
            }
        }
    }
    auto both = [](const Figures &f, const char *name) { return bestMedian(f, name); };
    std::printf("general summary, all routes: %d routes x %d days x %d columns, %d grid rows, page %.2f MB (the old "
                "design's %.2f MB), %d ms latency per answer;\nbest / median of %d runs each, designs, times and memory "
                "runs interleaved\n\n",
                kRoutes, kDays, kColumns, search.rows, search.pageMb, search.oldPageMb, kLatencyMs, repeats);
    std::printf("requests (%d answers, rows built as they come) %s ms, of which building rows %s ms\n\n", kRoutes * 2,
                qPrintable(both(searches, "requests")), qPrintable(both(searches, "rows")));
    std::printf("%-10s %14s %14s %14s %14s %14s %14s\n", "page", "page text ms", "first rows ms", "complete ms",
                "text+load ms", "peak PSS MB", "peak RSS MB");
    for (const QString &design : designs) {
        const Figures &f = figures[design];
        std::printf("%-10s %14s %14s %14s %14s %14s %14s\n", qPrintable(design), qPrintable(both(f, "text")),
                    qPrintable(both(f, "first")), qPrintable(both(f, "complete")), qPrintable(both(f, "textload")),
                    qPrintable(both(f, "pss")), qPrintable(both(f, "rss")));
    }
    auto ratio = [&](const QString &a, const QString &b, const char *name) {
        return ratioText(figures[a], figures[b], name);
    };
    std::printf("\nnew/reference: page text + load %s (target <= 0.12), complete %s, peak PSS %s\n",
                qPrintable(ratio(QStringLiteral("new"), QStringLiteral("reference"), "textload")),
                qPrintable(ratio(QStringLiteral("new"), QStringLiteral("reference"), "complete")),
                qPrintable(ratio(QStringLiteral("new"), QStringLiteral("reference"), "pss")));
    std::printf("new/file: complete %s\n", qPrintable(ratio(QStringLiteral("new"), QStringLiteral("file"), "complete")));
    std::printf("load average (1, 5, 15 min): %s before, %s after\n", qPrintable(loadBefore), qPrintable(loadAverages()));
    return allOk ? 0 : 1;
}
