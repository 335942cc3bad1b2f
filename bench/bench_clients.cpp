// Clients grid benchmark: all routes of the demo company with the credits of
// the demo server's generator (20,000 by default), shown with the clients
// page's own markup on the grid page:
//   page       as the clients page shows it: the first rows read from the
//              start of the answer and shown at once in front of the page
//              shown (WebView::showInFront, in the engine page made ahead
//              while the server answers), the whole answer read and the
//              page written straight into UTF-8 on worker threads
//              (clientsgrid::buildGridPageInBackground), the page file
//              written there too, then read by the engine behind the first
//              rows (WebView::loadHtmlFileBehind);
//   general    the page's earlier flow for comparison: base64::tomap,
//              readAnswer, RowsBuilder and pageHtml on the UI thread, then
//              loadHtml;
// next to
//   floor      the same finished page loaded from a file (nothing to decode
//              or build: what the engine alone takes), and
//   reference  the same rows in the grid page's old design
//              (bench/gridpage_reference.h), each with its credit's
//              payload and its colours' style as then, from loadHtml;
//   old        the page as the clients page made it before its credits
//              were kept beside it: each row's name button carrying its
//              credit's payload in its own onclick, each amount cell its
//              state's colours in its own style (put back into the page
//              made now).
//
// The answer is fetched once from a vorn-standin started with --credits N,
// through the application's server client; each run then starts, in a
// process of its own, from the answer in hand (the result map's dataResult
// text) and measures:
//   decode     dataResult's Base64 and JSON up to listCred's text, the
//              places of its credits and the reading of every credit (the
//              answer known good; general: up to the credits' maps);
//   build      the rows and the page text (page: on worker threads, the
//              first rows handed to the view before the others are
//              written);
//   file       (page) writing the page file, on the worker too;
//   handed     from the answer in hand until the view gets the first page;
//   first rows until a frame holding the first body rows has been painted
//              (page: in the first rows' page, a screen and a half of rows);
//   complete   until the whole page's load has ended, the grid script is
//              done, every row is in the document shown and one more frame
//              has been painted;
//   peak       the highest memory of the process and its engine processes
//              (sum of PSS and sum of RSS, sampled every 20 ms), in runs of
//              their own: a run measures times or memory (see benchkit.h),
//              and the two kinds are interleaved with the designs.
// The machine's load average is printed with the figures: the machine may be
// shared.
//
// Usage: bench_clients [repeats] [credits]         (medians of the repeats)
//        bench_clients --one <answer file> <design> [times|memory]
//                                                   (one run; used by the above)
//        bench_clients --fetch <answer file> [credits] (saves an answer)
// <design> is page, general, floor or reference.
// vorn-standin is looked for next to this program's build folder
// (../tools/vorn-standin) unless VORN_STANDIN names it.
// Run with QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu for a headless run.
#include "benchkit.h"
#include "gridpage_reference.h"

#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "core/util/map.h"
#include "pages/clients/clientsfast.h"
#include "pages/clients/clientsgrid.h"
#include "platform/webview.h"
#include "ui/common/clstablarepor.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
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


// The rows and page of the clients grid from the answer in hand, as the
// page makes them (the event loop runs between slices of rows).
struct Built {
    QString html;
    QString rows;
    QString classesCss; // (rows only) the rules of the rows' state classes
    int credits = 0;
    double decodeMs = 0;
    double buildMs = 0;
    double rowsMs = 0; // of buildMs: the rows alone
    std::shared_ptr<const clientsgrid::GridCredits> kept; // the rows' credits
};

bool buildFromAnswer(const QString &dataResult, bool wholePage, Built &out)
{
    try {
        QElapsedTimer clock;
        clock.start();
        const Map data = base64::tomap(dataResult, true);
        clientsgrid::Answer answer = clientsgrid::readAnswer(data);
        out.decodeMs = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        clientsgrid::RowsBuilder rows(answer);
        while (!rows.step(8))
            QCoreApplication::processEvents();
        out.credits = int(answer.credits.size());
        out.kept = clientsgrid::GridCredits::fromAnswer(answer, 0);
        out.rowsMs = double(clock.nsecsElapsed()) / 1e6;
        if (wholePage)
            out.html = clientsgrid::pageHtml(rows.take(), 600, 0, rows.classes());
        else
            out.rows = rows.take();
        out.classesCss = rows.classes().css();
        out.buildMs = double(clock.nsecsElapsed()) / 1e6;
        return true;
    } catch (const VornError &e) {
        std::fprintf(stderr, "the answer could not be read: %s\n", qPrintable(e.message()));
        return false;
    }
}

// The clients page's earlier design from the page as it is made now: each
// row's name button carried its credit's payload (the Base64 of the
// credit's JSON text) in its own onclick, where the page now answers a tap
// on any row by the row's number. The parts of the page, its first rows'
// page and its file are made again that way; the time it takes into ms.
QByteArray withPayloads(const QByteArray &page, const clientsgrid::GridCredits &credits)
{
    static const QByteArray button = "<button class=\"btnNom\">";
    QByteArray out;
    out.reserve(page.size() * 4);
    qsizetype from = 0;
    qsizetype row = 0;
    while (true) {
        const qsizetype at = page.indexOf(button, from);
        if (at < 0)
            break;
        out.append(page.constData() + from, at - from);
        out.append("<button class=\"btnNom\" onclick=\"pulsa_cell('");
        out.append(credits.payload(row++).toLatin1());
        out.append("')\" >");
        from = at + button.size();
    }
    out.append(page.constData() + from, page.size() - from);
    return out;
}

// The earlier amount cells: each carried its state's colours in a style
// attribute of its own, where the page now names a class per state (rules
// "#gvMain td.e<n> { <declarations> }" in its head). The rules leave the
// head and every cell of a class gets the style back.
QByteArray withInlineStyles(const QByteArray &page)
{
    static const QRegularExpression rule(QStringLiteral("\\n#gvMain td\\.e(\\d+) \\{ ([^}]*) \\}"));
    const qsizetype bodyAt = page.indexOf("<tbody");
    const QString head = QString::fromUtf8(page.left(bodyAt < 0 ? page.size() : bodyAt));
    std::map<QByteArray, QByteArray> cells; // "<td class=\"e<n>\">" -> "<td style=\"…\">"
    QString headOut;
    qsizetype from = 0;
    for (auto it = rule.globalMatch(head); it.hasNext();) {
        const auto m = it.next();
        headOut += head.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        cells["<td class=\"e" + m.captured(1).toLatin1() + "\">"] = "<td style=\"" + m.captured(2).toUtf8() + "\">";
    }
    headOut += head.mid(from);
    QByteArray out = headOut.toUtf8();
    out.reserve(page.size() * 2);
    static const QByteArray open = "<td class=\"e";
    qsizetype at = head.toUtf8().size();
    while (true) {
        const qsizetype next = page.indexOf(open, at);
        if (next < 0)
            break;
        const qsizetype end = page.indexOf('>', next);
        const auto found = cells.find(page.mid(next, end + 1 - next));
        out.append(page.constData() + at, next - at);
        if (found != cells.end())
            out.append(found->second);
        else
            out.append(page.constData() + next, end + 1 - next);
        at = end + 1;
    }
    out.append(page.constData() + at, page.size() - at);
    return out;
}

bool toOldDesign(clientsgrid::GridPage &page, double &ms)
{
    QElapsedTimer clock;
    clock.start();
    if (!page.credits)
        return false;
    const QByteArray whole = withInlineStyles(withPayloads(page.html(), *page.credits));
    page.parts = {whole};
    if (!page.previewParts.isEmpty()) {
        QByteArray preview;
        for (const QByteArray &part : std::as_const(page.previewParts))
            preview += part;
        page.previewParts = {withInlineStyles(withPayloads(preview, *page.credits))};
    }
    if (!page.file.isEmpty()) {
        QFile f(page.file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(whole) != whole.size())
            return false;
    }
    ms = double(clock.nsecsElapsed()) / 1e6;
    return true;
}

int runOne(const QString &answerFile, const QString &design, Measure measure)
{
    measureOnly(measure);
    QFile f(answerFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(answerFile));
        return 2;
    }
    QString dataResult = QString::fromLatin1(f.readAll());
    f.close();

    WebView view;
    view.resize(1000, 700);
    view.show();
    view.setOverrideUrl([](const QString &) { return true; });
    QWebEnginePage *page = view.engineView()->page();
    int finished = 0;
    bool fileFinished = false; // the page read from its file is shown
    QObject::connect(&view, &WebView::pageFinished, [&](const QString &url) {
        ++finished;
        fileFinished = fileFinished || QUrl(url).isLocalFile();
    });
    view.loadHtml(QStringLiteral("<html><body>warm</body></html>"));
    if (!waitFor([&] { return finished == 1; }, 60000))
        return 1;
    // In every page of the run (the first rows show in a page of their own,
    // which another one replaces before the end): their time also comes as
    // the page's title.
    installFirstRowsProbe(QWebEngineProfile::defaultProfile(), QStringLiteral("#gvMain tbody tr"));
    QWebEngineScript titleProbe;
    titleProbe.setName(QStringLiteral("firstRowsTitle"));
    titleProbe.setInjectionPoint(QWebEngineScript::DocumentCreation);
    titleProbe.setWorldId(QWebEngineScript::MainWorld);
    titleProbe.setSourceCode(QStringLiteral(R"js(
(function () {
    function tick() {
        if (window.__firstRowsAt) { document.title = 'firstRows:' + window.__firstRowsAt; return; }
        requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
})();
)js"));
    QWebEngineProfile::defaultProfile()->scripts()->insert(titleProbe);
    double firstTitleAt = 0;
    auto watchTitle = [&](QWebEnginePage *shown) {
        QObject::connect(shown, &QWebEnginePage::titleChanged, [&](const QString &title) {
            const double at = title.startsWith(QLatin1String("firstRows:")) ? title.mid(10).toDouble() : 0;
            if (at > 0 && (firstTitleAt == 0 || at < firstTitleAt))
                firstTitleAt = at;
        });
    };
    watchTitle(page);

    // What is ready before the clock starts: nothing for the page; the
    // finished page (in its file) for the floor; the old design's page
    // text for the reference.
    Built built;
    QTemporaryDir dir;
    QString floorFile;
    QString referenceHtml;
    if (design == QLatin1String("floor")) {
        if (!buildFromAnswer(dataResult, true, built))
            return 1;
        floorFile = dir.filePath(QStringLiteral("clients.html"));
        QFile out(floorFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(built.html.toUtf8()) < 0)
            return 1;
        out.close();
    } else if (design == QLatin1String("reference")) {
        if (!buildFromAnswer(dataResult, false, built))
            return 1;
        clstablarepor t;
        t.initialize();
        t.setalto(600);
        t.setclasscss(clientsgrid::extraCss() + built.classesCss);
        t.setheader2(clientsgrid::headerRow());
        t.setfreezecolumncount(0);
        // The old design: each row carries its credit's payload, each
        // amount cell its colours.
        t.filas = QString::fromUtf8(withPayloads(built.rows.toUtf8(), *built.kept));
        built.rows = QString();
        referenceHtml = QString::fromUtf8(withInlineStyles(gridref::page(t).toUtf8()));
    } else if (design != QLatin1String("page") && design != QLatin1String("general") &&
               design != QLatin1String("old")) {
        std::fprintf(stderr, "unknown design\n");
        return 2;
    }

    if (design == QLatin1String("page")) {
        // As the clients page does while the server answers: the engine
        // page for the first rows is made ahead.
        view.prepareFront();
        if (!waitFor([&] { return view.frontPrepared(); }, 60000))
            return 1;
    }

    resetPeak();
    const double startEpoch = double(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer clock;
    clock.start();
    double pageMb = 0;
    int generalRows = 0;
    double fileMs = 0;
    double handedMs = 0; // when the first page went to the view
    double oldMs = 0;    // (old) putting the payloads back into the page
    // The credits kept beside the page (page, old): held as the clients
    // page holds them while its grid is shown.
    std::shared_ptr<const clientsgrid::GridCredits> kept;
    if (design == QLatin1String("page") || design == QLatin1String("old")) {
        // As the clients page does it: read and written on worker threads,
        // the page handed to the view as UTF-8; the first rows as soon as
        // every credit is known to read and the first ones are written.
        const bool old = design == QLatin1String("old");
        // The answer is the build's alone, as on the clients page.
        clientsgrid::GridBuild build = clientsgrid::buildGridPageInBackground(dataResult, 600, 1);
        dataResult = QString();
        bool firstShown = false;
        if (!old) {
            if (!waitFor([&] { return build.firstRows.isFinished(); }, 600000))
                return 1;
            clientsgrid::GridPageResult first = build.firstRows.result();
            if (!first.page.previewParts.isEmpty()) {
                handedMs = double(clock.nsecsElapsed()) / 1e6;
                kept = first.page.credits;
                view.showInFront(first.page.previewParts);
                watchTitle(view.engineView()->page());
                firstShown = true;
            }
        }
        if (!waitFor([&] { return build.whole.isFinished(); }, 600000))
            return 1;
        clientsgrid::GridPageResult result = build.whole.result();
        build = clientsgrid::GridBuild();
        if (!result.failure.isEmpty()) {
            std::fprintf(stderr, "the answer could not be read: %s\n", qPrintable(result.failure));
            return 1;
        }
        kept = result.page.credits;
        if (old && !toOldDesign(result.page, oldMs))
            return 1;
        built.credits = int(result.page.rows);
        built.decodeMs = result.page.decodeMs;
        built.rowsMs = result.page.rowsMs;
        built.buildMs = result.page.rowsMs + result.page.pageMs + oldMs;
        generalRows = result.page.generalRows;
        pageMb = result.page.size() / (1024.0 * 1024.0);
        fileMs = result.page.fileMs;
        if (!firstShown)
            handedMs = double(clock.nsecsElapsed()) / 1e6;
        if (firstShown) {
            if (result.page.file.isEmpty() || !view.loadHtmlFileBehind(result.page.file))
                view.loadHtmlUtf8(result.page.parts);
        } else if (!result.page.file.isEmpty() && !result.page.previewParts.isEmpty()) {
            view.loadHtmlUtf8(result.page.previewParts);
            if (!view.loadHtmlFileBehind(result.page.file))
                view.loadHtmlUtf8(result.page.parts);
        } else if (result.page.file.isEmpty() || !view.loadHtmlFile(result.page.file)) {
            view.loadHtmlUtf8(result.page.parts);
        }
        // As on the clients page: the page's text goes once handed to the
        // view (the credits stay, in kept).
        result = clientsgrid::GridPageResult();
    } else if (design == QLatin1String("general")) {
        // The page's earlier flow: decoded and built on the UI thread.
        if (!buildFromAnswer(dataResult, true, built))
            return 1;
        pageMb = built.html.toUtf8().size() / (1024.0 * 1024.0);
        handedMs = double(clock.nsecsElapsed()) / 1e6;
        view.loadHtml(built.html);
        built.html = QString();
    } else if (design == QLatin1String("floor")) {
        pageMb = built.html.toUtf8().size() / (1024.0 * 1024.0);
        built.html = QString();
        view.loadUrl(QUrl::fromLocalFile(floorFile).toString());
    } else {
        pageMb = referenceHtml.toUtf8().size() / (1024.0 * 1024.0);
        view.loadHtml(referenceHtml);
        referenceHtml = QString();
    }
    const bool loaded = waitFor([&] { return fileFinished; }, 600000);
    // The page shown now (the view may have put a new engine page in place).
    page = view.engineView()->page();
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
    double firstAt = evalSync(page, QStringLiteral("window.__firstRowsAt || 0")).toDouble();
    if (firstTitleAt > 0 && (firstAt <= 0 || firstTitleAt < firstAt))
        firstAt = firstTitleAt;
    if (rowCount != built.credits) {
        std::fprintf(stderr, "%d rows in the page, %d expected\n", rowCount, built.credits);
        return 1;
    }
    const bool built_here =
        design == QLatin1String("page") || design == QLatin1String("general") || design == QLatin1String("old");
    if (built_here)
        std::fprintf(stderr, "%s: decode %.1f ms, rows %.1f ms, page text %.1f ms, file %.1f ms, handed to the view at %.1f ms, credits read by the general reader %d\n",
                     qPrintable(design), built.decodeMs, built.rowsMs, built.buildMs - built.rowsMs, fileMs, handedMs,
                     generalRows);
    std::printf("RESULT %.1f %.1f %lld %lld %.2f %.1f %.1f %.1f %.1f\n", firstAt > 0 ? firstAt - startEpoch : -1.0,
                completeMs, g_peak.rssKb, g_peak.pssKb, pageMb, built_here ? built.decodeMs : 0.0,
                built_here ? built.buildMs : 0.0, fileMs, handedMs);
    return 0;
}

// ------------------------------------------------------------ the answer

QString standinProgram()
{
    const QString env = qEnvironmentVariable("VORN_STANDIN");
    if (!env.isEmpty())
        return env;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/vorn-standin"));
}

// Starts the demo server with the credits and fetches all routes' credits of
// the demo administrator; the result's dataResult, or empty.
QString fetchAnswer(int credits)
{
    QProcess server;
    server.setProgram(standinProgram());
    server.setArguments({QStringLiteral("--quiet"), QStringLiteral("--credits"), QString::number(credits)});
    server.start();
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(standinProgram()));
        return QString();
    }
    QString out;
    QString base;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QDeadlineTimer deadline(60000);
    while (base.isEmpty() && !deadline.hasExpired() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        out += QString::fromUtf8(server.readAllStandardOutput());
        const auto m = listening.match(out);
        if (m.hasMatch())
            base = m.captured(1);
    }
    QString dataResult;
    if (!base.isEmpty()) {
        Shared shared;
        clsapi_php api;
        shared.api_vorn = &api;
        setShared(&shared);
        api.url_api = base + QStringLiteral("/api.php");
        Map parametros;
        parametros.put(QStringLiteral("correo"), QStringLiteral("admin@cobranzas.example.com"));
        parametros.put(QStringLiteral("pass"), QStringLiteral("demo1234"));
        parametros.put(QStringLiteral("cod_vn"), QStringLiteral("1001"));
        parametros.put(QStringLiteral("codeRutas"),
                       QVariantList{QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")});
        parametros.put(QStringLiteral("estado"), QStringLiteral("Todos"));
        parametros.put(QStringLiteral("isf"), 0);
        parametros.put(QStringLiteral("filtro"), QString());
        parametros.put(QStringLiteral("dato"), QString());
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("clientes"));
        request.put(QStringLiteral("function"), QStringLiteral("getClientes"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        bool done = false;
        Map result;
        auto task = [](clsapi_php *a, Map r, Map *res, bool *d) -> QCoro::Task<void> {
            *res = co_await a->Setup(r);
            *d = true;
        }(&api, request, &result, &done);
        waitFor([&] { return done; }, 300000);
        if (done && result.get(QStringLiteral("err")).toInt() == 0)
            dataResult = result.text(QStringLiteral("dataResult"));
        else
            std::fprintf(stderr, "the demo server did not answer: %s\n", qPrintable(result.text(QStringLiteral("msj"))));
        setShared(nullptr);
    }
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    return dataResult;
}

struct Result {
    double firstRows = 0, complete = 0, rssMb = 0, pssMb = 0, pageMb = 0, decodeMs = 0, buildMs = 0, fileMs = 0,
           handedMs = 0;
};

bool runChild(const QString &answerFile, const QString &design, Measure measure, Result &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--one"), answerFile, design, QString::fromLatin1(measureName(measure))});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() < 9)
            return false;
        if (measure == Measure::Memory) {
            // Only the memory of this run counts.
            out.rssMb = f[2].toDouble() / 1024.0;
            out.pssMb = f[3].toDouble() / 1024.0;
            return true;
        }
        out.firstRows = f[0].toDouble();
        out.complete = f[1].toDouble();
        out.rssMb = f[2].toDouble() / 1024.0;
        out.pssMb = f[3].toDouble() / 1024.0;
        out.pageMb = f[4].toDouble();
        out.decodeMs = f[5].toDouble();
        out.buildMs = f[6].toDouble();
        out.fileMs = f[7].toDouble();
        out.handedMs = f[8].toDouble();
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--fetch") == 0) {
        // Saves the answer for --one runs by hand.
        QCoreApplication app(argc, argv);
        const QString dataResult = fetchAnswer(argc > 3 ? std::max(1, atoi(argv[3])) : 20000);
        QFile f(QString::fromLocal8Bit(argv[2]));
        return !dataResult.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(dataResult.toLatin1()) >= 0 ? 0 : 1;
    }
    if (argc >= 4 && qstrcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        return runOne(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]),
                      measureOf(argc > 4 ? QString::fromLatin1(argv[4]) : QString()));
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int credits = argc > 2 ? std::max(1, atoi(argv[2])) : 20000;
    QTemporaryDir dir;
    const QString answerFile = dir.filePath(QStringLiteral("answer.b64"));
    {
        const QString dataResult = fetchAnswer(credits);
        if (dataResult.isEmpty())
            return 1;
        QFile f(answerFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(dataResult.toLatin1()) < 0)
            return 1;
        std::printf("clients grid, all routes, %d credits from the demo generator; answer %.2f MB (Base64)\n",
                    credits, dataResult.size() / (1024.0 * 1024.0));
    }
    std::printf("median of %d runs each; times from the answer in hand (page, general) or from the load (floor, "
                "reference)\n"
                "decode = Base64, JSON and the reading of every credit; build = rows + page text;\n"
                "handed = answer in hand -> first page handed to the view (page: decode + the first rows)\n\n",
                repeats);
    std::printf("%-10s %8s %10s %9s %8s %10s %14s %12s %13s %13s\n", "design", "page MB", "decode ms", "build ms",
                "file ms", "handed ms", "first rows ms", "complete ms", "peak PSS MB", "peak RSS MB");
    std::fflush(stdout);
    const QStringList designs{QStringLiteral("page"), QStringLiteral("old"), QStringLiteral("general"),
                              QStringLiteral("floor"), QStringLiteral("reference")};
    std::map<QString, std::vector<Result>> runs;
    bool allOk = true;
    for (int r = 0; r < repeats; ++r) {
        QStringList order = designs;
        std::rotate(order.begin(), order.begin() + (r % order.size()), order.end());
        for (const QString &design : order) {
            Result res, memory;
            if (!runChild(answerFile, design, Measure::Times, res)
                || !runChild(answerFile, design, Measure::Memory, memory)) {
                std::fprintf(stderr, "%s: the run failed\n", qPrintable(design));
                allOk = false;
                continue;
            }
            res.rssMb = memory.rssMb;
            res.pssMb = memory.pssMb;
            runs[design].push_back(res);
        }
    }
    std::map<QString, Result> med;
    for (const QString &design : designs) {
        const std::vector<Result> &v = runs[design];
        auto pick = [&](double Result::*field) {
            std::vector<double> xs;
            for (const Result &x : v)
                xs.push_back(x.*field);
            return median(xs);
        };
        Result m{pick(&Result::firstRows), pick(&Result::complete), pick(&Result::rssMb), pick(&Result::pssMb),
                 pick(&Result::pageMb),    pick(&Result::decodeMs), pick(&Result::buildMs), pick(&Result::fileMs),
                 pick(&Result::handedMs)};
        med[design] = m;
        std::printf("%-10s %8.2f %10.1f %9.1f %8.1f %10.1f %14.0f %12.0f %13.0f %13.0f   runs (first rows / complete ms):",
                    qPrintable(design), m.pageMb, m.decodeMs, m.buildMs, m.fileMs, m.handedMs, m.firstRows,
                    m.complete, m.pssMb, m.rssMb);
        for (const Result &x : v)
            std::printf(" %.0f/%.0f", x.firstRows, x.complete);
        std::printf("\n");
    }
    const Result &page = med[QStringLiteral("page")];
    const Result &old = med[QStringLiteral("old")];
    if (old.complete > 0 && old.pssMb > 0) {
        auto best = [&](const QString &design, double Result::*field) {
            double b = 0;
            for (const Result &x : runs[design])
                if (x.*field > 0 && (b == 0 || x.*field < b))
                    b = x.*field;
            return b;
        };
        // The targets of these three are set against the one-table design
        // (reference), printed below: none stands beside these ratios.
        std::printf("\nagainst the earlier design (old: payloads in the page), medians (best):\n"
                    "  page size %.2f MB (old %.2f MB; target <= 8 MB)\n"
                    "  answer -> first rows painted: %.4f x (%.4f x best) of old's complete; "
                    "%.3f x of old's first rows\n"
                    "  answer -> grid complete: %.3f x (%.3f x best)\n"
                    "  peak PSS: %.3f x (%.3f x best)\n",
                    page.pageMb, old.pageMb, page.firstRows / old.complete,
                    best(QStringLiteral("page"), &Result::firstRows) / best(QStringLiteral("old"), &Result::complete),
                    old.firstRows > 0 ? page.firstRows / old.firstRows : -1.0, page.complete / old.complete,
                    best(QStringLiteral("page"), &Result::complete) / best(QStringLiteral("old"), &Result::complete),
                    page.pssMb / old.pssMb,
                    best(QStringLiteral("page"), &Result::pssMb) / best(QStringLiteral("old"), &Result::pssMb));
    }
    const Result &floor = med[QStringLiteral("floor")];
    const Result &ref = med[QStringLiteral("reference")];
    std::printf("\nmachine load (1, 5, 15 min averages) at the end: %s\n", qPrintable(loadAverages()));
    std::printf("page size %.2f MB; peak memory of the page run %.0f MB (PSS), %.0f MB (RSS)\n", page.pageMb,
                page.pssMb, page.rssMb);
    if (floor.complete > 0)
        std::printf("of the floor's complete: answer decode %.3f, HTML build %.3f (target <= 0.05), file write %.3f; "
                    "page complete / floor complete: %.2f\n",
                    page.decodeMs / floor.complete, page.buildMs / floor.complete, page.fileMs / floor.complete,
                    page.complete / floor.complete);
    if (ref.complete > 0)
        std::printf("against the one-table design (reference), medians:\n"
                    "  page first rows / reference complete: %.4f (target <= 0.01); page complete / reference "
                    "complete: %.3f (target <= 0.06); page peak PSS / reference peak PSS: %.3f (target <= 0.2)\n",
                    page.firstRows / ref.complete, page.complete / ref.complete,
                    ref.pssMb > 0 ? page.pssMb / ref.pssMb : -1.0);
    return allOk ? 0 : 1;
}
