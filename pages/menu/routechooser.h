#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

namespace vorn {

class DropDown;
class clsaccesos;
class clsrutas;
class clsvari;

// The rule every route chooser follows. The all-routes item ("Todas") is
// known by its place in the list, never by its text: only it sends the
// all-routes code "0". Any other item is a route name of the logged-in user;
// a name that no longer has a local route (the list was changed under the
// chooser) gets an alert and sends nothing.
namespace routechooser {

inline const QString kTodas = QStringLiteral("Todas");

// The chooser's items: "Todas" first when asked, then the user's route names
// in route order.
QStringList items(clsrutas &rutas, bool withAll);

enum class Kind { AllRoutes, Route, Stale };
struct Choice {
    Kind kind = Kind::Stale;
    QString code; // "0" for all routes, the route's code, "" when stale
};

// The choice of the item at `index` whose text is `name`; `allIndex` is the
// all-routes item's position (-1 for a chooser without one).
Choice resolve(clsrutas &rutas, int index, const QString &name, int allIndex = 0);

// The alert shown for a stale name.
QString staleText(const QString &name);

// resolve(), showing the alert for a stale name (and waiting for its "Ok"):
// the code to send, or nothing when there is nothing to send.
QCoro::Task<std::optional<QString>> codeFor(clsrutas *rutas, clsvari *vari, int index, QString name, int allIndex = 0);

// Whether a page's chooser still shows the route table it was filled from.
// A change of the logged-in user's rows (a download stored, a clear, a
// logout) or of the session marks it stale; the page refills it when it next
// appears, and a page whose table did not change keeps its list as it is.
class Follower : public QObject
{
public:
    explicit Follower(QObject *parent = nullptr) : QObject(parent) {}
    void follow(clsrutas *rutas, clsaccesos *accesos);
    bool stale() const { return m_stale; }
    void markStale() { m_stale = true; }
    // The chooser was just filled from the table.
    void filled() { m_stale = false; }

    // For a chooser of the placeholder, the user's routes and "Todas" last:
    // its items, read now (the chooser counts as filled with them) ...
    QStringList itemsAllLast(clsrutas *rutas);
    // ... and its refill when the table changed since, keeping the choice.
    // True when another choice shows now: what the page showed for the
    // earlier one goes.
    bool refreshAllLast(DropDown &list, clsrutas *rutas);

private:
    bool m_stale = false;
};

// Where the choice at `chosen` of the items `before` stands among the items
// `after`: the all-routes item stays the all-routes item (by place; `allBefore`
// and `allAfter` are its positions, -1 when there is none), a route stays
// chosen where its name is still there, anything else falls back to the
// placeholder, item 0.
int keptIndex(const QStringList &before, int chosen, int allBefore, const QStringList &after, int allAfter);

// Whether the item `kept` of `after` is the same choice as the item `chosen`
// of `before`: the same kind of item (all routes or not) with the same text.
bool sameChoice(const QStringList &before, int chosen, int allBefore, const QStringList &after, int kept, int allAfter);

// Gives the list its new items, keeping the choice as keptIndex() says. True
// when the same choice shows as before (sameChoice); the caller then keeps
// what it showed for that choice.
bool refill(DropDown &list, const QStringList &items, int allBefore, int allAfter);

} // namespace routechooser
} // namespace vorn
