#pragma once
#include "core/util/map.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace vorn {

class clsvari;
class clsprogressbar;
class clsaccesos;
class clsapi_php;

// What the services of this layer need of the local route table, which the
// route data service keeps.
class RouteTable
{
public:
    virtual ~RouteTable() = default;
    // Deletes the logged-in user's rows; completes with true.
    virtual QCoro::Task<bool> Close() = 0;
    // The access record of the logged-in user's first route by name; an empty
    // map when the user has none. Raises VornError on a record that is not
    // JSON object text.
    virtual Map getdataruta() = 0;
    // Deletes the logged-in user's rows (the routes are downloaded again).
    virtual void clear() = 0;
};

// The route ranking criterion of the device, kept by the ranking page.
class RankingCriterion
{
public:
    virtual ~RankingCriterion() = default;
    // "ABONOS" while nothing is stored, else the stored criterion.
    virtual QString getbatallapor() = 0;
};

// The main page's shared instances and constants, reachable from every
// module. The main page fills it before it initialises the services.
struct Shared {
    int vorn_version = 4;
    int vorn_pack = 1;
    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsaccesos *accesos = nullptr;
    clsapi_php *api_vorn = nullptr;
    RouteTable *rutas = nullptr;
    // The ranking page object and its start sub (which initialises and
    // registers it on first use, opening its store).
    RankingCriterion *batallarutas = nullptr;
    std::function<QCoro::Task<bool>()> startBatallaRutas;
    // Opens the detail page of a credit (the map of its grid row).
    std::function<QCoro::Task<bool>(Map credit)> startCltInfo;
};

// The shared instances in force (a default set with nothing in it until the
// main page publishes its own).
Shared &shared();
void setShared(Shared *s);

} // namespace vorn
