// The answers of the demonstration server: the maker's PHP server
// ("/api.php", "/config_server.php", "/condi.php"), the web platform
// ("/tesmar1/apiRes_general2.php") and the notification relay ("/noty"),
// played from the files of a data folder. Changes (a company's new name) live
// in memory only.
#pragma once

#include "standin.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <stdexcept>

namespace demo {

// A data file that is missing or cannot be read.
class DataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class DemoServer
{
public:
    // Reads users.json, modulos.json, videos.json, notas.html and condi.html
    // from the folder; raises DataError when one is missing or malformed.
    explicit DemoServer(const QString &dataDir);

    // Registers every route on the server.
    void install(standin::Server &server);

    standin::Reply api(const standin::Request &req);
    standin::Reply configServer(const standin::Request &req);
    standin::Reply condi(const standin::Request &req);
    standin::Reply platform(const standin::Request &req);
    standin::Reply relay(const standin::Request &req);

    // Every answer is logged on stderr as one line unless quiet.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    static QString unavailableText(const QString &cls, const QString &function);

private:
    QJsonObject findUser(const QString &correo, const QString &pass) const;
    QJsonObject userRecord(const QJsonObject &user) const;

    standin::Reply login(const QJsonObject &params);
    standin::Reply menu(const QJsonObject &params);
    standin::Reply registrar(const QJsonObject &params);
    standin::Reply recuperar(const QJsonObject &params);
    standin::Reply setNomEmpresa(const QJsonObject &params);

    void logLine(const std::string &line) const;

    QJsonArray m_users;
    QJsonArray m_modules;
    QJsonArray m_videos;
    QByteArray m_notas;
    QByteArray m_condi;
    bool m_quiet = false;

    // Company name by cod_vn, changed by usuarios/setNomEmpresa.
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_companies;
};

} // namespace demo
