// Reading large answers through the JSON/Base64 helpers, against
// QJsonDocument::fromJson of the same plain JSON text: a client list
// (12 keys a row) and a daily-movements list (14 keys a row, about 330 bytes).
//
//   bench_base64 [rows] [rounds] [movement rows] [movement rounds]
//       (defaults: 20000 rows, 7 rounds; 200000 movement rows, 3 rounds;
//        0 movement rows skips the movements, 0 rows the client list)
//
// Prints the best and the median time of each reader in ms and their ratios
// to the plain parse measured in the same run (the median is the figure to
// quote on a busy machine; the best shows what the code can do). The
// helpers' times include everything they do: the Base64 decode (with the
// flag), the reading and building of the maps and lists, and the release of
// what was built. BENCH_ONLY=<index> runs only
// that line of the client list, or of the movements with 0 client rows (for a
// profiler); BENCH_NO_WRITE=1 leaves out the writer's line.

#include "core/util/base64.h"
#include "core/util/map.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace vorn;

namespace {

const char *const kNames[] = {"María",   "José",   "Ana",    "Luis",  "Carmen", "Jorge",
                              "Lucía",   "Andrés", "Sofía",  "Pedro", "Elena",  "Raúl"};
const char *const kSurnames[] = {"García", "Martínez", "López",  "Hernández", "González", "Pérez",
                                 "Sánchez", "Ramírez", "Torres", "Flores",    "Rivera",   "Gómez"};
const char *const kStreets[] = {"Av. Reforma", "Calle Hidalgo", "Blvd. Independencia", "Calle Morelos",
                                "Av. Juárez",  "Calle 5 de Mayo"};
const char *const kCities[] = {"Guadalajara", "Monterrey", "Puebla", "Querétaro", "Mérida", "León"};

QString pick(QRandomGenerator &rng, const char *const *items, int count)
{
    return QString::fromUtf8(items[rng.bounded(count)]);
}

// One row of a client list: 12 keys of text and numbers.
QVariantMap clientRow(QRandomGenerator &rng, int id)
{
    QVariantMap row;
    const QString name = pick(rng, kNames, 12) + QLatin1Char(' ') + pick(rng, kSurnames, 12) + QLatin1Char(' ') +
                         pick(rng, kSurnames, 12);
    row.insert(QStringLiteral("id_cliente"), id);
    row.insert(QStringLiteral("codigo"), QStringLiteral("CLI-%1").arg(id, 6, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("nombre"), name);
    row.insert(QStringLiteral("negocio"), QStringLiteral("Abarrotes ") + pick(rng, kSurnames, 12) +
                                              QStringLiteral(" e Hijos, S.A. de C.V."));
    row.insert(QStringLiteral("direccion"), pick(rng, kStreets, 6) + QStringLiteral(" #%1, Col. Centro, ").arg(rng.bounded(1, 3000)) +
                                                pick(rng, kCities, 6));
    row.insert(QStringLiteral("telefono"), QStringLiteral("33%1").arg(rng.bounded(10000000, 99999999)));
    row.insert(QStringLiteral("correo"), QStringLiteral("cliente%1@correo.example.com").arg(id));
    row.insert(QStringLiteral("saldo"), rng.bounded(0, 5000000) / 100.0);
    row.insert(QStringLiteral("limite_credito"), rng.bounded(1, 50) * 1000);
    row.insert(QStringLiteral("dias_credito"), rng.bounded(0, 45));
    row.insert(QStringLiteral("fecha_alta"), QStringLiteral("20%1-%2-%3")
                                                 .arg(rng.bounded(10, 25))
                                                 .arg(rng.bounded(1, 13), 2, 10, QLatin1Char('0'))
                                                 .arg(rng.bounded(1, 29), 2, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("notas"), QStringLiteral("Entrega por la mañana, cobro en efectivo. Ruta %1, cada %2 días.")
                                            .arg(rng.bounded(1, 40))
                                            .arg(rng.bounded(1, 15)));
    return row;
}

const char *const kKinds[] = {"ABONO", "ABONO", "ABONO", "ABONO", "PRESTAMO", "RENOVACION", "GASTO", "NO PAGO"};
const char *const kCollectors[] = {"Juan Pérez", "María López", "Carlos Ruiz", "Lucía Gómez", "Andrés Núñez"};
const char *const kObservations[] = {"", "", "", "Pagó completo", "Cliente no estaba, volver mañana",
                                     "Abono parcial, promete completar el viernes", "Renovación autorizada por oficina"};

// One row of a daily-movements answer: 14 keys; dates, routes and collectors
// repeat from row to row as in the real lists.
QVariantMap movementRow(QRandomGenerator &rng, int id)
{
    QVariantMap row;
    const int route = rng.bounded(1, 40);
    const double amount = rng.bounded(5000, 500000) / 100.0;
    const double before = rng.bounded(0, 5000000) / 100.0;
    row.insert(QStringLiteral("id_mov"), id);
    row.insert(QStringLiteral("fecha"), QStringLiteral("2024-03-%1").arg(1 + id / 7000, 2, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("hora"), QStringLiteral("%1:%2:%3")
                                           .arg(rng.bounded(7, 20), 2, 10, QLatin1Char('0'))
                                           .arg(rng.bounded(0, 60), 2, 10, QLatin1Char('0'))
                                           .arg(rng.bounded(0, 60), 2, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("cod_ruta"), QStringLiteral("RT-%1").arg(route, 3, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ruta ") + pick(rng, kCities, 6) + QStringLiteral(" %1").arg(route));
    row.insert(QStringLiteral("cod_cliente"), QStringLiteral("CLI-%1").arg(rng.bounded(1, 60000), 6, 10, QLatin1Char('0')));
    row.insert(QStringLiteral("cliente"), pick(rng, kNames, 12) + QLatin1Char(' ') + pick(rng, kSurnames, 12) +
                                              QLatin1Char(' ') + pick(rng, kSurnames, 12));
    row.insert(QStringLiteral("tipo"), pick(rng, kKinds, 8));
    row.insert(QStringLiteral("monto"), amount);
    row.insert(QStringLiteral("saldo_anterior"), before);
    row.insert(QStringLiteral("saldo_nuevo"), std::max(0.0, before - amount));
    row.insert(QStringLiteral("cobrador"), pick(rng, kCollectors, 5));
    row.insert(QStringLiteral("latitud"), 20.6 + rng.bounded(0, 100000) / 1e6);
    row.insert(QStringLiteral("observacion"), pick(rng, kObservations, 7));
    return row;
}

struct Timing {
    Timing(const char *n, std::function<qsizetype()> r) : name(n), run(std::move(r)) {}
    const char *name;
    std::function<qsizetype()> run;
    double best = 1e300;
    std::vector<double> all;
    double median() const
    {
        std::vector<double> v = all;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return 0;
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// Runs every reader once per round, in turn, and keeps each one's best time,
// so that a slow moment of the machine does not weigh on one reader only.
// Each time includes the heap's own work on the small blocks the reader freed:
// the allocator sorts them at the next large allocation, which is made at
// once (it would otherwise fall to the next reader, and the order of the
// readers would decide who pays for whose frees).
void measure(std::vector<Timing> &timings, int rounds)
{
    for (int r = 0; r < rounds; ++r) {
        for (Timing &t : timings) {
            QElapsedTimer timer;
            timer.start();
            const qsizetype n = t.run();
            std::free(std::malloc(1 << 20));
            const double ms = timer.nsecsElapsed() / 1e6;
            if (n < 0)
                std::abort();
            t.best = std::min(t.best, ms);
            t.all.push_back(ms);
        }
    }
}

// Measures the helpers on one list of rows; false when a read-back differs.
bool run(const char *title, const QVariantList &list, int rounds, const char *lastKey, const QString &lastValue)
{
    const qsizetype rows = list.size();
    const QString plainArray = base64::createjson2(list, false);
    const QByteArray plainArrayUtf8 = plainArray.toUtf8();
    const QString b64Array = base64::createjson2(list, true);
    Map holder;
    holder.put(QStringLiteral("err"), 0);
    holder.put(QStringLiteral("rows"), list);
    const QString plainObject = base64::createjson(holder, false);
    const QByteArray plainObjectUtf8 = plainObject.toUtf8();
    const QString b64Object = base64::createjson(holder, true);

    std::printf("%s: %lld rows, JSON array: %.2f MB, its Base64: %.2f MB, rounds: %d (best of)\n", title,
                static_cast<long long>(rows), plainArrayUtf8.size() / 1e6, b64Array.size() / 1e6, rounds);

    // Sanity: the helpers read back what was written.
    {
        const QVariantList back = base64::tolist(b64Array, true);
        const Map obj = base64::tomap(b64Object, true);
        if (back.size() != rows || obj.list(QStringLiteral("rows")).size() != rows ||
            values::toMap(back.last()).text(QString::fromLatin1(lastKey)) != lastValue) {
            std::fprintf(stderr, "read-back mismatch\n");
            return false;
        }
    }

    std::vector<Timing> timings{
        {"QJsonDocument::fromJson (array, floor)", [&] { return QJsonDocument::fromJson(plainArrayUtf8).array().size(); }},
        {"QJsonDocument::fromJson (object, floor)", [&] { return QJsonDocument::fromJson(plainObjectUtf8).object().size(); }},
        {"base64::decode (Base64 of the array)", [&] { return base64::decode(b64Array).size(); }},
        {"base64::tolist(b64, true)", [&] { return base64::tolist(b64Array, true).size(); }},
        {"base64::tolist(plain, false)", [&] { return base64::tolist(plainArray, false).size(); }},
        {"base64::tomap(b64 of object, true)",
         [&] { return base64::tomap(b64Object, true).list(QStringLiteral("rows")).size(); }},
        {"base64::tomap(plain object, false)",
         [&] { return base64::tomap(plainObject, false).list(QStringLiteral("rows")).size(); }},
        {"base64::createjson2(list, true)", [&] { return base64::createjson2(list, true).size(); }},
    };
    if (std::getenv("BENCH_NO_WRITE"))
        timings.pop_back();
    if (const char *only = std::getenv("BENCH_ONLY")) {
        std::vector<Timing> one{timings.at(size_t(std::atoi(only)))};
        measure(one, rounds);
        std::printf("%s %.1f ms (median %.1f ms)\n", one[0].name, one[0].best, one[0].median());
        return true;
    }
    measure(timings, rounds);
    const double floorArray = timings[0].best;
    const double floorObject = timings[1].best;
    const double medianArray = timings[0].median();
    const double medianObject = timings[1].median();
    std::printf("  %-42s %8s      %8s\n", "", "best", "median");
    for (qsizetype i = 0; i < qsizetype(timings.size()); ++i) {
        const Timing &t = timings[i];
        if (i == 3 || i == 4)
            std::printf("  %-42s %8.1f ms   %8.1f ms   ratio to floor %.2fx (medians %.2fx)\n", t.name, t.best,
                        t.median(), t.best / floorArray, t.median() / medianArray);
        else if (i == 5 || i == 6)
            std::printf("  %-42s %8.1f ms   %8.1f ms   ratio to floor %.2fx (medians %.2fx)\n", t.name, t.best,
                        t.median(), t.best / floorObject, t.median() / medianObject);
        else
            std::printf("  %-42s %8.1f ms   %8.1f ms\n", t.name, t.best, t.median());
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args.at(1).toInt() : 20000;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 7;
    const int movementRows = args.size() > 3 ? args.at(3).toInt() : 200000;
    const int movementRounds = args.size() > 4 ? args.at(4).toInt() : 3;

    if (rows > 0) {
        QRandomGenerator rng(20240105);
        QVariantList list;
        list.reserve(rows);
        for (int i = 1; i <= rows; ++i)
            list.append(clientRow(rng, i));
        if (!run("client list", list, rounds, "codigo", QStringLiteral("CLI-%1").arg(rows, 6, 10, QLatin1Char('0'))))
            return 1;
    }
    if (movementRows > 0 && (!std::getenv("BENCH_ONLY") || rows == 0)) {
        QRandomGenerator rng(20240301);
        QVariantList list;
        list.reserve(movementRows);
        for (int i = 1; i <= movementRows; ++i)
            list.append(movementRow(rng, i));
        if (!run("movements", list, movementRounds, "id_mov", QString::number(movementRows)))
            return 1;
    }
    return 0;
}
