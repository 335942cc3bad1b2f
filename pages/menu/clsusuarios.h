#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class clsaccesos;
class clsapi_php;

// The client of the server class "usuarios" for the users of the company
// account: list, add, delete, password, activation message, and the module
// and route grants. Every call completes with a result map ({err 1, msj} or
// err 0 with what the call gives) and never raises. It keeps nothing: each
// call reads the session anew and asks the server again.
class clsusuarios : public QObject
{
    Q_OBJECT
public:
    explicit clsusuarios(QObject *parent = nullptr);

    clsaccesos *accesos = nullptr;
    clsapi_php *api_vorn = nullptr;

    void initialize();

    // Only an administrator's session may list the users.
    QCoro::Task<Map> ObtenerUsuarios();
    // {new_correo, new_pass, rango}
    QCoro::Task<Map> addUser(Map data);
    // The user record of the user to delete.
    QCoro::Task<Map> delUser(Map usuario);
    // {cod_user, newpass}; the map itself is sent, with correo and pass added.
    QCoro::Task<Map> cambiarPass(Map data);
    QCoro::Task<Map> reenviaMensaje(QString correo2);
    QCoro::Task<Map> ObtenerModulos();
    QCoro::Task<Map> obtenerRutas(QString codUser);
    // {cod_user, cod_mnu, asing}
    QCoro::Task<Map> AsingModulos(Map data);
    // {cod_user, cod_ruta, asing}
    QCoro::Task<Map> AsingRutas(Map data);

private:
    enum class Outcome { ErrOnly, SetupMap, UserList };
    // Sends the request and shapes its result; `lead` is the text of a
    // failure raised on the way.
    QCoro::Task<Map> send(QString function, Map parametros, Outcome outcome, QString lead);
    Map sessionParams(bool withCodVn) const;
    // The caller's map (a writable copy when it is read-only) with the
    // session's correo and pass put into it.
    Map withSession(const Map &data) const;
};

} // namespace vorn
