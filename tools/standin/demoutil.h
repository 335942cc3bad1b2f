// Small helpers shared by the demo server's handlers: reading the data
// folder, reading JSON values the way the PHP side does, and writing the
// server's answers.
#pragma once

#include "standin.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cmath>
#include <stdexcept>
#include <string>

namespace demo {

// A data file that is missing or cannot be read.
class DataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline const char kHtml[] = "text/html; charset=UTF-8";

inline standin::Reply reply(const std::string &body, const char *contentType = kHtml)
{
    standin::Reply r;
    r.body = body;
    r.contentType = contentType;
    return r;
}

inline QByteArray readFile(const QString &dir, const QString &name)
{
    QFile f(QDir(dir).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        throw DataError("cannot read " + f.fileName().toStdString() + ": " + f.errorString().toStdString());
    return f.readAll();
}

inline QJsonDocument readJson(const QString &dir, const QString &name)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(dir, name), &error);
    if (doc.isNull())
        throw DataError(QDir(dir).filePath(name).toStdString() + ": " + error.errorString().toStdString() +
                        " at offset " + std::to_string(error.offset));
    return doc;
}

// Whether a number is whole and within [lo, hi).
inline bool wholeWithin(double d, double lo, double hi)
{
    return std::isfinite(d) && d >= lo && d < hi && d == std::trunc(d);
}

inline constexpr double kInt64Lo = -9223372036854775808.0;
inline constexpr double kInt64Hi = 9223372036854775808.0;

// A JSON value as the PHP side would read it into a string.
inline QString text(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (wholeWithin(d, kInt64Lo, kInt64Hi))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QString();
    return QString();
}

// A number or a text that reads as one; `fallback` otherwise.
inline int number(const QJsonValue &v, int fallback)
{
    if (v.isDouble()) {
        const double d = std::trunc(v.toDouble());
        return wholeWithin(d, -2147483648.0, 2147483648.0) ? static_cast<int>(d) : fallback;
    }
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

inline std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

inline std::string compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

inline standin::Reply answer(int state, const QString &msj, const std::string &dataResult = "null")
{
    return reply(standin::apiAnswer(state, msj.toStdString(), dataResult));
}

// A Base64 text as the JSON value of dataResult.
inline std::string b64Value(const std::string &json)
{
    return standin::jsonString(standin::b64(json));
}

// The raw text after the first "<key>=" of a body sent without percent
// encoding. PHP's $_POST would turn every '+' of it into a blank, which a
// password or Base64 text may well hold; the real server reads the raw input.
inline std::string rawField(const standin::Request &req, const std::string &key)
{
    const std::string lead = key + "=";
    const auto at = req.body.find(lead);
    if (at != std::string::npos)
        return req.body.substr(at + lead.size());
    const auto it = req.form.find(key);
    return it == req.form.end() ? std::string() : it->second;
}

inline const QString kWrongLogin = QStringLiteral("Correo o clave incorrectos.");
inline const QString kOutdated =
    QStringLiteral("Su sistema vorn está desactualizado, por favor descarga la última versión.");
inline const QString kBadRequest = QStringLiteral("Solicitud no válida.");
inline const int kCurrentVersion = 4;

inline const char *const kZonas[] = {"Centro", "Norte", "Sur", "Oriente", "Poniente", "Mercado", "Estación", "Loma",
                              "Río", "Plaza", "Alameda", "Ñuñoa", "Valle", "Puerto", "Colina", "Parque"};
inline const char *const kNombres[] = {"Julián", "Marta", "Óscar", "Lucía", "Andrés", "Sofía", "Raúl", "Elena",
                                "Jorge", "Carmen", "Pedro", "Inés"};
inline const char *const kApellidos[] = {"Ríos", "Peña", "Díaz", "García", "López", "Martínez", "Núñez", "Torres",
                                  "Flores", "Gómez", "Rivera", "Sánchez"};

inline QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

inline const QString kNotAdmin = QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo.");
inline const QString kNoRoute = QStringLiteral("La ruta no existe o no está asignada al usuario.");
inline const QString kNoUser = QStringLiteral("El usuario no existe en la empresa.");

inline QString jsonText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline qint64 wholeNumber(const QJsonValue &v, qint64 fallback)
{
    if (v.isDouble()) {
        const double d = std::trunc(v.toDouble());
        return wholeWithin(d, kInt64Lo, kInt64Hi) ? static_cast<qint64>(d) : fallback;
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

} // namespace demo
