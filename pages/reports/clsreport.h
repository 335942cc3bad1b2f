#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <QCoro/QCoroTask>

namespace vorn {

class clsaccesos;
class clsapi_php;

// The client of the server class "reportes": the report rows and columns of
// the general summary, the money movements behind a summary cell, the user's
// column choice, and the cash movements of a route's last report row.
//
// Every operation completes once with a result map {err 0, dataResult} (the
// payload already decoded into a list or a map; addColum and delColum carry
// err alone) or {err 1, msj}; none raises. The login values of a request are
// read from the session file when the request is built.
class clsreport : public QObject
{
    Q_OBJECT
public:
    explicit clsreport(QObject *parent = nullptr);

    clsaccesos *accesos = nullptr;
    clsapi_php *api_vorn = nullptr;

    // Takes the shared login record and API client.
    void initialize();

    // The report rows of a route between two days: input {fecha1, fecha2,
    // cod_ruta}; "all" is 1 only for the route code "0".
    QCoro::Task<Map> Reportes(Map input);
    // The user's visible columns, in display order.
    QCoro::Task<Map> Columnas();
    // The movements (detail form) of kind tp recorded on a report row.
    QCoro::Task<Map> GetMovimientosReportes(QString cod_ruta, QString cod_repor, qint32 tp);
    // Every column of the report with its state for the user.
    QCoro::Task<Map> allColum();
    QCoro::Task<Map> addColum(QVariant cod_col);
    QCoro::Task<Map> delColum(QVariant cod_col);
    // The last report row of the route (a map).
    QCoro::Task<Map> ultRepor(QVariant cod_ruta);
    // The cash movements of a kind on a report row: input {tp, cod_vn,
    // cod_ruta, cod_repor}, each sent as the caller holds it.
    QCoro::Task<Map> FilasMoviCaja(Map input);
    // Records a movement: input {cod_ruta, cod_repor, tp, descrip, valor}.
    // tp and valor must read as whole numbers of 32 bits; otherwise nothing
    // is sent.
    QCoro::Task<Map> addMoviCaja(Map input);
    // Deletes a movement: input {tp, cod_ruta, cod_repor, rowid, valor}, sent
    // as they came from the server.
    QCoro::Task<Map> delMoviCaja(Map input);

    // The request map of a function with the login's correo and pass first
    // in its parametros (the caller adds the rest to the returned parametros).
    Map newRequest(const QString &function, Map &parametros) const;
    // A caller's value as a 32-bit whole number (fraction dropped); raises
    // VornError when it is no number or its whole part does not fit.
    static qint32 integerOf(const QVariant &value);

private:
    enum class Decode { None, List, Map };
    // A request ready to go, or the reason it could not be built (then
    // nothing is sent).
    struct Prepared {
        Map request;
        bool failed = false;
        QString problem;
    };
    // The request of a function: the login's correo and pass, then what
    // fill adds to its parametros (fill runs at once, before anything waits).
    Prepared prepare(const QString &function, const std::function<void(Map &)> &fill) const;
    // A login value of the session record (empty without one).
    QString login(QString (clsaccesos::*getter)()) const;
    // Sends the request and completes with its result map: a refusal's or a
    // failed call's msj unchanged, a decode or build problem after
    // failureText.
    QCoro::Task<Map> send(Prepared prepared, Decode decode, QString failureText);
};

} // namespace vorn
