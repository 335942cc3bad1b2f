// The routes tab of the menu with many routes: opening the tab (the server's
// answer decoded and checked, the list filled in route order and painted; the
// list is stored in the local route table right after, off the UI thread, and
// the time until it is stored is shown too), opening the tab once the routes
// are stored (the rows kept from the store, or read back from the table in
// route order, filled, painted) and one keystroke of the name filter (the
// search of the user's rows, the list filled and painted), each
// next to its floor: the same list widget filled with plain text rows of the
// same names and painted. Each step, ours and the floor, ends as it does in the
// application: the event loop lays the list out and paints the window (list,
// frame, scroll bar) with nothing left pending, so a step is charged all the
// work it causes.
//
//   bench_routestab [routes] [rounds]     (defaults: 500 routes, 15 rounds)
//
// Runs offscreen on a real "rutas.dll" in a temporary documents folder.
// Prints the best and the worst time of each in ms and the ratio of the bests
// (the target is 2 at most), and the longest step the UI thread made in one go
// (the target is 100 ms at most).

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/pgmenu.h"
#include "pages/menu/routerows.h"
#include "platform/files.h"
#include "platform/views.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace vorn;

namespace {

// The server's answer: Base64 of the JSON array of routes.
QString answerOf(int n)
{
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        QJsonObject info;
        info.insert(QStringLiteral("correo"), QStringLiteral("ruta%1@rutas.example.com").arg(i));
        info.insert(QStringLiteral("pass"), QStringLiteral("clave%1").arg(i));
        info.insert(QStringLiteral("cod_reg"), QStringLiteral("REG-%1").arg(i));
        info.insert(QStringLiteral("version_nombre"), QStringLiteral("1.0"));
        QJsonObject o;
        o.insert(QStringLiteral("info"), QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
        o.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ruta número %1").arg(i));
        o.insert(QStringLiteral("cod_ruta"), QString::number(1000 + i));
        o.insert(QStringLiteral("batalla"), double((i * 7919) % 100000));
        list.append(o);
    }
    return QString::fromLatin1(QJsonDocument(list).toJson(QJsonDocument::Compact).toBase64());
}

struct Times {
    qint64 best = -1;
    qint64 worst = 0;
    void add(qint64 ns)
    {
        best = best < 0 ? ns : std::min(best, ns);
        worst = std::max(worst, ns);
    }
};

// The event loop's turns after a change of the list: its deferred layout, the
// window's paint and whatever those leave behind, until nothing is pending.
void paintAndSettle(QWidget *list)
{
    list->update();
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The floor: the same list widget, plain text rows of the same height.
void plainFill(ItemList *list, const QStringList &names)
{
    list->clear();
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name);
        item->setSizeHint(QSize(0, routerows::kRowHeight));
        list->addItem(item);
    }
    paintAndSettle(list);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

QCoro::Task<void> storeInto(clsrutas *rutas, RouteDownload download, Map *out, bool *done)
{
    *out = co_await rutas->storeRutas(std::move(download));
    *done = true;
}

// The longest time the UI thread worked between two waits for events.
struct StepWatch {
    QElapsedTimer clock;
    qint64 longest = 0;
    bool running = false;
    void awake()
    {
        clock.start();
        running = true;
    }
    void aboutToBlock()
    {
        if (running)
            longest = std::max(longest, clock.nsecsElapsed());
        running = false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn-bench"));
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    // A session of user B1: the route table's reads are that user's rows.
    clsaccesos accesos;
    accesos.initialize();
    Map session;
    session.put(QStringLiteral("cod_user"), QStringLiteral("B1"));
    session.put(QStringLiteral("cod_vn"), QStringLiteral("1"));
    session.put(QStringLiteral("correo"), QStringLiteral("b1@example.com"));
    session.put(QStringLiteral("pass"), QStringLiteral("x"));
    session.put(QStringLiteral("nom_em"), QStringLiteral("Bench"));
    session.put(QStringLiteral("rango"), 1);
    QDir().mkpath(QFileInfo(files::docPath(QStringLiteral("memoria.dll"))).absolutePath());
    files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
    if (accesos.getcod_user() != QLatin1String("B1")) {
        std::fprintf(stderr, "bench_routestab: the session was not written\n");
        return 1;
    }
    clsrutas rutas;
    rutas.initialize();
    rutas.accesos = &accesos;
    const QString answer = answerOf(n);

    QWidget window;
    window.resize(480, 800);
    auto *column = new QVBoxLayout(&window);
    auto *routes = new ItemList(&window);
    routes->setItemDelegate(new routerows::Delegate(routes));
    routes->setUniformItemSizes(true);
    auto *plain = new ItemList(&window);
    plain->setUniformItemSizes(true);
    column->addWidget(routes);
    column->addWidget(plain);
    window.show();
    QCoreApplication::processEvents();

    pgmenu page;
    page.listrutas = routes;
    // What the tab does when it opens, before its rows arrive.
    QElapsedTimer opening;
    opening.start();
    routerows::prepare(routes->viewport());
    const qint64 prepared = opening.nsecsElapsed();

    StepWatch watch;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { watch.awake(); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { watch.aboutToBlock(); });

    const QString criterion = QStringLiteral("ABONOS");
    Times open, openFloor, stored, key, keyFloor, listPart, readPart;
    qint64 longestStep = prepared;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        // Opening the tab: answer -> list shown.
        t.start();
        RouteDownload download = clsrutas::checkAnswer(QStringLiteral("B1"), answer);
        if (!download.failure.isEmpty()) {
            std::fprintf(stderr, "bench_routestab: the answer was refused\n");
            return 1;
        }
        page.fillRoutes(clsrutas::inRouteOrder(download.rows, criterion), criterion);
        paintAndSettle(routes);
        open.add(t.nsecsElapsed());
        longestStep = std::max(longestStep, t.nsecsElapsed());

        // ... and stored in the table, while the UI thread waits for events.
        const QStringList names = [&] {
            QStringList out;
            for (const QVariantList &row : std::as_const(download.rows))
                out.append(row.at(1).toString());
            return out;
        }();
        Map result;
        bool done = false;
        QElapsedTimer call;
        call.start();
        storeInto(&rutas, std::move(download), &result, &done);
        longestStep = std::max(longestStep, call.nsecsElapsed());
        watch.longest = 0;
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stored.add(t.nsecsElapsed());
        longestStep = std::max(longestStep, watch.longest);
        if (values::toBool(result.get(QStringLiteral("err")))) {
            std::fprintf(stderr, "bench_routestab: the rows were not stored: %s\n",
                         qPrintable(result.text(QStringLiteral("msj"))));
            return 1;
        }

        t.start();
        plainFill(plain, names);
        openFloor.add(t.nsecsElapsed());

        // Opening the tab once the routes are stored: the rows (kept from the
        // store), fill, paint; and the same with the rows read from the table
        // (the first opening after a login).
        t.start();
        page.fillRoutes(rutas.routeRows(), criterion);
        paintAndSettle(routes);
        listPart.add(t.nsecsElapsed());
        longestStep = std::max(longestStep, t.nsecsElapsed());
        t.start();
        page.fillRoutes(rutas.readRouteRows(), criterion);
        paintAndSettle(routes);
        readPart.add(t.nsecsElapsed());
        longestStep = std::max(longestStep, t.nsecsElapsed());

        // One keystroke of the filter: "1" matches most names.
        t.start();
        const QList<RouteRow> found = rutas.routeRows(QStringLiteral("1"));
        page.fillRoutes(found, criterion);
        paintAndSettle(routes);
        key.add(t.nsecsElapsed());
        longestStep = std::max(longestStep, t.nsecsElapsed());

        QStringList foundNames;
        for (const RouteRow &m : found)
            foundNames.append(m.nom);
        t.start();
        plainFill(plain, foundNames);
        keyFloor.add(t.nsecsElapsed());
    }
    if (rutas.routeRows().size() != n) {
        std::fprintf(stderr, "bench_routestab: the table does not hold the routes\n");
        return 1;
    }
    std::printf("routes %d, rounds %d, rows after the keystroke %d\n", n, rounds, routes->count());
    std::printf("open tab (answer -> list shown):   best %.2f ms, worst %.2f ms | floor best %.2f ms, worst %.2f ms | ratio %.2f\n",
                ms(open.best), ms(open.worst), ms(openFloor.best), ms(openFloor.worst),
                double(open.best) / double(openFloor.best));
    std::printf("  ... and stored in the table (off the UI thread): best %.2f ms, worst %.2f ms\n", ms(stored.best),
                ms(stored.worst));
    std::printf("open tab, the routes stored (rows kept, fill, paint): best %.2f ms, worst %.2f ms | ratio %.2f\n",
                ms(listPart.best), ms(listPart.worst), double(listPart.best) / double(openFloor.best));
    std::printf("  ... the rows read from the table (read, fill, paint): best %.2f ms, worst %.2f ms | ratio %.2f\n",
                ms(readPart.best), ms(readPart.worst), double(readPart.best) / double(openFloor.best));
    std::printf("keystroke:  best %.2f ms, worst %.2f ms | floor best %.2f ms, worst %.2f ms | ratio %.2f\n",
                ms(key.best), ms(key.worst), ms(keyFloor.best), ms(keyFloor.worst),
                double(key.best) / double(keyFloor.best));
    std::printf("longest UI-thread step: %.2f ms (the rows prepared when the tab opened: %.2f ms)\n",
                ms(longestStep), ms(prepared));
    return 0;
}
