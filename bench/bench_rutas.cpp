// Replacing one user's rows of the local route table after a route download
// (every element checked, then delete and inserts as one transaction), next to
// the floor: the same inserts as one prepared batch in one transaction.
//
//   bench_rutas [routes] [rounds]     (defaults: 200 routes, 15 rounds)
//
// Works on a real "rutas.dll" in a temporary documents folder that also holds
// the rows of four other users. Prints the best time of each in ms and the
// ratio to the floor (the target is 1.5 at most).

#include "core/local/shared.h"
#include "pages/menu/clsrutas.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace vorn;

namespace {

QVariantList routeList(int n, int round)
{
    QVariantList list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        QJsonObject info;
        info.insert(QStringLiteral("correo"), QStringLiteral("ruta%1@rutas.example.com").arg(i));
        info.insert(QStringLiteral("pass"), QStringLiteral("clave-%1-%2").arg(i).arg(round));
        info.insert(QStringLiteral("cod_reg"), QStringLiteral("REG-%1-%2").arg(i).arg(round));
        info.insert(QStringLiteral("version_nombre"), QStringLiteral("Tesmar1 9.4"));
        Map element;
        element.put(QStringLiteral("info"), QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
        element.put(QStringLiteral("nom_ruta"), QStringLiteral("Ruta número %1").arg(i));
        element.put(QStringLiteral("cod_ruta"), QString::number(1000 + i));
        element.put(QStringLiteral("batalla"), double((i * 7919 + round) % 100000));
        list.append(QVariant::fromValue(element));
    }
    return list;
}

QList<QVariantList> rowsOf(const QVariantList &list, const QString &user)
{
    QList<QVariantList> rows;
    for (const QVariant &v : list) {
        const Map m = values::toMap(v);
        rows.append({m.get(QStringLiteral("info")), m.get(QStringLiteral("nom_ruta")), m.get(QStringLiteral("cod_ruta")),
                     user, qint64(m.get(QStringLiteral("batalla")).toDouble())});
    }
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("vorn-bench"));

    clsrutas rutas;
    rutas.initialize();
    for (int u = 2; u <= 5; ++u)
        rutas.replaceRows(QStringLiteral("U%1").arg(u), routeList(n, u));

    const QString insert =
        QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)");
    qint64 bestReplace = -1;
    qint64 bestFloor = -1;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        const QVariantList list = routeList(n, r);

        // The floor: the same rows, one prepared batch, one transaction, on
        // a table without the user's rows.
        rutas.db.exec(QStringLiteral("delete from rutas where cod_user = 'U1'"));
        const QList<QVariantList> rows = rowsOf(list, QStringLiteral("U1"));
        t.start();
        if (!rutas.db.batch(insert, rows)) {
            std::fprintf(stderr, "floor batch failed: %s\n", qPrintable(rutas.db.lastError()));
            return 1;
        }
        const qint64 floorNs = t.nsecsElapsed();

        // The replacement of the user's rows as a download does it.
        t.start();
        QString why;
        if (!rutas.replaceRows(QStringLiteral("U1"), list, &why)) {
            std::fprintf(stderr, "replacement failed: %s\n", qPrintable(why));
            return 1;
        }
        const qint64 replaceNs = t.nsecsElapsed();

        bestFloor = bestFloor < 0 ? floorNs : std::min(bestFloor, floorNs);
        bestReplace = bestReplace < 0 ? replaceNs : std::min(bestReplace, replaceNs);
    }
    const auto count = rutas.db.scalar(QStringLiteral("select count(*) from rutas where cod_user = 'U1'"));
    if (!count || count->toInt() != n) {
        std::fprintf(stderr, "unexpected row count\n");
        return 1;
    }
    const double floorMs = double(bestFloor) / 1e6;
    const double replaceMs = double(bestReplace) / 1e6;
    std::printf("routes: %d, rounds: %d\n", n, rounds);
    std::printf("floor (prepared batch, one transaction): %8.3f ms\n", floorMs);
    std::printf("replacement of the user's rows:          %8.3f ms  (%.2f x floor)\n", replaceMs, replaceMs / floorMs);
    return 0;
}
