// Movements table benchmark: the daily movements page's table of all routes
// over 31 days of "Abonos", its rows from the demo server's generator
// (tools/standin/demo_movements.h), at 50,000 and 200,000 rows.
//
// Designs:
//   reference  the table as one plain table element (the page text of a
//              short table, kept for every length): the engine lays out all
//              of its rows before the table shows;
//   new        the page the movements page loads (movitabla::pagina): rows in
//              groups laid out as blocks, groups off screen skipped;
//   file       the same finished new page written to a file beforehand and
//              loaded by its address straight into the engine, without the
//              page's decode, build or our web view: what the page would cost
//              if it were a static file.
//
// For each run, in a process of its own (the engine's memory of one run does
// not count in the next):
//   decode      base64.tomap of the answer's dataResult and base64.tolist of
//               its list (the page's own decode);
//   build       the table rows and the page text;
//   first rows  from the load until a frame holding the first body rows has
//               been painted;
//   complete    from the load until it has ended, every row is in the
//               document and one more frame has been painted;
//   peak        the highest memory of this process and its engine processes,
//               sampled every 20 ms (PSS: shared pages counted once; RSS).
//
// Usage: bench_movements [repeats]          (medians; the reference at
//                                            200,000 rows is left out: it
//                                            takes many minutes)
//        bench_movements --one <rows> <design>
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "benchkit.h"
#include "core/util/base64.h"
#include "core/util/map.h"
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

int runOne(int rows, const QString &design)
{
    g_evalTimeoutMs = 1200000;
    const bool reference = design == QLatin1String("reference");
    const bool fromFile = design == QLatin1String("file");
    if (!reference && !fromFile && design != QLatin1String("new")) {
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
    QString html = reference ? base64::createhtml(movitabla::styl(), movitabla::creatabla(tabla.headerRow, tabla.rows))
                             : movitabla::pagina(tabla);
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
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
    std::printf("RESULT %.1f %.1f %lld %lld %.2f %.1f %.1f\n", firstAt > 0 ? firstAt - startEpoch : -1.0, completeMs,
                g_peak.rssKb, g_peak.pssKb, pageMb, buildMs, decodeMs);
    return 0;
}

// ------------------------------------------------------------ all runs

struct Result {
    double firstRows = 0, complete = 0, rssMb = 0, pssMb = 0, pageMb = 0, buildMs = 0, decodeMs = 0;
};

bool runChild(int rows, const QString &design, Result &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), QString::number(rows), design});
    if (!child.waitForFinished(3600000) || child.exitCode() != 0)
        return false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() < 7)
            return false;
        out = {f[0].toDouble(), f[1].toDouble(), f[2].toDouble() / 1024.0, f[3].toDouble() / 1024.0,
               f[4].toDouble(), f[5].toDouble(), f[6].toDouble()};
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        return runOne(atoi(argv[2]), QString::fromLatin1(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    std::printf("movements table, \"Abonos\" of 50 routes over 31 days, median of %d runs each (times from the "
                "load; memory of this process and its engine processes)\n\n",
                repeats);
    std::printf("%-8s %-10s %8s %10s %9s %14s %12s %13s %13s\n", "rows", "design", "page MB", "decode ms", "build ms",
                "first rows ms", "complete ms", "peak PSS MB", "peak RSS MB");
    std::fflush(stdout);
    bool allOk = true;
    for (const int rows : {50000, 200000}) {
        QStringList designs{QStringLiteral("new"), QStringLiteral("file")};
        if (rows <= 50000)
            designs.prepend(QStringLiteral("reference"));
        std::map<QString, Result> med;
        for (const QString &design : designs) {
            std::vector<Result> runs;
            for (int r = 0; r < repeats; ++r) {
                Result res;
                if (!runChild(rows, design, res)) {
                    std::fprintf(stderr, "%d %s: the run failed\n", rows, qPrintable(design));
                    allOk = false;
                    continue;
                }
                runs.push_back(res);
            }
            auto pick = [&](double Result::*field) {
                std::vector<double> xs;
                for (const Result &x : runs)
                    xs.push_back(x.*field);
                return median(xs);
            };
            const Result m{pick(&Result::firstRows), pick(&Result::complete), pick(&Result::rssMb), pick(&Result::pssMb),
                           pick(&Result::pageMb),    pick(&Result::buildMs),  pick(&Result::decodeMs)};
            med[design] = m;
            std::printf("%-8d %-10s %8.2f %10.0f %9.0f %14.0f %12.0f %13.0f %13.0f\n", rows, qPrintable(design), m.pageMb,
                        m.decodeMs, m.buildMs, m.firstRows, m.complete, m.pssMb, m.rssMb);
            std::fflush(stdout);
        }
        if (med.count(QStringLiteral("reference")) && med[QStringLiteral("reference")].complete > 0) {
            const Result &ref = med[QStringLiteral("reference")], &now = med[QStringLiteral("new")];
            std::printf("%-8d new/reference: complete %.3f, first rows / reference complete %.4f, peak PSS %.3f\n", rows,
                        now.complete / ref.complete, now.firstRows / ref.complete, now.pssMb / ref.pssMb);
        }
        if (med[QStringLiteral("file")].complete > 0)
            std::printf("%-8d new/file: complete %.3f\n\n", rows,
                        med[QStringLiteral("new")].complete / med[QStringLiteral("file")].complete);
        std::fflush(stdout);
    }
    std::printf("target: at 50,000 rows the new page complete <= 0.1 x the reference's; 200,000 rows complete\n");
    return allOk ? 0 : 1;
}
