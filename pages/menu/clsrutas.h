#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/sqlstore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <optional>

namespace vorn {

class clsaccesos;
class clsapi_php;

// One route as the routes tab lists it.
struct RouteRow {
    QString nom;
    QString cod_ruta;
    QVariant batalla; // qint64 or double, as stored
    bool nullName = false; // the name is NULL in the table (no search finds it)
};

// A download of the user's routes, decoded and checked but not stored yet.
struct RouteDownload {
    Map failure;              // {err 1, msj} when the download or the check failed; empty otherwise
    QString codUser;          // the user who asked for it
    QVariantList list;        // the answer's route elements
    QList<QVariantList> rows; // the table rows (info, nom, cod_ruta, cod_user, batalla), in answer order
};

// The route data service and its local route table "rutas.dll": one row per
// route open to a user (info, nom, cod_ruta, cod_user, batalla, rowid). Rows
// of several users live side by side; every operation but the local password
// update reads and changes only the logged-in user's rows. It is also the
// client of the server class "rutas" and sends the "PERMISOS_VORN" command to
// the notification relay after a permission change.
class clsrutas : public QObject, public RouteTable
{
    Q_OBJECT
public:
    explicit clsrutas(QObject *parent = nullptr);

    clsaccesos *accesos = nullptr;
    clsapi_php *api_vorn = nullptr;
    SqlStore db;
    QString file_rutas = QStringLiteral("rutas.dll");

    void initialize();

    // Downloads the logged-in user's routes (valued by the ranking criterion)
    // and replaces the user's rows with them: {err 0, dataResult: the list} or
    // {err 1, msj}. A refused or failed call, or an answer of which any element
    // is not a route, leaves the rows as they were.
    QCoro::Task<Map> dwRutas();
    // The two halves of dwRutas: the download, decoded and checked (nothing
    // stored), and the store of such a download, off the UI thread, as one
    // unit ({err 0} or {err 1, msj}; a failure leaves the rows as they were).
    // A store waits for the one before it; the rows it writes are only read
    // once it has ended (see settled).
    QCoro::Task<RouteDownload> fetchRutas();
    QCoro::Task<Map> storeRutas(RouteDownload download);
    // The server's answer text (Base64 JSON list) decoded and checked for the
    // user: the failure names what is wrong when it is not a list of routes.
    static RouteDownload checkAnswer(const QString &codUser, const QString &answer);
    // The rows of a checked download in the order the table gives them under
    // the criterion (see getrutas).
    static QList<RouteRow> inRouteOrder(const QList<QVariantList> &rows, const QString &criterion);
    // Whether a store of downloaded rows is running, and a wait until none is.
    bool storing() const { return m_storing; }
    QCoro::Task<void> settled();
    // Replaces the rows of the user with one row per element, as one unit,
    // after every element was checked. False (rows unchanged) when an element
    // is not a route or the store refuses the change.
    QCoro::Task<bool> rtAdd(QString codUser, QVariantList list);
    bool replaceRows(const QString &codUser, const QVariantList &list, QString *why = nullptr);

    // The logged-in user's rows, every column, in route order: by name under
    // "NO BATALLAR", else by batalla, highest first (rows of equal name or
    // value in the order they were stored).
    QList<QVariantMap> getrutas();
    // The same rows as the routes tab lists them (name, code, value); with a
    // text, only the names containing it, matched as rutas2 matches them. The
    // rows last read or stored are kept while the table has not changed (by
    // any connection), so a search of them reads nothing.
    QList<RouteRow> routeRows(const QString &text = QString());
    // The same, read from the table now.
    QList<RouteRow> readRouteRows(const QString &text = QString());
    // Whether the name matches the search text as "nom LIKE '%text%'" does in
    // the table (the text cleaned as rutas2 cleans it): "%" any run of
    // characters, "_" any one, letters A to Z in either case.
    static bool nameMatches(const QString &nom, const QString &text);
    // The same with the whole LIKE pattern.
    static bool likeMatch(QStringView nom, QStringView pattern);
    // The same, restricted to names containing the text (SQLite LIKE).
    QList<QVariantMap> rutas2(QString text);
    qint64 getcount();
    // The code of the user's route of exactly that name (the first stored),
    // "0" when the user has none of that name.
    QString cod_ruta(const QString &nom);
    // The same, nothing when the user has no route of that name.
    std::optional<QString> findCodRuta(const QString &nom);
    // The access record of the user's route with that code; empty when none.
    Map dataruta2(const QString &code);
    Map getdataruta() override;

    QCoro::Task<Map> getInfoRuta(QString code);
    QCoro::Task<Map> getPermisos(QString code);
    // setPer with the caller's map (codes_rutas, colp, new_valor), then one
    // relay command per route code when the server accepted it.
    QCoro::Task<Map> updatePer(Map request, Map permiso);
    // One "PERMISOS_VORN" post per code of codes_rutas, one after the other;
    // a failed post is only logged. Completes with an empty map.
    QCoro::Task<Map> PERMISOS_VORN(Map command);
    QCoro::Task<Map> upPassRutas(Map data);
    // Sets the access record of the route in the rows of every user.
    QCoro::Task<bool> upPassLocal(QString code, QString info);

    void clear() override;
    QCoro::Task<bool> Close() override;

    // The body of a relay command: "method=" + Base64 JSON {funcion,
    // parametros: Base64 JSON of the parameters}.
    static QString comandoNotificacion(const QString &funcion, const Map &parametros);
    // The ranking criterion in force ("ABONOS" when no ranking page is there).
    static QString criterion();

Q_SIGNALS:
    // A store of downloaded rows has ended.
    void storeEnded();
    // The logged-in user's rows changed: a download stored, the rows cleared
    // or removed at logout, an access record rewritten. Lists made from them
    // are refilled before they are shown again.
    void routesChanged();

private:
    // The user's rows in route order as last read or stored, and the marks
    // of the table they were taken at.
    struct Listed {
        bool valid = false;
        QString user;
        QString criterion;
        qint64 version = -1;
        qint64 changes = -1;
        QList<RouteRow> rows;
    };
    Listed m_listed;
    bool tableMarks(qint64 *version, qint64 *changes);
    bool m_storing = false;
    // Set to drop the store in progress: a write that must come after it.
    std::shared_ptr<std::atomic<bool>> m_storeCancel;
    void dropPendingStore();
    QString routeOrder() const;
    QString currentUser() const;
    Map sessionRequest(const QString &function) const;
    QList<QVariantMap> userRows(const QString &extraCondition, const QVariantList &extraArgs);
};

} // namespace vorn
