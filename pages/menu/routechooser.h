#pragma once
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

namespace vorn {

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

} // namespace routechooser
} // namespace vorn
