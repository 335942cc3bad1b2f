#include "demoserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>

namespace demo {

namespace {

const char kHtml[] = "text/html; charset=UTF-8";

standin::Reply reply(const std::string &body, const char *contentType = kHtml)
{
    standin::Reply r;
    r.body = body;
    r.contentType = contentType;
    return r;
}

QByteArray readFile(const QString &dir, const QString &name)
{
    QFile f(QDir(dir).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        throw DataError("cannot read " + f.fileName().toStdString() + ": " + f.errorString().toStdString());
    return f.readAll();
}

QJsonDocument readJson(const QString &dir, const QString &name)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(dir, name), &error);
    if (doc.isNull())
        throw DataError(QDir(dir).filePath(name).toStdString() + ": " + error.errorString().toStdString() +
                        " at offset " + std::to_string(error.offset));
    return doc;
}

// A JSON value as the PHP side would read it into a string.
QString text(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QString();
    return QString();
}

// A number or a text that reads as one; `fallback` otherwise.
int number(const QJsonValue &v, int fallback)
{
    if (v.isDouble())
        return static_cast<int>(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

standin::Reply answer(int state, const QString &msj, const std::string &dataResult = "null")
{
    return reply(standin::apiAnswer(state, msj.toStdString(), dataResult));
}

// A Base64 text as the JSON value of dataResult.
std::string b64Value(const std::string &json)
{
    return standin::jsonString(standin::b64(json));
}

// The raw text after the first "<key>=" of a body sent without percent
// encoding. PHP's $_POST would turn every '+' of it into a blank, which a
// password or Base64 text may well hold; the real server reads the raw input.
std::string rawField(const standin::Request &req, const std::string &key)
{
    const std::string lead = key + "=";
    const auto at = req.body.find(lead);
    if (at != std::string::npos)
        return req.body.substr(at + lead.size());
    const auto it = req.form.find(key);
    return it == req.form.end() ? std::string() : it->second;
}

const QString kWrongLogin = QStringLiteral("Correo o clave incorrectos.");
const QString kOutdated =
    QStringLiteral("Su sistema vorn está desactualizado, por favor descarga la última versión.");
const QString kBadRequest = QStringLiteral("Solicitud no válida.");
const int kCurrentVersion = 4;

} // namespace

DemoServer::DemoServer(const QString &dataDir)
{
    const QJsonDocument users = readJson(dataDir, QStringLiteral("users.json"));
    m_users = users.object().value(QStringLiteral("usuarios")).toArray();
    if (m_users.isEmpty())
        throw DataError(QDir(dataDir).filePath(QStringLiteral("users.json")).toStdString() +
                        ": no \"usuarios\" array with at least one user");
    for (const QJsonValue &u : std::as_const(m_users)) {
        const QJsonObject o = u.toObject();
        for (const char *key : {"cod_vn", "cod_user", "correo", "nom_em", "pass", "rango"}) {
            if (!o.contains(QLatin1String(key)))
                throw DataError("users.json: a user lacks \"" + std::string(key) + "\"");
        }
        const QString vn = text(o.value(QStringLiteral("cod_vn")));
        if (!m_companies.contains(vn))
            m_companies.insert(vn, o.value(QStringLiteral("nom_em")).toString());
    }

    const QJsonDocument modules = readJson(dataDir, QStringLiteral("modulos.json"));
    if (!modules.isArray())
        throw DataError("modulos.json: not a JSON array");
    m_modules = modules.array();

    const QJsonDocument videos = readJson(dataDir, QStringLiteral("videos.json"));
    if (!videos.isArray())
        throw DataError("videos.json: not a JSON array");
    m_videos = videos.array();

    m_notas = readFile(dataDir, QStringLiteral("notas.html"));
    m_condi = readFile(dataDir, QStringLiteral("condi.html"));
}

void DemoServer::install(standin::Server &server)
{
    server.on("/api.php", [this](const standin::Request &r) { return api(r); });
    server.on("/config_server.php", [this](const standin::Request &r) { return configServer(r); });
    server.on("/condi.php", [this](const standin::Request &r) { return condi(r); });
    server.on("/tesmar1/apiRes_general2.php", [this](const standin::Request &r) { return platform(r); });
    server.on("/noty", [this](const standin::Request &r) { return relay(r); });
}

QString DemoServer::unavailableText(const QString &cls, const QString &function)
{
    return QStringLiteral("Función no disponible en el servidor de demostración: ") + cls + QLatin1Char('/') + function;
}

void DemoServer::logLine(const std::string &line) const
{
    if (!m_quiet)
        std::fprintf(stderr, "%s\n", line.c_str());
}

QJsonObject DemoServer::findUser(const QString &correo, const QString &pass) const
{
    const QString wanted = correo.trimmed();
    for (const QJsonValue &u : m_users) {
        const QJsonObject o = u.toObject();
        if (o.value(QStringLiteral("correo")).toString().compare(wanted, Qt::CaseInsensitive) == 0 &&
            text(o.value(QStringLiteral("pass"))) == pass)
            return o;
    }
    return QJsonObject();
}

QJsonObject DemoServer::userRecord(const QJsonObject &user) const
{
    const QString vn = text(user.value(QStringLiteral("cod_vn")));
    QJsonObject record;
    record.insert(QStringLiteral("cod_vn"), user.value(QStringLiteral("cod_vn")));
    record.insert(QStringLiteral("cod_user"), user.value(QStringLiteral("cod_user")));
    record.insert(QStringLiteral("correo"), user.value(QStringLiteral("correo")));
    {
        std::lock_guard lock(m_mutex);
        record.insert(QStringLiteral("nom_em"), m_companies.value(vn));
    }
    record.insert(QStringLiteral("pass"), user.value(QStringLiteral("pass")));
    record.insert(QStringLiteral("rango"), user.value(QStringLiteral("rango")));
    return record;
}

// ------------------------------------------------------------------ /api.php

standin::Reply DemoServer::api(const standin::Request &req)
{
    const std::string json = rawField(req, "data_json");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (!doc.isObject()) {
        logLine("api.php: unreadable data_json");
        return answer(0, kBadRequest);
    }
    const QJsonObject request = doc.object();
    const QString cls = text(request.value(QStringLiteral("class")));
    const QString function = text(request.value(QStringLiteral("function")));
    const QJsonObject params = request.value(QStringLiteral("parametros")).toObject();
    const int version = number(request.value(QStringLiteral("VORN_VERSION")), 0);

    standin::Reply result;
    if (version < kCurrentVersion)
        result = answer(0, kOutdated);
    else if (cls == QLatin1String("accesos") && function == QLatin1String("login"))
        result = login(params);
    else if (cls == QLatin1String("accesos") && function == QLatin1String("menu"))
        result = menu(params);
    else if (cls == QLatin1String("accesos") && function == QLatin1String("RegistrarEm"))
        result = registrar(params);
    else if (cls == QLatin1String("accesos") && function == QLatin1String("RecuperarPass"))
        result = recuperar(params);
    else if (cls == QLatin1String("usuarios") && function == QLatin1String("setNomEmpresa"))
        result = setNomEmpresa(params);
    else
        result = answer(0, unavailableText(cls, function));

    const bool refused = result.body.rfind("{\"state\":0", 0) == 0;
    logLine("api.php " + cls.toStdString() + "/" + function.toStdString() + (refused ? " -> refused" : " -> ok"));
    return result;
}

standin::Reply DemoServer::login(const QJsonObject &params)
{
    const QJsonObject user = findUser(text(params.value(QStringLiteral("correo"))),
                                      text(params.value(QStringLiteral("pass"))));
    if (user.isEmpty())
        return answer(0, kWrongLogin);
    return answer(1, QString(), b64Value(compact(userRecord(user))));
}

standin::Reply DemoServer::menu(const QJsonObject &params)
{
    const QJsonObject user = findUser(text(params.value(QStringLiteral("correo"))),
                                      text(params.value(QStringLiteral("pass"))));
    if (user.isEmpty())
        return answer(0, kWrongLogin);
    if (params.contains(QStringLiteral("cod_user")) &&
        text(params.value(QStringLiteral("cod_user"))) != text(user.value(QStringLiteral("cod_user"))))
        return answer(0, QStringLiteral("El usuario no corresponde al correo."));

    QStringList granted;
    for (const QJsonValue &code : user.value(QStringLiteral("modulos")).toArray())
        granted.append(code.toString());
    QJsonArray list;
    for (const QJsonValue &m : m_modules) {
        const QJsonObject module = m.toObject();
        if (!granted.contains(module.value(QStringLiteral("cod_mnu")).toString()))
            continue;
        QJsonObject row;
        row.insert(QStringLiteral("title"), module.value(QStringLiteral("title")));
        row.insert(QStringLiteral("info"), module.value(QStringLiteral("info")));
        row.insert(QStringLiteral("cod_mnu"), module.value(QStringLiteral("cod_mnu")));
        list.append(row);
    }
    return answer(1, QString(), b64Value(compact(list)));
}

standin::Reply DemoServer::registrar(const QJsonObject &params)
{
    const QString name = text(params.value(QStringLiteral("nom_em"))).trimmed();
    const QString correo = text(params.value(QStringLiteral("correo"))).trimmed();
    if (name.isEmpty() || correo.isEmpty())
        return answer(0, QStringLiteral("El nombre de la empresa y el correo son requeridos."));
    if (!correo.contains(QLatin1Char('@')))
        return answer(0, QStringLiteral("El correo no es válido."));
    // The demo sends no message and keeps no new company.
    return answer(1, QString());
}

standin::Reply DemoServer::recuperar(const QJsonObject &params)
{
    const QString correo = text(params.value(QStringLiteral("correo"))).trimmed();
    for (const QJsonValue &u : m_users) {
        if (u.toObject().value(QStringLiteral("correo")).toString().compare(correo, Qt::CaseInsensitive) == 0)
            return answer(1, QString());
    }
    return answer(0, QStringLiteral("El correo no está registrado."));
}

standin::Reply DemoServer::setNomEmpresa(const QJsonObject &params)
{
    const QJsonObject user = findUser(text(params.value(QStringLiteral("correo"))),
                                      text(params.value(QStringLiteral("pass"))));
    if (user.isEmpty())
        return answer(0, kWrongLogin);
    const QString vn = text(user.value(QStringLiteral("cod_vn")));
    if (text(params.value(QStringLiteral("cod_vn"))) != vn)
        return answer(0, QStringLiteral("La empresa no corresponde al usuario."));
    const QString name = text(params.value(QStringLiteral("nom_em"))).trimmed();
    if (name.isEmpty())
        return answer(0, QStringLiteral("El nombre de la empresa es requerido."));
    {
        std::lock_guard lock(m_mutex);
        m_companies.insert(vn, name);
    }
    return answer(1, QString());
}

// ------------------------------------------------- /config_server.php, /condi

standin::Reply DemoServer::configServer(const standin::Request &req)
{
    const auto it = req.form.find("coordenada");
    const std::string what = it == req.form.end() ? std::string() : it->second;
    logLine("config_server.php " + what);
    if (what == "conect_serv")
        return answer(1, QStringLiteral("Servidor de demostración activo."));
    if (what == "get_notas_version") {
        QJsonObject notes;
        notes.insert(QStringLiteral("NOTAS"), QString::fromUtf8(m_notas));
        notes.insert(QStringLiteral("VERSION"), kCurrentVersion);
        QJsonObject data;
        data.insert(QStringLiteral("version_data"), QString::fromStdString(standin::b64(compact(notes))));
        return answer(1, QString(), b64Value(compact(data)));
    }
    return answer(0, kBadRequest);
}

standin::Reply DemoServer::condi(const standin::Request &)
{
    logLine("condi.php");
    return reply(m_condi.toStdString());
}

standin::Reply DemoServer::relay(const standin::Request &req)
{
    logLine("noty " + req.body.substr(0, 120));
    return reply("ok", "text/plain; charset=UTF-8");
}

// ------------------------------------------------------------ the platform

standin::Reply DemoServer::platform(const standin::Request &req)
{
    auto platformAnswer = [](int state, const QString &msj, const QJsonValue &dataResult) {
        QJsonObject o;
        o.insert(QStringLiteral("state"), state);
        o.insert(QStringLiteral("msj"), msj);
        o.insert(QStringLiteral("dataResult"), dataResult);
        return reply(standin::b64(compact(o)));
    };

    const QJsonDocument outer =
        QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(rawField(req, "post"))));
    const QJsonObject envelope = outer.isArray() ? outer.array().at(0).toObject() : outer.object();
    const QJsonDocument inner = QJsonDocument::fromJson(envelope.value(QStringLiteral("data_json")).toString().toUtf8());
    const QJsonObject request = inner.isArray() ? inner.array().at(0).toObject() : inner.object();
    if (request.isEmpty()) {
        logLine("apiRes_general2.php: unreadable envelope");
        return platformAnswer(0, kBadRequest, QJsonValue());
    }
    const QString cls = text(request.value(QStringLiteral("cls")));
    const QString function = text(request.value(QStringLiteral("funcion")));
    logLine("apiRes_general2.php " + cls.toStdString() + "/" + function.toStdString());

    if (cls == QLatin1String("herramientas") && function == QLatin1String("VideosList")) {
        const int tp = number(request.value(QStringLiteral("tp")), 0);
        if (tp != 1 && tp != 2)
            return platformAnswer(0, QStringLiteral("Categoría de videos no válida."), QJsonValue());
        QJsonArray list;
        for (const QJsonValue &v : m_videos) {
            if (number(v.toObject().value(QStringLiteral("tp")), 0) == tp)
                list.append(v);
        }
        QJsonObject data;
        data.insert(QStringLiteral("List"), QString::fromStdString(standin::b64(compact(list))));
        return platformAnswer(1, QString(), QString::fromStdString(standin::b64(compact(data))));
    }
    return platformAnswer(0, unavailableText(cls, function), QJsonValue());
}

} // namespace demo
