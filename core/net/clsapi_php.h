#pragma once
#include "core/local/clsservidor.h"
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

// The server API client: sends requests to the server's "/api.php" and the two
// probes of "/config_server.php"; completes with result maps, never raises.
class clsapi_php : public QObject
{
    Q_OBJECT
public:
    explicit clsapi_php(QObject *parent = nullptr);

    clsservidor serv;
    // The endpoint, fixed by initialize() from the address stored then.
    QString url_api;
    // The notification relay's address.
    QString url_server_noty;

    void initialize();

    // Sends the request (the caller's map gains VORN_VERSION) and completes
    // with {err 1, msj} or {err 0, dataResult}.
    QCoro::Task<Map> Setup(Map request);
    // Is a server there: {err 0} or {err 1, state 1|2|3}.
    QCoro::Task<Map> VeryServ(QString address);
    // Release notes of the newest version: the decoded map with err 0, or
    // {err 1, msj}.
    QCoro::Task<Map> VERSION_NOTAS();

    QString getservidor();
    QString geturl_codi();
    QString geturl_dwbackup();
    QString geturl_upbackup();
    // Stores the address; false (the reason in error) when it was not stored.
    bool setservidor(const QString &address, QString *error = nullptr);

    static QString leererr(const QString &error);
};

} // namespace vorn
