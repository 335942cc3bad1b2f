#include "pages/menu/clsrutas.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "platform/log.h"

#include <QPointer>

#include <cmath>

namespace vorn {

namespace {

const QString kNoBatallar = QStringLiteral("NO BATALLAR");
const QString kSessionChanged =
    QStringLiteral("La sesión cambió mientras se descargaban las rutas; la lista no se guardó.");
const QString kColumns = QStringLiteral("info, nom, cod_ruta, cod_user, batalla, rowid");

QString failureText(const QString &lead, const QString &detail)
{
    return lead + QStringLiteral("\n\n") + detail;
}

// Largest whole number a double holds exactly.
constexpr double kMaxExact = 9007199254740992.0;

// The row a route element of the server's list becomes; raises VornError
// naming what is wrong with the element.
QVariantList rowOf(const QVariant &element, qsizetype index, const QString &codUser)
{
    const QString where = QStringLiteral("la ruta %1 de la respuesta").arg(index + 1);
    if (!values::isMap(element))
        throw VornError(where + QStringLiteral(" no es un objeto"));
    const Map m = values::toMap(element);
    const QVariant info = m.get(QStringLiteral("info"));
    if (info.metaType().id() != QMetaType::QString)
        throw VornError(where + QStringLiteral(" no trae su registro de acceso (info)"));
    // The record must read back as a JSON object: the route's choosers, the
    // relay command and the password change parse it later.
    base64::fromJson(info.toString().toUtf8(), false);

    const QVariant nom = m.get(QStringLiteral("nom_ruta"));
    if (nom.metaType().id() != QMetaType::QString)
        throw VornError(where + QStringLiteral(" no trae su nombre (nom_ruta)"));

    const QVariant code = m.get(QStringLiteral("cod_ruta"));
    const int codeType = code.metaType().id();
    const bool codeIsText = codeType == QMetaType::QString;
    const bool codeIsNumber = codeType == QMetaType::Double || codeType == QMetaType::LongLong ||
                              codeType == QMetaType::Int || codeType == QMetaType::ULongLong;
    const QString codeText = values::toText(code);
    if ((!codeIsText && !codeIsNumber) || codeText.isEmpty())
        throw VornError(where + QStringLiteral(" no trae su código (cod_ruta)"));

    const QVariant batalla = m.get(QStringLiteral("batalla"));
    double value = 0;
    try {
        value = values::toNumber(batalla);
    } catch (const VornError &) {
        throw VornError(where + QStringLiteral(" no trae un valor numérico (batalla)"));
    }
    if (!std::isfinite(value) || std::fabs(value) > kMaxExact)
        throw VornError(where + QStringLiteral(" trae un valor fuera de rango (batalla)"));
    const QVariant stored = (value == std::trunc(value)) ? QVariant(qint64(value)) : QVariant(value);

    return {info.toString(), nom.toString(), codeText, codUser, stored};
}

} // namespace

clsrutas::clsrutas(QObject *parent) : QObject(parent) {}

void clsrutas::initialize()
{
    accesos = shared().accesos;
    api_vorn = shared().api_vorn;
    if (!db.open(files::docPath(file_rutas))) {
        log::line(QStringLiteral("clsrutas: cannot open the route table: ") + db.lastError());
        return;
    }
    db.exec(QStringLiteral("CREATE TABLE if not exists rutas(info TEXT ,nom TEXT, cod_ruta TEXT, cod_user TEXT, "
                           "batalla INTEGER, rowid INTEGER PRIMARY KEY AUTOINCREMENT)"));
}

QString clsrutas::currentUser() const
{
    return accesos ? accesos->getcod_user() : QString();
}

QString clsrutas::criterion()
{
    if (RankingCriterion *c = shared().batallarutas)
        return c->getbatallapor();
    return QStringLiteral("ABONOS");
}

// A request of class "rutas" whose parametros start with the session's
// correo and pass.
Map clsrutas::sessionRequest(const QString &function) const
{
    Map parametros;
    parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("rutas"));
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    return request;
}

// ---------------------------------------------------------------- download

QCoro::Task<Map> clsrutas::dwRutas()
{
    const QString lead = QStringLiteral("La descarga de getRutas fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("getRutas"));
        Map parametros = request.map(QStringLiteral("parametros"));
        const QString codUser = currentUser();
        parametros.put(QStringLiteral("cod_user"), codUser);
        parametros.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
        if (shared().startBatallaRutas) {
            co_await shared().startBatallaRutas();
            if (!self)
                co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        }
        parametros.put(QStringLiteral("batalla"), criterion());
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        const QVariant data = result.get(QStringLiteral("dataResult"));
        if (data.metaType().id() != QMetaType::QString)
            throw VornError(QStringLiteral("la respuesta no trae la lista de rutas"));
        const QVariantList list = base64::tolist(data.toString(), true);
        // A list asked for by a user who has logged out meanwhile is not
        // stored under whoever holds the session now.
        if (currentUser() != codUser) {
            log::line(QStringLiteral("clsrutas: the session changed during the route download; the list is dropped"));
            co_return base64::mperr(kSessionChanged);
        }
        QString why;
        if (!replaceRows(codUser, list, &why))
            co_return base64::mperr(failureText(lead, why));
        Map r;
        r.put(QStringLiteral("err"), 0);
        r.put(QStringLiteral("dataResult"), list);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<bool> clsrutas::rtAdd(QString codUser, QVariantList list)
{
    co_return replaceRows(codUser, list);
}

bool clsrutas::replaceRows(const QString &codUser, const QVariantList &list, QString *why)
{
    QList<QVariantList> rows;
    rows.reserve(list.size());
    try {
        for (qsizetype i = 0; i < list.size(); ++i)
            rows.append(rowOf(list.at(i), i, codUser));
    } catch (const VornError &e) {
        log::line(QStringLiteral("clsrutas: route list refused: ") + e.message());
        if (why)
            *why = e.message();
        return false;
    }
    SqlStore::Transaction tx(db);
    if (!tx.active() || !db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {codUser}) ||
        !db.execEach(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                     rows) ||
        !tx.commit()) {
        if (why)
            *why = QStringLiteral("no se pudo guardar la lista de rutas: ") + db.lastError();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ reads

QList<QVariantMap> clsrutas::userRows(const QString &extraCondition, const QVariantList &extraArgs)
{
    const QString order = criterion() == kNoBatallar ? QStringLiteral(" order by nom asc")
                                                     : QStringLiteral(" order by batalla desc");
    QVariantList args{currentUser()};
    args.append(extraArgs);
    return db.rows(QStringLiteral("select ") + kColumns + QStringLiteral(" from rutas where cod_user = ?") +
                       extraCondition + order,
                   args);
}

QList<QVariantMap> clsrutas::getrutas()
{
    return userRows(QString(), {});
}

QList<QVariantMap> clsrutas::rutas2(QString text)
{
    const QString clean = base64::cleartext(text);
    return userRows(QStringLiteral(" and nom LIKE ?"), {QStringLiteral("%") + clean + QStringLiteral("%")});
}

qint64 clsrutas::getcount()
{
    const auto n = db.scalar(QStringLiteral("select count(*) from rutas where cod_user = ?"), {currentUser()});
    return n ? n->toLongLong() : 0;
}

std::optional<QString> clsrutas::findCodRuta(const QString &nom)
{
    const auto code = db.scalar(
        QStringLiteral("select cod_ruta from rutas where cod_user = ? and nom = ? order by rowid asc limit 1"),
        {currentUser(), nom});
    if (!code)
        return std::nullopt;
    return code->toString();
}

QString clsrutas::cod_ruta(const QString &nom)
{
    return findCodRuta(nom).value_or(QStringLiteral("0"));
}

Map clsrutas::dataruta2(const QString &code)
{
    const auto info = db.scalar(
        QStringLiteral("select info from rutas where cod_user = ? and cod_ruta = ? order by nom asc limit 1"),
        {currentUser(), code});
    if (!info)
        return Map();
    return base64::tomap(info->toString(), false);
}

Map clsrutas::getdataruta()
{
    const auto info =
        db.scalar(QStringLiteral("select info from rutas where cod_user = ? order by nom asc limit 1"), {currentUser()});
    if (!info)
        return Map();
    return base64::tomap(info->toString(), false);
}

// ----------------------------------------------------------- server calls

QCoro::Task<Map> clsrutas::getInfoRuta(QString code)
{
    const QString lead = QStringLiteral("La descarga de getInfoRuta fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("getInfoRuta"));
        request.map(QStringLiteral("parametros")).put(QStringLiteral("cod_ruta"), code);
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        const Map info = base64::tomap(result.text(QStringLiteral("dataResult")), true);
        Map r;
        r.put(QStringLiteral("err"), 0);
        r.put(QStringLiteral("dataResult"), QVariant::fromValue(info));
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<Map> clsrutas::getPermisos(QString code)
{
    const QString lead = QStringLiteral("La descarga de getPermisos fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("getPermisos"));
        request.map(QStringLiteral("parametros")).put(QStringLiteral("cod_ruta"), code);
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        result = base64::mpadd(result, QStringLiteral("err"), 0);
        co_return result;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<Map> clsrutas::updatePer(Map request, Map permiso)
{
    const QString lead = QStringLiteral("La descarga de setPer fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map parametros = base64::mpadd(request, QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
        parametros = base64::mpadd(parametros, QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
        Map call;
        call.put(QStringLiteral("class"), QStringLiteral("rutas"));
        call.put(QStringLiteral("function"), QStringLiteral("setPer"));
        call.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(call);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));

        Map command;
        command.put(QStringLiteral("codes_rutas"), parametros.get(QStringLiteral("codes_rutas")));
        command.put(QStringLiteral("tp"), permiso.get(QStringLiteral("tipo")));
        command.put(QStringLiteral("valor"), parametros.get(QStringLiteral("new_valor")));
        command.put(QStringLiteral("nomper"), permiso.get(QStringLiteral("nom")));
        co_await PERMISOS_VORN(command);
        // The server holds the change; the relay posts only hurry the phones.
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QString clsrutas::comandoNotificacion(const QString &funcion, const Map &parametros)
{
    Map outer;
    outer.put(QStringLiteral("funcion"), funcion);
    outer.put(QStringLiteral("parametros"), base64::createjson(parametros, true));
    return QStringLiteral("method=") + base64::createjson(outer, true);
}

QCoro::Task<Map> clsrutas::PERMISOS_VORN(Map command)
{
    QPointer<clsrutas> self(this);
    const QVariantList codes = base64::tolist(command.text(QStringLiteral("codes_rutas")), false);
    const QString relay = api_vorn ? api_vorn->url_server_noty : QString();
    const qint64 valor = values::toInteger(command.get(QStringLiteral("valor")));
    for (const QVariant &c : codes) {
        if (!self)
            break;
        const QString code = values::toText(c);
        // The parameters hold the route's access data: only the route code
        // and the outcome are logged.
        Map record;
        try {
            record = dataruta2(code);
        } catch (const VornError &e) {
            log::line(QStringLiteral("PERMISOS_VORN: route ") + code +
                      QStringLiteral(": its access record cannot be read; no command sent"));
            continue;
        }
        if (record.isEmpty()) {
            log::line(QStringLiteral("PERMISOS_VORN: route ") + code +
                      QStringLiteral(" has no local access record; no command sent"));
            continue;
        }
        Map params;
        params.put(QStringLiteral("cod_reg"), record.get(QStringLiteral("cod_reg")));
        params.put(QStringLiteral("nomper"), command.get(QStringLiteral("nomper")));
        params.put(QStringLiteral("tp"), command.get(QStringLiteral("tp")));
        params.put(QStringLiteral("valor"), valor);
        HttpTask task(QStringLiteral("PERMISOS_VORN"));
        task.postString(relay, comandoNotificacion(QStringLiteral("PERMISOS_VORN"), params));
        const bool ok = co_await task.waitDone();
        log::line(QStringLiteral("PERMISOS_VORN: route ") + code + (ok ? QStringLiteral(": sent") : QStringLiteral(": failed")));
    }
    co_return Map();
}

QCoro::Task<Map> clsrutas::upPassRutas(Map data)
{
    const QString lead = QStringLiteral("El cambio de clave fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("setPassRutas"));
        Map parametros = request.map(QStringLiteral("parametros"));
        parametros.put(QStringLiteral("correo2"), data.get(QStringLiteral("correo")));
        parametros.put(QStringLiteral("cod_reg"), data.get(QStringLiteral("cod_reg")));
        parametros.put(QStringLiteral("pass2"), data.get(QStringLiteral("pass")));
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<bool> clsrutas::upPassLocal(QString code, QString info)
{
    db.exec(QStringLiteral("update rutas set info = ? where cod_ruta = ?"), {info, code});
    co_return true;
}

// ---------------------------------------------------------- dropping rows

void clsrutas::clear()
{
    db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {currentUser()});
}

QCoro::Task<bool> clsrutas::Close()
{
    if (db.isOpen() && accesos)
        db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {accesos->getcod_user()});
    co_return true;
}

} // namespace vorn
