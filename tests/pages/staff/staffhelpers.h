// What the tests of the employees, tracking and backups pages share: a
// stand-in "/api.php" that logs the account in, lists its routes and hands
// every other call to the test, and a way to open a page of the menu.
#pragma once
#include "entryhelpers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <functional>

namespace stafftest {

// One local route as the server lists it.
struct Route {
    QString nom;
    QString cod_ruta;
    QString correo;
    QString cod_reg;
};

inline QJsonObject routeJson(const Route &r, int batalla)
{
    QJsonObject info;
    info.insert(QStringLiteral("correo"), r.correo);
    info.insert(QStringLiteral("pass"), QStringLiteral("clave"));
    info.insert(QStringLiteral("cod_reg"), r.cod_reg);
    info.insert(QStringLiteral("version_nombre"), QStringLiteral("1.0"));
    QJsonObject o;
    o.insert(QStringLiteral("info"), QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
    o.insert(QStringLiteral("nom_ruta"), r.nom);
    o.insert(QStringLiteral("cod_ruta"), r.cod_ruta);
    o.insert(QStringLiteral("batalla"), batalla);
    return o;
}

// The account's logins go to entrytest::StandinApi; "rutas/getRutas" lists
// `routes`; any other call goes to `handler` (class, function, parametros as
// the server reads them, the whole request).
struct StaffApi {
    entrytest::StandinApi entry;
    QMutex mutex;
    QList<Route> routes;
    std::function<standin::Reply(const QString &, const QString &, const QJsonObject &, const standin::Request &)>
        handler;

    void install(standin::Server &server)
    {
        entry.install(server);
        server.on("/api.php", [this](const standin::Request &req) { return answer(req); });
    }

    standin::Reply answer(const standin::Request &req)
    {
        const QJsonObject rq = entrytest::phpRequest(req);
        const QString cls = rq.value(QStringLiteral("class")).toString();
        const QString fn = rq.value(QStringLiteral("function")).toString();
        const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
        if (cls == QLatin1String("accesos"))
            return entry.answer(req);
        QMutexLocker lock(&mutex);
        if (cls == QLatin1String("rutas") && fn == QLatin1String("getRutas")) {
            QJsonArray list;
            for (qsizetype i = 0; i < routes.size(); ++i)
                list.append(routeJson(routes.at(i), int(routes.size() - i)));
            const std::string text = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
            return entrytest::reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(text))));
        }
        if (handler)
            return handler(cls, fn, p, req);
        return entrytest::reply(standin::apiAnswer(0, "función desconocida"));
    }
};

// Stores the routes as the logged-in user's rows of the local route table.
inline bool storeRoutes(vorn::clsrutas &rutas, const QString &codUser, const QList<Route> &routes)
{
    QVariantList list;
    for (qsizetype i = 0; i < routes.size(); ++i)
        list.append(vorn::base64::fromJson(QJsonDocument(routeJson(routes.at(i), int(routes.size() - i))).toJson(), false));
    return rutas.replaceRows(codUser, list);
}

inline standin::Reply ok(const std::string &dataResultJson)
{
    return entrytest::reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(dataResultJson))));
}

inline standin::Reply refused(const std::string &msj)
{
    return entrytest::reply(standin::apiAnswer(0, msj));
}

inline int callsOf(standin::Server &server, const QString &function)
{
    int n = 0;
    for (const auto &r : server.requests("/api.php"))
        if (entrytest::functionOf(r) == function)
            ++n;
    return n;
}

} // namespace stafftest
