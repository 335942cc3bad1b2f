// Grid page benchmark: a clients-like grid of 20,000 rows (8 columns).
//
//   build  the page text: the rows (a name button with the credit row as
//          payload, seven plain cells) and clstablarepor::gethtmlbody;
//   shown  WebView::loadHtml of that text until the grid is painted: the load
//          finished, the grid script done, then one animation frame;
//   floor  a plain QWebEngineView loading a static file that holds the same
//          finished page, until the same point.
//
// Usage: bench_gridpage [rows] [repeats]
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "core/util/map.h"
#include "platform/webview.h"
#include "ui/common/clstablarepor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using namespace vorn;

namespace {

bool waitFor(const std::function<bool()> &cond, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Runs a script and waits for its result.
QVariant evalSync(QWebEnginePage *page, const QString &code)
{
    bool done = false;
    QVariant out;
    page->runJavaScript(code, [&](const QVariant &v) {
        out = v;
        done = true;
    });
    waitFor([&] { return done; }, 60000);
    return out;
}

// After the load finished: waits for the grid script (when the page runs
// it), then one frame.
bool waitPainted(QWebEnginePage *page, bool gridScript = true)
{
    if (gridScript
        && !waitFor([&] { return evalSync(page, QStringLiteral("window.gridViewScrollReady === true")).toBool(); },
                    120000))
        return false;
    evalSync(page, QStringLiteral("window.__painted = false;"
                                  " requestAnimationFrame(function(){ window.__painted = true; }); 1"));
    return waitFor([&] { return evalSync(page, QStringLiteral("window.__painted === true")).toBool(); }, 60000);
}

QString buildPage(int rows)
{
    clstablarepor t;
    t.initialize();
    t.setalto(600);
    t.setfreezecolumncount(0);
    t.setclasscss(QStringLiteral(".BTN_NOMBRE{width:220px; text-align:left; background:none; border:none;}"));
    t.setheader2(QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\"><th class=\"thCol\">Cliente</th>"
                                "<th class=\"thCol\">Crédito</th><th class=\"thCol\">Saldo</th>"
                                "<th class=\"thCol\">Cuota</th><th class=\"thCol\">Atraso</th>"
                                "<th class=\"thCol\">Inicio</th><th class=\"thCol\">Fin</th>"
                                "<th class=\"thCol\">Estado</th></tr>"));
    QString out;
    out.reserve(qsizetype(rows) * 700);
    for (int i = 0; i < rows; ++i) {
        Map credit;
        credit.put(QStringLiteral("id_credito"), 100000 + i);
        credit.put(QStringLiteral("nombre"), QStringLiteral("Cliente número %1").arg(i));
        credit.put(QStringLiteral("saldo"), 1500.25 + i);
        credit.put(QStringLiteral("cuota"), 150);
        credit.put(QStringLiteral("atraso"), i % 9);
        credit.put(QStringLiteral("fecha_ini"), QStringLiteral("2024-01-15"));
        credit.put(QStringLiteral("fecha_fin"), QStringLiteral("2024-06-15"));
        credit.put(QStringLiteral("estado"), QStringLiteral("ACTIVO"));
        Map cell;
        cell.put(QStringLiteral("data"), QVariant::fromValue(credit));
        cell.put(QStringLiteral("tipo_fila"), QStringLiteral("SQL"));
        cell.put(QStringLiteral("COLUMNA"), QStringLiteral("nombre"));
        cell.put(QStringLiteral("DATO"), credit.value(QStringLiteral("nombre")));
        cell.put(QStringLiteral("CSS_CLASS"), QStringLiteral("BTN_NOMBRE"));
        out += QStringLiteral("<tr class=\"GridViewScrollItem\"><td>");
        out += t.creaboton(cell, QString());
        out += QStringLiteral("</td><td>%1</td><td>%2</td><td>150</td><td>%3</td><td>2024-01-15</td>"
                              "<td>2024-06-15</td><td>ACTIVO</td></tr>\n")
                   .arg(100000 + i)
                   .arg(1500.25 + i, 0, 'f', 2)
                   .arg(i % 9);
    }
    t.filas = out;
    return t.gethtmlbody();
}

qint64 peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Time spent inside WebView::loadHtml itself (the text to UTF-8 and to its
// file), the part of "shown" that the floor does not have.
std::vector<double> g_loadCall;

// loadHtml through the application's web view, to the painted grid.
double timeShown(const QString &html)
{
    WebView view;
    view.resize(1000, 700);
    view.show();
    view.setOverrideUrl([](const QString &) { return true; });
    bool finished = false;
    QObject::connect(&view, &WebView::pageFinished, [&] { finished = true; });
    QElapsedTimer t;
    t.start();
    view.loadHtml(html);
    g_loadCall.push_back(double(t.nsecsElapsed()) / 1e6);
    if (!waitFor([&] { return finished; }, 120000) || !waitPainted(view.engineView()->page()))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

// A plain engine view loading the finished page from a static file.
double timeFloor(const QString &path, bool gridScript = true)
{
    QWebEngineView view;
    view.resize(1000, 700);
    view.show();
    bool finished = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    QElapsedTimer t;
    t.start();
    view.setUrl(QUrl::fromLocalFile(path));
    if (!waitFor([&] { return finished; }, 120000) || !waitPainted(view.page(), gridScript))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    // Build the page text (median of the repeats).
    std::vector<double> builds;
    QString html;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer t;
        t.start();
        html = buildPage(rows);
        builds.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const QByteArray utf8 = html.toUtf8();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grid.html"));
    // The same page without the grid's start, to show what the grid script
    // itself costs (for information; no target).
    const QString plainPath = dir.filePath(QStringLiteral("plain.html"));
    QString plain = html;
    plain.replace(QStringLiteral("gridViewScroll.prepare();"), QString());
    plain.replace(QStringLiteral("gridViewScroll.enhance();"), QString());
    for (const auto &[p, bytes] : {std::pair{path, utf8}, std::pair{plainPath, plain.toUtf8()}}) {
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
            return 1;
        }
    }

    // Warm the engine up (process start, first page) before measuring.
    timeFloor(path);

    // The runs alternate which of the two goes first.
    std::vector<double> shown, floor, bare;
    for (int r = 0; r < repeats; ++r) {
        double s = 0, f = 0;
        if (r % 2 == 0) {
            s = timeShown(html);
            f = timeFloor(path);
        } else {
            f = timeFloor(path);
            s = timeShown(html);
        }
        const double n = timeFloor(plainPath, false);
        if (s < 0 || f < 0 || n < 0) {
            std::fprintf(stderr, "the grid did not show\n");
            return 1;
        }
        shown.push_back(s);
        floor.push_back(f);
        bare.push_back(n);
    }

    const double b = median(builds), s = median(shown), f = median(floor);
    std::printf("grid page: %d rows x 8 columns, %.2f MB of HTML\n", rows, utf8.size() / (1024.0 * 1024.0));
    std::printf("build  (rows + gethtmlbody)          : %8.1f ms\n", b);
    std::printf("shown  (loadHtml to painted grid)    : %8.1f ms\n", s);
    std::printf("floor  (static file to painted grid) : %8.1f ms\n", f);
    std::printf("build / floor = %.3f (target <= 0.05)\n", b / f);
    std::printf("shown / floor = %.3f (target <= 1.30)\n", s / f);
    std::printf("inside loadHtml (to UTF-8, to its file): %.1f ms\n", median(g_loadCall));
    std::printf("same page without the grid script, static file: %.1f ms (grid script share %.1f %%)\n",
                median(bare), 100.0 * (f - median(bare)) / f);
    std::printf("runs (ms): shown");
    for (double v : shown)
        std::printf(" %.0f", v);
    std::printf(" | floor");
    for (double v : floor)
        std::printf(" %.0f", v);
    std::printf(" | without script");
    for (double v : bare)
        std::printf(" %.0f", v);
    std::printf("\npeak memory of this process (VmHWM): %lld kB\n", peakKb());
    return 0;
}
