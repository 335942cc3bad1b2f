// Grid page benchmark: the page design of the grid builder side by side with
// the design it replaced (bench/gridpage_reference.h, the old builder's page
// text and assets, kept unchanged), on the pages that show big grids:
//
//   clients 2,000 and 20,000  the clients grid: five columns, the name cell a
//                             button carrying its whole credit row;
//   summary 50                the general summary of 50 routes x 31 days x
//                             30 columns, every cell a button, with the total
//                             and average rows of each route and of all.
//
// For each page and design, in a process of its own (so that the engine's
// memory of one run does not count in the next):
//   first rows  from WebView::loadHtml until a frame holding the first body
//               rows has been painted;
//   complete    from loadHtml until the load has ended, the grid script is
//               done, every row is in the document and one more frame has
//               been painted;
//   peak        the highest memory of this process and every process it
//               started (the engine's renderer and helper processes),
//               sampled every 20 ms during the run, in three measures:
//               - memory (the measure of the targets): the sum of their
//                 anonymous and shared memory, each page counted once (the
//                 proportional sizes of those pages, Pss_Anon + Pss_Shmem).
//                 That is the memory the page costs: heaps, the script
//                 engine, the document, layout and paint, the buffers the
//                 processes share. Such pages are shared only among these
//                 processes, so the sum counts every page once and does not
//                 depend on what else runs on the machine;
//               - PSS: the same plus the proportional share of the mapped
//                 files (libraries, fonts). A file page's share falls as
//                 other programs on the machine map the same library (other
//                 engines running at the time), so PSS moves with the load;
//               - RSS: the sum of resident sizes, which counts the engine's
//                 libraries once in every process: a large constant added
//                 to both designs that makes their ratio look nearer 1.
//   first find  after complete, from findText of a text of the last rows
//               until the engine's answer (the first search on the page),
//               and the same for a second search.
//
// Usage: bench_gridpage [repeats]            (medians of the repeats)
//        bench_gridpage --one <page> <design> (one run; used by the above)
//        bench_gridpage --shot <page> <design> <file.png> (a picture after a
//                                            scroll, to look at the grid)
// <page> is clients2000, clients20000 or summary50; <design> new or reference.
// BENCH_GRID_ASSETS=<folder> reads the new design's grid assets from that
// folder instead of the built-in ones.
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "benchkit.h"
#include "gridpage_reference.h"

#include "core/util/base64.h"
#include "core/util/map.h"
#include "platform/webview.h"
#include "ui/common/clstablarepor.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace vorn;
using namespace benchkit;

namespace {


// ------------------------------------------------------------ pages

struct Page {
    clstablarepor table;
    int rows = 0;
    QString lastName; // a text of the last rows, for the picture
    QString findText; // a text found once, in the last rows
};

QString htmlEscaped(const QString &s)
{
    QString out = s.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString cut(const QString &s, int n)
{
    return s.size() <= n ? s : s.left(n) + QStringLiteral("...");
}

// The clients grid of the given number of credits, its rows as the clients
// page writes them.
void buildClients(Page &p, int credits)
{
    clstablarepor &t = p.table;
    t.initialize();
    t.setalto(600);
    t.setfreezecolumncount(0);
    t.setclasscss(QStringLiteral(
        "\n.colClt{width: 17.5%;}\n.colNom{width: 30%;}\n"
        ".btnNom{height:28px; border:none; border-radius: 0 0 0 0; width:100%; margin:0; padding:0; \n"
        "text-align: left; font-size: 11px;\nbackground-color:transparent;}\n"
        ".btnNom:hover{border: 2px solid #32B4E5; border-radius: 3px 3px 3px 3px;}\n"
        ".btnNom:active{border: 2px solid #000000; background-color:rgba(50,180,229, 0.5);}"));
    t.setheader2(QStringLiteral("\n<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n<th class=\"colClt\">Ruta</th>\n"
                                "<th class=\"colClt\">Documento</th>\n<th class=\"colNom\">Nombre</th>\n"
                                "<th class=\"colClt\">Crédito</th>\n<th class=\"colClt\">Saldo</th>\n</tr>"));
    static const char *colors[][2] = {{"#4CAF50", "#ffffff"}, {"#FFEB3B", "#212121"}, {"#F44336", "#ffffff"}};
    QString rows;
    rows.reserve(qsizetype(credits) * 1400);
    for (int i = 0; i < credits; ++i) {
        const auto &c = colors[i % 3];
        QVariantMap estado{{QStringLiteral("cod_state"), 1 + i % 5},
                           {QStringLiteral("msj_state"), QStringLiteral("Atrasado %1 días").arg(i % 40)},
                           {QStringLiteral("diasAfect"), i % 40},
                           {QStringLiteral("color"), QString::fromLatin1(c[0])},
                           {QStringLiteral("color2"), QString::fromLatin1(c[1])}};
        Map credit;
        credit.put(QStringLiteral("nom_ruta"), QStringLiteral("Ruta Norte %1").arg(i % 12));
        credit.put(QStringLiteral("cod_ruta"), QStringLiteral("R%1").arg(i % 12));
        credit.put(QStringLiteral("cod_vn"), QStringLiteral("VN0042"));
        credit.put(QStringLiteral("nom"), QStringLiteral("Cliente Peña número %1").arg(i));
        credit.put(QStringLiteral("dni"), QString::number(10000000 + i * 7));
        credit.put(QStringLiteral("dr"), QStringLiteral("Calle %1 # %2-%3, Barrio San José").arg(i % 90).arg(i % 40).arg(i % 77));
        credit.put(QStringLiteral("cel"), QStringLiteral("3%1").arg(100000000 + i));
        credit.put(QStringLiteral("cod_clt"), QStringLiteral("CLT%1").arg(i));
        credit.put(QStringLiteral("gps_lat"), QStringLiteral("4.%1").arg(600000 + i));
        credit.put(QStringLiteral("gps_log"), QStringLiteral("-74.%1").arg(100000 + i));
        credit.put(QStringLiteral("cod_prest"), QStringLiteral("P%1").arg(500000 + i));
        credit.put(QStringLiteral("entrega"), 200000 + (i % 50) * 10000);
        credit.put(QStringLiteral("ti"), 20);
        credit.put(QStringLiteral("total"), 240000 + (i % 50) * 12000);
        credit.put(QStringLiteral("RECAUDO"), (i % 30) * 8000);
        credit.put(QStringLiteral("sald"), 240000 + (i % 50) * 12000 - (i % 30) * 8000);
        credit.put(QStringLiteral("fecha_reg"), QStringLiteral("2024-01-15"));
        credit.put(QStringLiteral("fecha_ent"), QStringLiteral("2024-01-16"));
        credit.put(QStringLiteral("periodo"), QStringLiteral("diario"));
        credit.put(QStringLiteral("cta_cant"), 30);
        credit.put(QStringLiteral("cta_valor"), 8000);
        credit.put(QStringLiteral("dia1"), QStringLiteral("lunes"));
        credit.put(QStringLiteral("dia2"), QString());
        credit.put(QStringLiteral("FECHA_PAGOH"), QStringLiteral("2024-02-10"));
        credit.put(QStringLiteral("FECHA_VENCE"), QStringLiteral("2024-02-15"));
        credit.put(QStringLiteral("DIAS_CLAVO"), 30);
        credit.put(QStringLiteral("bl"), QString::number(1000 + i % 9000));
        credit.put(QStringLiteral("nota1"), QStringLiteral("Paga en la tienda"));
        credit.put(QStringLiteral("nota2"), QString());
        credit.put(QStringLiteral("arrayEstado"), QVariant::fromValue(Map::writable(estado)));
        const QString style = QStringLiteral("style=\"background-color: %1; color: %2;\"")
                                  .arg(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]));
        const QString name = credit.text(QStringLiteral("nom"));
        rows += QStringLiteral("<tr class=\"GridViewScrollItem\">\n<td>");
        rows += htmlEscaped(cut(credit.text(QStringLiteral("nom_ruta")), 10));
        rows += QStringLiteral("</td>\n<td>");
        rows += htmlEscaped(cut(credit.text(QStringLiteral("dni")), 10));
        rows += QStringLiteral("</td>\n<td><button class=\"btnNom\" onclick=\"pulsa_cell('");
        rows += base64::createjson(credit, true);
        rows += QStringLiteral("')\" >");
        rows += htmlEscaped(cut(name, 20));
        rows += QStringLiteral("</button></td>\n<td ") + style + QLatin1Char('>')
            + htmlEscaped(credit.text(QStringLiteral("entrega"))) + QStringLiteral("</td>\n<td ") + style
            + QLatin1Char('>') + htmlEscaped(credit.text(QStringLiteral("sald"))) + QStringLiteral("</td>\n</tr>");
        p.lastName = cut(name, 20);
        p.findText = credit.text(QStringLiteral("dni"));
    }
    t.filas = rows;
    p.rows = credits;
}

// The general summary of all routes, every cell a button with its payload
// (creacelda).
void buildSummary(Page &p, int routes)
{
    constexpr int kDays = 31, kColumns = 30;
    clstablarepor &t = p.table;
    t.initialize();
    QStringList campos;
    QVariantList names;
    for (int c = 0; c < kColumns; ++c) {
        static const char *special[] = {"fecha", "gastos", "retiros", "depositos", "descua", "issuper"};
        campos << (c < 6 ? QString::fromLatin1(special[c]) : QStringLiteral("campo%1").arg(c));
        names << (c == 0 ? QStringLiteral("Fecha") : QStringLiteral("Columna %1").arg(c));
    }
    t.setalto(600);
    t.setheader(names);
    QString rows;
    rows.reserve(qsizetype(routes) * (kDays + 2) * kColumns * 1500);
    auto computedRow = [&](const QString &label, const QString &kind, int base) {
        QVariantMap data;
        for (int c = 0; c < kColumns; ++c)
            data.insert(campos[c], c == 0 ? QVariant(label) : QVariant(base * c));
        rows += QStringLiteral("<tr class=\"GridViewScrollItem\">");
        for (int c = 0; c < kColumns; ++c) {
            Map m;
            m.put(QStringLiteral("data"), QVariant::fromValue(Map::writable(data)));
            m.put(QStringLiteral("tipo_fila"), kind);
            rows += t.creacelda(campos[c], m);
        }
        rows += QStringLiteral("</tr>");
    };
    for (int r = 0; r < routes; ++r) {
        for (int d = 0; d < kDays; ++d) {
            QVariantMap data;
            for (int c = 0; c < kColumns; ++c) {
                QVariant v;
                if (c == 0)
                    v = QStringLiteral("2024-03-%1").arg(d + 1, 2, 10, QLatin1Char('0'));
                else if (c == 5)
                    v = (d % 10 == 0) ? 1 : 0;
                else if (c == 4)
                    v = (d % 3 - 1) * 1500;
                else
                    v = (r * 31 + d) % 7 == 0 && c < 4 ? 0 : 1000 * c + d * 17 + r;
                data.insert(campos[c], v);
            }
            rows += QStringLiteral("<tr class=\"GridViewScrollItem\">");
            for (int c = 0; c < kColumns; ++c) {
                Map m;
                m.put(QStringLiteral("data"), QVariant::fromValue(Map::writable(data)));
                const bool superv = c == 0 && data.value(QStringLiteral("issuper")).toInt() == 1;
                m.put(QStringLiteral("tipo_fila"), superv ? QStringLiteral("SUPERV") : QStringLiteral("SQL"));
                rows += t.creacelda(campos[c], m);
            }
            rows += QStringLiteral("</tr>");
        }
        computedRow(QStringLiteral("Total"), QStringLiteral("TOTAL"), 31000 + r);
        computedRow(QStringLiteral("Promedio"), QStringLiteral("PROMEDIO"), 1000 + r);
        p.rows += kDays + 2;
    }
    computedRow(QStringLiteral("Total Todo"), QStringLiteral("TODO_TOTALES"), 31000 * routes);
    computedRow(QStringLiteral("Promedio Todo"), QStringLiteral("TODO_PROMEDIOS"), 1000);
    p.rows += 2;
    p.lastName = QStringLiteral("Promedio Todo");
    p.findText = p.lastName;
    t.filas = rows;
}

bool buildPage(const QString &name, Page &p)
{
    if (name == QLatin1String("clients2000"))
        buildClients(p, 2000);
    else if (name == QLatin1String("clients20000"))
        buildClients(p, 20000);
    else if (name == QLatin1String("summary50"))
        buildSummary(p, 50);
    else
        return false;
    return true;
}

// ------------------------------------------------------------ one run

int runOne(const QString &pageName, const QString &design, const QString &shot)
{
    Page p;
    if (!buildPage(pageName, p) || (design != QLatin1String("new") && design != QLatin1String("reference"))) {
        std::fprintf(stderr, "unknown page or design\n");
        return 2;
    }
    QElapsedTimer buildClock;
    buildClock.start();
    QString html = design == QLatin1String("new") ? p.table.gethtmlbody() : gridref::page(p.table);
    const double buildMs = double(buildClock.nsecsElapsed()) / 1e6;
    const double pageMb = html.toUtf8().size() / (1024.0 * 1024.0);
    // As the pages do: the rows and the page text are dropped once loaded.
    p.table.filas = QString();

    WebView view;
    view.resize(1000, 700);
    view.show();
    QStringList asked;
    view.setOverrideUrl([&asked](const QString &url) {
        asked << url;
        return true;
    });
    QWebEnginePage *page = view.engineView()->page();
    int finished = 0;
    QObject::connect(&view, &WebView::pageFinished, [&] { ++finished; });

    // The engine started with a small page first.
    view.loadHtml(QStringLiteral("<html><body>warm</body></html>"));
    if (!waitFor([&] { return finished == 1; }, 60000))
        return 1;

    installFirstRowsProbe(page, QStringLiteral("#gvMain tbody tr"));

    resetPeak();
    const double startEpoch = double(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer clock;
    clock.start();
    view.loadHtml(html);
    html = QString();
    const bool loaded = waitFor([&] { return finished == 2; }, 600000);
    const bool ready = loaded
        && waitFor([&] { return evalSync(page, QStringLiteral("window.gridViewScrollReady === true")).toBool(); },
                   600000);
    if (!ready) {
        std::fprintf(stderr, "the grid did not show\n");
        return 1;
    }
    waitForPaint(page, 60000);
    const double completeMs = double(clock.nsecsElapsed()) / 1e6;
    sample();
    const int rowCount = evalSync(page, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr').length")).toInt();
    const double firstAt = evalSync(page, QStringLiteral("window.__firstRowsAt || 0")).toDouble();
    if (rowCount != p.rows) {
        std::fprintf(stderr, "%d rows in the page, %d expected\n", rowCount, p.rows);
        return 1;
    }
    // The peak is that of the load; the searches lay out the rows the load
    // skipped.
    g_sampling = false;
    // Find in page: the first search, then a second one. BENCH_BEFORE_FIND
    // is a script run first (its time counted in the first search; what it
    // puts in window.benchNote is printed).
    const QByteArray beforeFind = qgetenv("BENCH_BEFORE_FIND");
    auto findMs = [&](const QString &text) {
        bool answered = false;
        int matches = -1;
        QElapsedTimer findClock;
        findClock.start();
        if (!beforeFind.isEmpty() && text == p.findText && !answered) {
            static bool once = false;
            if (!once) {
                once = true;
                evalSync(page, QString::fromUtf8(beforeFind));
            }
        }
        page->findText(text, {}, [&](const QWebEngineFindTextResult &r) {
            matches = r.numberOfMatches();
            answered = true;
        });
        waitFor([&] { return answered; }, 600000);
        const double ms = double(findClock.nsecsElapsed()) / 1e6;
        bool cleared = false;
        page->findText(QString(), {}, [&](const QWebEngineFindTextResult &) { cleared = true; });
        waitFor([&] { return cleared; }, 60000);
        return matches == 1 ? ms : -1.0;
    };
    const double firstFindMs = findMs(p.findText);
    const double secondFindMs = findMs(p.findText);
    if (!shot.isEmpty()) {
        evalSync(page, QStringLiteral("document.body.scrollLeft = 300; document.body.scrollTop = 5000; 1"));
        evalSync(page, QStringLiteral("window.__painted = false;"
                                      " requestAnimationFrame(function(){ requestAnimationFrame(function(){"
                                      " window.__painted = true; }); }); 1"));
        waitFor([&] { return evalSync(page, QStringLiteral("window.__painted === true")).toBool(); }, 60000);
        QCoreApplication::processEvents();
        view.grab().save(shot);
    }
    // A note the BENCH_BEFORE_FIND script left (e.g. its own timings).
    const QString note = evalSync(page, QStringLiteral("String(window.benchNote || '')")).toString();
    if (!note.isEmpty())
        std::printf("NOTE %s\n", qPrintable(note));
    std::printf("RESULT %.1f %.1f %lld %lld %.2f %.1f %lld %.1f %.1f\n", firstAt > 0 ? firstAt - startEpoch : -1.0,
                completeMs, g_peak.rssKb, g_peak.pssKb, pageMb, buildMs, g_peak.anonKb, firstFindMs, secondFindMs);
    return 0;
}

// ------------------------------------------------------------ all runs

struct Result {
    double firstRows = 0, complete = 0, rssMb = 0, pssMb = 0, pageMb = 0, buildMs = 0, memMb = 0, firstFindMs = 0,
           secondFindMs = 0;
};

bool runChild(const QString &pageName, const QString &design, Result &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), pageName, design});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() < 9)
            return false;
        out.firstRows = f[0].toDouble();
        out.complete = f[1].toDouble();
        out.rssMb = f[2].toDouble() / 1024.0;
        out.pssMb = f[3].toDouble() / 1024.0;
        out.pageMb = f[4].toDouble();
        out.buildMs = f[5].toDouble();
        out.memMb = f[6].toDouble() / 1024.0;
        out.firstFindMs = f[7].toDouble();
        out.secondFindMs = f[8].toDouble();
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && (qstrcmp(argv[1], "--one") == 0 || qstrcmp(argv[1], "--shot") == 0)) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // BENCH_GRID_ASSETS=<folder>: the new design with the grid assets of
        // that folder (to compare changes of the style or script unbuilt).
        if (const QByteArray folder = qgetenv("BENCH_GRID_ASSETS"); !folder.isEmpty())
            clstablarepor::setassetfolder(QString::fromLocal8Bit(folder));
        const QString shot = qstrcmp(argv[1], "--shot") == 0 && argc >= 5 ? QString::fromLocal8Bit(argv[4]) : QString();
        return runOne(QString::fromLatin1(argv[2]), QString::fromLatin1(argv[3]), shot);
    }
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QStringList pages{QStringLiteral("clients2000"), QStringLiteral("clients20000"), QStringLiteral("summary50")};
    std::printf("grid pages, median of %d runs each (times from loadHtml; memory of this process and its engine "
                "processes)\n\n",
                repeats);
    std::printf("%-14s %-10s %8s %9s %14s %12s %11s %12s %11s %11s %11s\n", "page", "design", "page MB", "build ms",
                "first rows ms", "complete ms", "memory MB", "first find", "2nd find", "PSS MB", "RSS MB");
    std::fflush(stdout);
    bool allOk = true;
    for (const QString &name : pages) {
        std::map<QString, std::vector<Result>> runs;
        for (int r = 0; r < repeats; ++r) {
            // The runs alternate which design goes first.
            const QStringList order = r % 2 == 0 ? QStringList{QStringLiteral("reference"), QStringLiteral("new")}
                                                 : QStringList{QStringLiteral("new"), QStringLiteral("reference")};
            for (const QString &design : order) {
                Result res;
                if (!runChild(name, design, res)) {
                    std::fprintf(stderr, "%s %s: the run failed\n", qPrintable(name), qPrintable(design));
                    allOk = false;
                    continue;
                }
                runs[design].push_back(res);
            }
        }
        Result med[2];
        const QStringList designs{QStringLiteral("reference"), QStringLiteral("new")};
        for (int d = 0; d < 2; ++d) {
            const std::vector<Result> &v = runs[designs[d]];
            auto pick = [&](double Result::*field) {
                std::vector<double> xs;
                for (const Result &x : v)
                    xs.push_back(x.*field);
                return median(xs);
            };
            med[d] = {pick(&Result::firstRows), pick(&Result::complete),    pick(&Result::rssMb),
                      pick(&Result::pssMb),     pick(&Result::pageMb),      pick(&Result::buildMs),
                      pick(&Result::memMb),     pick(&Result::firstFindMs), pick(&Result::secondFindMs)};
            std::printf("%-14s %-10s %8.2f %9.1f %14.0f %12.0f %11.0f %12.0f %11.0f %11.0f %11.0f   runs (complete ms):",
                        qPrintable(name), qPrintable(designs[d]), med[d].pageMb, med[d].buildMs, med[d].firstRows,
                        med[d].complete, med[d].memMb, med[d].firstFindMs, med[d].secondFindMs, med[d].pssMb,
                        med[d].rssMb);
            for (const Result &x : v)
                std::printf(" %.0f", x.complete);
            std::printf("\n");
        }
        const Result &ref = med[0], &now = med[1];
        if (ref.complete > 0)
            std::printf("%-14s new/ref: first rows / reference complete %.4f, complete %.3f, peak memory %.3f, "
                        "first find %.3f (peak PSS %.3f, peak RSS %.3f)\n\n",
                        qPrintable(name), now.firstRows / ref.complete, now.complete / ref.complete,
                        now.memMb / ref.memMb, now.firstFindMs / ref.firstFindMs, now.pssMb / ref.pssMb,
                        now.rssMb / ref.rssMb);
        std::fflush(stdout);
    }
    std::printf("targets at 20,000 credits: first rows <= 0.02, complete <= 0.1, peak memory <= 0.25 of the "
                "reference's complete/complete/peak memory; summary complete <= 0.3\n");
    return allOk ? 0 : 1;
}
