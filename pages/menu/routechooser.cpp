/*
 * Turns a route table into chooser items, and a chosen item back into the code to send. items()
 * and Follower::itemsAllLast() build the item lists. resolve() maps an index and name to "0", a
 * route code or a stale choice, and codeFor() adds the alert for a stale one. A Follower is
 * flagged stale by route or session signals, and refreshAllLast() then refills the list through
 * refill(). refill() uses keptIndex() and sameChoice() to carry the selection across the refill.
 */
#include "pages/menu/routechooser.h"

#include "core/local/clsaccesos.h"
#include "pages/menu/clsrutas.h"
#include "platform/log.h"
#include "platform/views.h"
#include "ui/common/clsvari.h"

namespace vorn::routechooser {

// Names come from each row's "nom" member in the order getrutas() returns the rows; a row without
// that member adds an empty string.
QStringList items(clsrutas &rutas, bool withAll)
{
    QStringList out;
    if (withAll)
        out.append(kTodas);
    for (const QVariantMap &row : rutas.getrutas())
        out.append(row.value(QStringLiteral("nom")).toString());
    return out;
}

// The all-routes test goes by position alone, so a route that is itself named "Todas" at another
// index is still looked up by name. A negative index returns Stale with no log line; only a name
// with no local route is logged.
Choice resolve(clsrutas &rutas, int index, const QString &name, int allIndex)
{
    Choice c;
    if (allIndex >= 0 && index == allIndex) {
        c.kind = Kind::AllRoutes;
        c.code = QStringLiteral("0");
        return c;
    }
    if (index < 0)
        return c;
    if (const auto code = rutas.findCodRuta(name)) {
        c.kind = Kind::Route;
        c.code = *code;
        return c;
    }
    log::line(QStringLiteral("route chooser: the chosen name has no local route; nothing sent"));
    return c;
}

QString staleText(const QString &name)
{
    return QStringLiteral("La ruta \"") + name +
           QStringLiteral("\" ya no está en su lista de rutas.\n\nActualice la lista de rutas y elija de nuevo.");
}

// Taking name by value keeps it alive across the co_await, where a reference parameter could
// dangle. A null rutas gives nullopt at once; with a null vari a stale name still gives nullopt,
// only without the alert.
QCoro::Task<std::optional<QString>> codeFor(clsrutas *rutas, clsvari *vari, int index, QString name, int allIndex)
{
    if (!rutas)
        co_return std::nullopt;
    const Choice c = resolve(*rutas, index, name, allIndex);
    if (c.kind != Kind::Stale)
        co_return c.code;
    if (vari)
        co_await vari->MsgboxAlert(staleText(name));
    co_return std::nullopt;
}

// Either source may be null and is then skipped; this object is the connections' context, so they
// end when the Follower is destroyed.
void Follower::follow(clsrutas *rutas, clsaccesos *accesos)
{
    if (rutas)
        connect(rutas, &clsrutas::routesChanged, this, [this] { m_stale = true; });
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, [this] { m_stale = true; });
}

// For routes A and B this gives ["", "A", "B", "Todas"], and a null rutas gives ["", "Todas"];
// reading the items clears the stale flag.
QStringList Follower::itemsAllLast(clsrutas *rutas)
{
    QStringList out{QString()};
    if (rutas)
        out += items(*rutas, false);
    out.append(kTodas);
    m_stale = false;
    return out;
}

// Assumes the list was built by itemsAllLast(), so its all-routes item is its last one (count −
// 1). When nothing changed it returns false without touching the list.
bool Follower::refreshAllLast(DropDown &list, clsrutas *rutas)
{
    if (!m_stale)
        return false;
    const int allBefore = list.count() - 1;
    const QStringList now = itemsAllLast(rutas);
    return !refill(list, now, allBefore, int(now.size()) - 1);
}

// Example: before ["", "A", "B", "Todas"] with "Todas" chosen (3 == allBefore) and after ["", "A",
// "Todas"] with allAfter 2 gives 2. Choosing "B" instead gives 0, since B is gone. The name search
// skips the all-routes position.
int keptIndex(const QStringList &before, int chosen, int allBefore, const QStringList &after, int allAfter)
{
    if (chosen <= 0 || chosen >= before.size())
        return after.isEmpty() ? -1 : 0;
    if (chosen == allBefore)
        return allAfter >= 0 && allAfter < after.size() ? allAfter : 0;
    const QString &name = before.at(chosen);
    for (int i = 1; i < after.size(); ++i)
        if (i != allAfter && after.at(i) == name)
            return i;
    return 0;
}

// value() gives an empty string for an out-of-range index, so kept −1 on an empty list matches a
// chosen placeholder "".
bool sameChoice(const QStringList &before, int chosen, int allBefore, const QStringList &after, int kept, int allAfter)
{
    const bool wasAll = chosen > 0 && chosen == allBefore;
    const bool isAll = kept > 0 && kept == allAfter;
    return wasAll == isAll && after.value(kept) == before.value(chosen);
}

// The old items and selection are read before setItems() replaces them, because both the
// comparison and the kept index need them.
bool refill(DropDown &list, const QStringList &items, int allBefore, int allAfter)
{
    const QStringList before = list.items();
    const int chosen = list.selectedIndex();
    const int kept = keptIndex(before, chosen, allBefore, items, allAfter);
    list.setItems(items);
    list.setSelectedIndex(kept);
    return sameChoice(before, chosen, allBefore, items, kept, allAfter);
}

} // namespace vorn::routechooser
