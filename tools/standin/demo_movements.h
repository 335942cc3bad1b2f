// The demo server's generated movements: every movement of a route on a day
// of one kind comes from a pure function of (seed, route code, day, kind), so
// that any part of the demo server (the movements list, the report figures of
// expenses, withdrawals and deposits) gets the same movements without keeping
// them. Header only: needs Qt Core alone.
#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace demo::movements {

// The ten movement kinds, as the movements page names them.
inline QStringList kinds()
{
    return {QStringLiteral("Abonos"),    QStringLiteral("Descuentos"), QStringLiteral("Cobro Interés"),
            QStringLiteral("Multas"),    QStringLiteral("Canceladas"), QStringLiteral("Préstamos"),
            QStringLiteral("Auditorías"), QStringLiteral("Gastos"),    QStringLiteral("Retiros"),
            QStringLiteral("Depósitos")};
}

// The sub-type code the client sends with a kind: payments 0-3, cash 1-3,
// -1 for the kinds sent without one.
inline int subtype(const QString &kind)
{
    static const QStringList pay{QStringLiteral("Abonos"), QStringLiteral("Descuentos"), QStringLiteral("Cobro Interés"),
                                 QStringLiteral("Multas")};
    static const QStringList cash{QStringLiteral("Gastos"), QStringLiteral("Retiros"), QStringLiteral("Depósitos")};
    if (pay.contains(kind))
        return int(pay.indexOf(kind));
    if (cash.contains(kind))
        return int(cash.indexOf(kind)) + 1;
    return -1;
}

// The days that hold generated movements: the 92 days up to and including
// the last report day of the demo data.
inline QDate lastDay()
{
    return QDate(2026, 12, 13);
}
inline constexpr int kDays = 92;
inline QDate firstDay()
{
    return lastDay().addDays(-(kDays - 1));
}
inline bool inWindow(const QDate &day)
{
    return day.isValid() && day >= firstDay() && day <= lastDay();
}

// One generated movement; the members a kind does not use stay empty or 0.
struct Movimiento {
    QString hora;
    QString nom;
    QString dni;
    QString descrip;
    QString estado2;
    qint64 valor = 0;
    qint64 ti = 0;
    qint64 total = 0;
    qint64 blv = 0;
};

namespace detail {

inline std::uint64_t mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline std::uint64_t hashText(std::uint64_t h, const QString &text)
{
    for (const QChar c : text)
        h = mix(h ^ c.unicode());
    return mix(h ^ 0xFFu);
}

// The key of one (seed, route, day, kind): the start of that cell's sequence.
inline std::uint64_t cellKey(std::uint64_t seed, const QString &codRuta, const QDate &day, const QString &kind)
{
    std::uint64_t h = mix(seed ^ 0x6D6F76696D69656Eull); // "movimien"
    h = hashText(h, codRuta);
    h = mix(h ^ std::uint64_t(day.toJulianDay()));
    return hashText(h, kind);
}

class Sequence
{
public:
    explicit Sequence(std::uint64_t key) : m_state(key) {}
    std::uint64_t next() { return mix(m_state += 0x632BE59BD9B4E019ull); }
    qint64 between(qint64 low, qint64 high)
    {
        if (high <= low)
            return low;
        return low + qint64(next() % std::uint64_t(high - low + 1));
    }
    template <typename T, std::size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[next() % N];
    }

private:
    std::uint64_t m_state;
};

inline const char *const kNombres[] = {"Julián", "Marta", "Óscar", "Lucía", "Andrés", "Sofía", "Raúl", "Elena",
                                       "Jorge", "Carmen", "Pedro", "Inés", "María José", "Juan Pablo"};
inline const char *const kApellidos[] = {"Ríos", "Peña", "Díaz", "García", "López", "Martínez", "Núñez", "Torres",
                                         "Flores", "Gómez", "Rivera", "Sánchez", "Villalobos", "Castañeda"};
inline const char *const kGastos[] = {"Gasolina de la moto", "Almuerzo del cobrador", "Papelería y talonarios",
                                      "Reparación de la moto", "Recarga del teléfono", "Parqueadero"};
inline const char *const kRetiros[] = {"Retiro para la oficina", "Retiro del socio", "Retiro para nómina",
                                       "Retiro para pago de arriendo"};
inline const char *const kDepositos[] = {"Depósito de la oficina", "Depósito para préstamos", "Depósito del socio",
                                         "Depósito para la base"};
inline const char *const kAuditorias[] = {"Edición de un abono", "Borrado de un abono", "Cambio de la fecha de pago",
                                          "Renovación de un crédito", "Cambio de la cuota"};
inline const char *const kEstados[] = {"CANCELADO", "RENOVADO", "CANCELADO CON DESCUENTO"};

} // namespace detail

// How many movements the route has on the day of the kind, when the demo
// generates `perCell` movements per route, day and kind on average: between
// half and one and a half times that (none outside the window).
inline int count(std::uint64_t seed, const QString &codRuta, const QDate &day, const QString &kind, int perCell)
{
    if (perCell <= 0 || !inWindow(day))
        return 0;
    detail::Sequence s(detail::cellKey(seed, codRuta, day, kind) ^ 0xC0u);
    const int low = perCell / 2;
    return int(s.between(low, perCell + (perCell - low)));
}

// The average number of movements per route, day and kind that spreads
// `total` movements over `routes` routes, the window's days and the ten kinds
// (at least 1 when total is above 0).
inline int perCellFor(qint64 total, int routes)
{
    if (total <= 0 || routes <= 0)
        return 0;
    const qint64 cells = qint64(routes) * kDays * kinds().size();
    return int(std::max<qint64>(1, (total + cells / 2) / cells));
}

// The movements of the route on the day of the kind, `n` of them, in the
// order of their time. The same arguments give the same movements anywhere.
inline QList<Movimiento> generate(std::uint64_t seed, const QString &codRuta, const QDate &day, const QString &kind, int n)
{
    QList<Movimiento> out;
    if (n <= 0)
        return out;
    out.reserve(n);
    detail::Sequence s(detail::cellKey(seed, codRuta, day, kind));
    const int st = subtype(kind);
    const bool pay = st >= 0 && kind != QStringLiteral("Gastos") && kind != QStringLiteral("Retiros") &&
                     kind != QStringLiteral("Depósitos");
    // Times spread over the working day, in order.
    const int step = std::max(1, (11 * 3600) / n);
    for (int i = 0; i < n; ++i) {
        Movimiento m;
        const int secs = 7 * 3600 + int(qint64(i) * (11 * 3600) / n) + int(s.between(0, step - 1));
        m.hora = QStringLiteral("%1:%2:%3")
                     .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                     .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
                     .arg(secs % 60, 2, 10, QLatin1Char('0'));
        const QString person = QString::fromUtf8(s.pick(detail::kNombres)) + QLatin1Char(' ') +
                               QString::fromUtf8(s.pick(detail::kApellidos)) + QLatin1Char(' ') +
                               QString::fromUtf8(s.pick(detail::kApellidos));
        const QString dni = QString::number(s.between(10000000, 1199999999));
        if (pay) {
            m.nom = person;
            m.dni = dni;
            switch (st) {
            case 0: // payments: about 52,000 on average
                m.valor = s.between(8, 200) * 500;
                break;
            case 1: // discounts
                m.valor = s.between(1, 40) * 500;
                break;
            case 2: // interest charged
                m.valor = s.between(2, 60) * 500;
                break;
            default: // fines
                m.valor = s.between(1, 10) * 1000;
                break;
            }
        } else if (kind == QStringLiteral("Gastos")) {
            m.descrip = QString::fromUtf8(s.pick(detail::kGastos));
            m.valor = s.between(2, 80) * 500;
        } else if (kind == QStringLiteral("Retiros")) {
            m.descrip = QString::fromUtf8(s.pick(detail::kRetiros));
            m.valor = s.between(10, 400) * 1000;
        } else if (kind == QStringLiteral("Depósitos")) {
            m.descrip = QString::fromUtf8(s.pick(detail::kDepositos));
            m.valor = s.between(10, 600) * 1000;
        } else if (kind == QStringLiteral("Préstamos")) {
            m.nom = person;
            m.dni = dni;
            m.valor = s.between(2, 200) * 10000;
            static const int rates[] = {10, 15, 20, 25};
            m.ti = s.pick(rates);
            m.total = m.valor * (100 + m.ti) / 100;
            m.blv = s.between(0, 10) * 500;
        } else if (kind == QStringLiteral("Canceladas")) {
            m.nom = person;
            m.dni = dni;
            m.estado2 = QString::fromUtf8(s.pick(detail::kEstados));
            m.valor = s.between(2, 200) * 12000;
        } else { // audits
            m.descrip = QString::fromUtf8(s.pick(detail::kAuditorias)) + QStringLiteral(" de ") + person;
            m.valor = s.between(1, 200) * 500;
        }
        out.append(m);
    }
    return out;
}

// The sum of valor of the route's movements of the kind on the day (for the
// report figures that must match the movements list).
inline qint64 sum(std::uint64_t seed, const QString &codRuta, const QDate &day, const QString &kind, int perCell)
{
    qint64 total = 0;
    for (const Movimiento &m : generate(seed, codRuta, day, kind, count(seed, codRuta, day, kind, perCell)))
        total += m.valor;
    return total;
}

// One movement as a row of the getMovi answer: the kind's members only.
inline QJsonObject row(const Movimiento &m, const QString &kind, const QString &nomRuta, const QDate &day)
{
    QJsonObject o;
    o.insert(QStringLiteral("nom_ruta"), nomRuta);
    o.insert(QStringLiteral("fecha"), day.toString(QStringLiteral("yyyy-MM-dd")));
    o.insert(QStringLiteral("valor"), double(m.valor));
    const int st = subtype(kind);
    const bool cash = kind == QStringLiteral("Gastos") || kind == QStringLiteral("Retiros") ||
                      kind == QStringLiteral("Depósitos");
    if (st >= 0 && !cash) {
        o.insert(QStringLiteral("hora"), m.hora);
        o.insert(QStringLiteral("nom"), m.nom);
        o.insert(QStringLiteral("dni"), m.dni);
    } else if (cash || kind == QStringLiteral("Auditorías")) {
        o.insert(QStringLiteral("hora"), m.hora);
        o.insert(QStringLiteral("descrip"), m.descrip);
    } else if (kind == QStringLiteral("Préstamos")) {
        o.insert(QStringLiteral("nom"), m.nom);
        o.insert(QStringLiteral("dni"), m.dni);
        o.insert(QStringLiteral("ti"), double(m.ti));
        o.insert(QStringLiteral("total"), double(m.total));
        o.insert(QStringLiteral("blv"), double(m.blv));
    } else {
        o.insert(QStringLiteral("nom"), m.nom);
        o.insert(QStringLiteral("dni"), m.dni);
        o.insert(QStringLiteral("estado2"), m.estado2);
    }
    return o;
}

} // namespace demo::movements
