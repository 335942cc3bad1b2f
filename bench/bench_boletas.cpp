// The winning-ticket list with many matches: from the server's answer (two
// Base64 layers) to the list shown, then a scroll to its end, next to the
// floor: a QListWidget of as many plain text items, shown and scrolled the
// same way.
//
//   bench_boletas [matches] [rounds]     (defaults: 20000 matches, 5 rounds)
//
// Runs the real page (its layout, its list and the shared item layout of its
// items) offscreen. Prints the best time of each in ms, the ratio to the
// floor (the target is 2 at most) and the longest single step of the UI
// thread (an event delivered, or the answer's handling; the target is under
// 100 ms).

#include "core/util/base64.h"
#include "core/util/resources.h"
#include "pages/clients/pgboleta.h"
#include "ui/common/viewregistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QScrollBar>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>

using namespace vorn;

namespace {

// Times every event the UI thread delivers from its loop (the outermost
// deliveries), keeping the longest.
class TimedApp : public QApplication
{
public:
    using QApplication::QApplication;
    qint64 longestNs = 0;
    QString longestWhat;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = QStringLiteral("event %1 to %2").arg(int(event->type())).arg(QString::fromLatin1(receiver->metaObject()->className()));
        }
        --m_depth;
        return r;
    }

private:
    int m_depth = 0;
};

TimedApp *timedApp() { return static_cast<TimedApp *>(QCoreApplication::instance()); }

QString answerText(int n)
{
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        QJsonObject o;
        o.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ruta %1").arg(i % 40));
        o.insert(QStringLiteral("nom"), QStringLiteral("Cliente número %1").arg(i));
        o.insert(QStringLiteral("bl"), QStringLiteral("%1").arg(i % 10000, 4, 10, QLatin1Char('0')));
        o.insert(QStringLiteral("dni"), 10000000 + i);
        o.insert(QStringLiteral("dr"), QStringLiteral("Calle %1").arg(i % 200));
        o.insert(QStringLiteral("cel"), QStringLiteral("3%1").arg(100000000 + i));
        o.insert(QStringLiteral("entrega"), 150000 + i);
        o.insert(QStringLiteral("blv"), 2000);
        list.append(o);
    }
    QJsonObject data;
    data.insert(QStringLiteral("list"),
                QString::fromLatin1(QJsonDocument(list).toJson(QJsonDocument::Compact).toBase64()));
    return QString::fromLatin1(QJsonDocument(data).toJson(QJsonDocument::Compact).toBase64());
}

// Lets the loop run until nothing is pending and the window has painted.
void settle(QWidget *window)
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        window->repaint();
    }
}

qint64 floorRound(int n)
{
    QStringList texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts.append(QStringLiteral("Ruta %1 Cliente número %2 Boleta: %3").arg(i % 40).arg(i).arg(i % 10000));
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

qint64 pageRound(int n, const QString &answer, int *built)
{
    pgboleta page;
    QWidget window;
    window.resize(400, 700);
    page.Page_Created(&window);
    window.show();
    settle(&window);
    timedApp()->longestNs = 0;
    QElapsedTimer t;
    t.start();
    {
        // The page handles the answer in three steps of the UI thread, with
        // a turn of the event loop between them: the answer's object, its
        // list, the filling of the list.
        Map data;
        QVariantList matches;
        const auto step = [](const char *what, const std::function<void()> &work) {
            QElapsedTimer timer;
            timer.start();
            work();
            const qint64 ns = timer.nsecsElapsed();
            if (qEnvironmentVariableIsSet("BENCH_STEPS"))
                std::printf("%s %.1f ms\n", what, ns / 1e6);
            if (ns > timedApp()->longestNs) {
                timedApp()->longestNs = ns;
                timedApp()->longestWhat = QString::fromLatin1(what);
            }
            QCoreApplication::processEvents();
        };
        step("the answer's object", [&] { data = base64::tomap(answer, true); });
        step("its list", [&] { matches = pgboleta::readMatches(data); });
        step("the list's filling", [&] { page.listMatches(matches); });
    }
    settle(&window);
    page.listganadores->scrollToBottom();
    settle(&window);
    const qint64 elapsed = t.nsecsElapsed();
    *built = 0;
    for (int i = 0; i < page.listganadores->size(); ++i)
        *built += page.listganadores->isBuilt(i) ? 1 : 0;
    if (page.listganadores->size() != n || !page.listganadores->isBuilt(n - 1)) {
        std::fprintf(stderr, "the list was not filled\n");
        std::exit(2);
    }
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn-bench"));
    initResources();
    registerAllViews();
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString answer = answerText(n);

    qint64 bestFloor = -1;
    qint64 bestPage = -1;
    qint64 longest = 0;
    QString longestWhat;
    int built = 0;
    for (int r = 0; r < rounds; ++r) {
        const qint64 f = floorRound(n);
        const qint64 p = pageRound(n, answer, &built);
        if (timedApp()->longestNs > longest) {
            longest = timedApp()->longestNs;
            longestWhat = timedApp()->longestWhat;
        }
        bestFloor = bestFloor < 0 ? f : std::min(bestFloor, f);
        bestPage = bestPage < 0 ? p : std::min(bestPage, p);
    }
    std::printf("matches %d, rounds %d\n", n, rounds);
    std::printf("floor (QListWidget, plain text)   %8.1f ms\n", bestFloor / 1e6);
    std::printf("winning-ticket list               %8.1f ms  (ratio %.2f, target <= 2)\n", bestPage / 1e6,
                double(bestPage) / double(bestFloor));
    std::printf("longest UI-thread step            %8.1f ms  (target < 100): %s\n", longest / 1e6,
                qPrintable(longestWhat));
    std::printf("item views built                  %8d of %d\n", built, n);
    return 0;
}
