// Movements table benchmark: the daily movements page's table of all routes
// over 31 days of "Abonos", its rows from the demo server's generator
// (tools/standin/demo_movements.h), at 200,000 rows (other counts on the
// command line).
//
// Designs:
//   landed     the page the movements page loaded before its long tables
//              took the short table's look (bench/movements_reference.h);
//   new        the page the movements page loads (movitabla::pagina);
//   file       the same finished new page written to a file beforehand and
//              loaded by its address straight into the engine, without the
//              page's decode, build or our web view: the engine's floor for
//              these rows;
//   plain      the table as one plain table element (the page text of a
//              short table, kept for every length), at up to 50,000 rows.
//
// Every run is a process of its own (the engine's memory of one run does not
// count in the next) and measures either times or memory (see benchkit.h);
// the designs and the two kinds of run are interleaved:
//   decode      base64.tomap of the answer's dataResult and base64.tolist of
//               its list (the page's own decode);
//   build       the table rows and the page text;
//   first rows  from the load until a frame holding the first body rows has
//               been painted;
//   complete    from the load until it has ended, every row is in the
//               document and one more frame has been painted;
//   waited      decode + build + complete: what the user waits for;
//   peak PSS    the highest memory of this process and its engine processes
//               (proportional: shared pages counted once), sampled every
//               20 ms in the memory runs; peak RSS beside it.
//
// Usage: bench_movements [repeats] [rows...]    (best and median; 3 repeats)
//        bench_movements --one <rows> <design> <times|memory>
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "benchkit.h"
#include "core/util/base64.h"
#include "core/util/map.h"
#include "movements_reference.h"
#include "pages/movements/movitabla.h"
#include "platform/webview.h"
#include "tools/standin/demo_movements.h"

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
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace vorn;
using namespace benchkit;

namespace {


// ------------------------------------------------------------ the answer

// The server's dataResult for "Abonos" of `routes` routes over the 31 days
// ending on the generator's last day: `rows` movements spread evenly.
QString answerFor(int rows, int routes)
{
    const QDate last = demo::movements::lastDay();
    const QString kind = QStringLiteral("Abonos");
    const int days = 31;
    const int cells = routes * days;
    QJsonArray list;
    for (int r = 0; r < routes; ++r) {
        const QString code = QString::number(5001 + r);
        const QString name = QStringLiteral("Ruta %1").arg(r + 1);
        for (int d = 0; d < days; ++d) {
            const int cell = r * days + d;
            const int n = rows / cells + (cell < rows % cells ? 1 : 0);
            const QDate day = last.addDays(d - days + 1);
            for (const auto &m : demo::movements::generate(1, code, day, kind, n))
                list.append(demo::movements::row(m, kind, name, day));
        }
    }
    QJsonObject data;
    data.insert(QStringLiteral("list"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    return QString::fromLatin1(QJsonDocument(data).toJson(QJsonDocument::Compact).toBase64());
}

int runOne(int rows, const QString &design, Measure measure)
{
    g_evalTimeoutMs = 1200000;
    measureOnly(measure);
    const bool plain = design == QLatin1String("plain");
    const bool landed = design == QLatin1String("landed");
    const bool fromFile = design == QLatin1String("file");
    if (!plain && !landed && !fromFile && design != QLatin1String("new")) {
        std::fprintf(stderr, "unknown design\n");
        return 2;
    }
    QString dataResult = answerFor(rows, 50);

    // The page's own work: decode, then build.
    QElapsedTimer clock;
    clock.start();
    QVariantList list;
    {
        const Map answer = base64::tomap(dataResult, true);
        list = base64::tolist(answer.text(QStringLiteral("list")), false);
    }
    const double decodeMs = double(clock.nsecsElapsed()) / 1e6;
    dataResult = QString();
    clock.restart();
    movitabla::Tabla tabla = movitabla::construir(movitabla::Tipo::Abonos, list, false);
    double buildMs = double(clock.nsecsElapsed()) / 1e6;
    if (landed || plain) {
        // The rows as the landed page wrote them (not timed: the build of
        // these designs counts the new rows' build, which writes less).
        tabla.rows = movref::landedRows(tabla.rows);
    }
    clock.restart();
    QString html = plain ? base64::createhtml(movitabla::styl(), movitabla::creatabla(tabla.headerRow, tabla.rows))
                 : landed ? movref::pagina(tabla)
                          : movitabla::pagina(tabla);
    buildMs += double(clock.nsecsElapsed()) / 1e6;
    list = QVariantList();
    const int expectedRows = tabla.rowCount + 1;
    tabla = movitabla::Tabla();
    const QByteArray utf8 = html.toUtf8();
    const double pageMb = utf8.size() / (1024.0 * 1024.0);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("movimientos.html"));
    if (fromFile) {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(utf8) != utf8.size())
            return 1;
    }

    WebView view;
    view.resize(1000, 700);
    view.show();
    QWebEnginePage *page = view.engineView()->page();
    int finished = 0;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { ++finished; });
    view.loadHtml(QStringLiteral("<html><body>warm</body></html>"));
    if (!waitFor([&] { return finished == 1; }, 60000))
        return 1;

    installFirstRowsProbe(page, QStringLiteral("tbody tr"));

    resetPeak();
    const double startEpoch = double(QDateTime::currentMSecsSinceEpoch());
    clock.restart();
    if (fromFile)
        view.engineView()->load(QUrl::fromLocalFile(file));
    else
        view.loadHtml(html);
    html = QString();
    const bool loaded = waitFor([&] { return finished == 2; }, 1800000);
    if (!loaded) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    waitForPaint(page, 1800000);
    const double completeMs = double(clock.nsecsElapsed()) / 1e6;
    sample();
    const int rowCount = evalSync(page, QStringLiteral("document.querySelectorAll('tr').length")).toInt();
    const double firstAt = evalSync(page, QStringLiteral("window.__firstRowsAt || 0")).toDouble();
    if (rowCount != expectedRows) {
        std::fprintf(stderr, "%d rows in the page, %d expected\n", rowCount, expectedRows);
        return 1;
    }
    if (measure == Measure::Times)
        std::printf("RESULT page %.3f decode %.1f build %.1f first %.1f complete %.1f\n", pageMb, decodeMs, buildMs,
                    firstAt > 0 ? firstAt - startEpoch : -1.0, completeMs);
    else
        std::printf("RESULT pss %.1f rss %.1f\n", g_peak.pssKb / 1024.0, g_peak.rssKb / 1024.0);
    return 0;
}

// ------------------------------------------------------------ all runs

bool runChild(int rows, const QString &design, Measure measure, Figures &into)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--one"), QString::number(rows), design, QString::fromLatin1(measureName(measure))});
    if (!child.waitForFinished(3600000) || child.exitCode() != 0)
        return false;
    const std::map<QString, double> r = resultsOf(child.readAllStandardOutput());
    if (r.empty())
        return false;
    for (const auto &[name, value] : r)
        into.add(name, value);
    if (r.count(QStringLiteral("complete")))
        into.add(QStringLiteral("waited"), r.at(QStringLiteral("decode")) + r.at(QStringLiteral("build"))
                                               + r.at(QStringLiteral("complete")));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && qstrcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        return runOne(atoi(argv[2]), QString::fromLatin1(argv[3]), measureOf(QString::fromLatin1(argv[4])));
    }
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(1, atoi(argv[i])));
    if (counts.empty())
        counts = {200000};
    std::printf("movements table, \"Abonos\" of 50 routes over 31 days; best / median of %d runs each, designs and\n"
                "times and memory runs interleaved (times from the load unless said; memory of this process and its\n"
                "engine processes)\n\n",
                repeats);
    std::fflush(stdout);
    bool allOk = true;
    for (const int rows : counts) {
        QStringList designs{QStringLiteral("landed"), QStringLiteral("new"), QStringLiteral("file")};
        if (rows <= 50000)
            designs.append(QStringLiteral("plain"));
        std::map<QString, Figures> figures;
        for (int r = 0; r < repeats; ++r) {
            for (const QString &design : designs) {
                for (const Measure m : {Measure::Times, Measure::Memory}) {
                    if (!runChild(rows, design, m, figures[design])) {
                        std::fprintf(stderr, "%d %s %s: the run failed\n", rows, qPrintable(design), measureName(m));
                        allOk = false;
                    }
                }
            }
        }
        std::printf("%d rows\n%-8s %8s %14s %14s %16s %16s %16s %14s %14s\n", rows, "design", "page MB", "decode ms",
                    "build ms", "first rows ms", "complete ms", "waited ms", "peak PSS MB", "peak RSS MB");
        for (const QString &design : designs) {
            const Figures &f = figures[design];
            auto both = [&](const char *name) { return bestMedian(f, name); };
            std::printf("%-8s %8.2f %14s %14s %16s %16s %16s %14s %14s\n", qPrintable(design),
                        f.of(QStringLiteral("page")).median, qPrintable(both("decode")), qPrintable(both("build")),
                        qPrintable(both("first")), qPrintable(both("complete")), qPrintable(both("waited")),
                        qPrintable(both("pss")), qPrintable(both("rss")));
        }
        auto ratio = [&](const QString &a, const QString &b, const char *name) {
            return ratioText(figures[a], figures[b], name);
        };
        std::printf("new/landed: complete %s, waited %s, peak PSS %s\n",
                    qPrintable(ratio(QStringLiteral("new"), QStringLiteral("landed"), "complete")),
                    qPrintable(ratio(QStringLiteral("new"), QStringLiteral("landed"), "waited")),
                    qPrintable(ratio(QStringLiteral("new"), QStringLiteral("landed"), "pss")));
        std::printf("file/landed (the engine's floor): complete %s, peak PSS %s\n",
                    qPrintable(ratio(QStringLiteral("file"), QStringLiteral("landed"), "complete")),
                    qPrintable(ratio(QStringLiteral("file"), QStringLiteral("landed"), "pss")));
        std::printf("new/file: complete %s, peak PSS %s\n\n",
                    qPrintable(ratio(QStringLiteral("new"), QStringLiteral("file"), "complete")),
                    qPrintable(ratio(QStringLiteral("new"), QStringLiteral("file"), "pss")));
        std::fflush(stdout);
    }
    std::printf("target at 200,000 rows: new/landed complete <= 0.6 and peak PSS <= 0.6, or the floor's figures\n");
    return allOk ? 0 : 1;
}
