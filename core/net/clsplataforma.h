#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class HttpTask;
class RouteTable;
class clsvari;

// The client of the maker's web platform: one request at a time through the
// instance's own HttpTask to "/apiRes_general2.php", with a session built from
// the logged-in user's first route. Completes with result maps, never raises.
class clsplataforma : public QObject
{
    Q_OBJECT
public:
    explicit clsplataforma(QObject *parent = nullptr);
    ~clsplataforma() override;

    // The platform's base address (no slash at the end).
    QString tesmar1_server;
    clsvari *vari = nullptr;
    RouteTable *rutas = nullptr;
    // The one HttpTask of the instance, owned by it.
    HttpTask *http = nullptr;

    // Takes the shared instances of the main page.
    void initialize();

    // Posts the request (cls, funcion and the function's own keys) inside the
    // envelope and completes with the decoded answer plus err 0, or with
    // {err 1, msj}. The caller's map is left as it was. One request at a time
    // per instance: wait for it before starting the next one.
    QCoro::Task<Map> APGeneral(Map request);

    // The one-element JSON array text of a fresh session (nversion 2 and the
    // access keys of the route record). Raises VornError when the route
    // record cannot be read.
    QString sesion();

    // The separator line that goes into failure texts (the same text as the
    // shared clsvari's line).
    static QString line();

    // The failure text shown for an error text with the given lead-in.
    static QString failureText(const QString &error, const QString &leadIn, const Map &request);
};

} // namespace vorn
