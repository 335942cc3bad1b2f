#include "core/util/base64.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>

namespace vorn::base64 {

// ----------------------------------------------------------------- JSON

static QJsonValue toJsonValue(const QVariant &v);

static QJsonObject toJsonObject(const QVariantMap &m)
{
    QJsonObject o;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        o.insert(it.key(), toJsonValue(it.value()));
    return o;
}

static QJsonArray toJsonArray(const QVariantList &l)
{
    QJsonArray a;
    for (const QVariant &v : l)
        a.append(toJsonValue(v));
    return a;
}

static QJsonValue toJsonValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue(QJsonValue::Null);
    const int id = v.metaType().id();
    if (v.metaType() == QMetaType::fromType<Map>())
        return toJsonObject(v.value<Map>().data());
    switch (id) {
    case QMetaType::QVariantMap:
        return toJsonObject(v.toMap());
    case QMetaType::QVariantList:
        return toJsonArray(v.toList());
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QString &s : v.toStringList())
            a.append(s);
        return a;
    }
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            throw VornError(QStringLiteral("JSON cannot hold the number %1").arg(d));
        return d;
    }
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        break;
    }
    if (v.canConvert<QString>())
        return v.toString();
    throw VornError(QStringLiteral("JSON cannot hold a value of type %1").arg(QLatin1String(v.typeName())));
}

QByteArray toJson(const QVariant &value)
{
    const QJsonValue j = toJsonValue(value);
    if (j.isObject())
        return QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact);
    if (j.isArray())
        return QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact);
    throw VornError(QStringLiteral("only a map or a list can be written as JSON text"));
}

static QVariant fromJsonValue(const QJsonValue &j);

static QVariantList fromJsonArray(const QJsonArray &a)
{
    QVariantList out;
    out.reserve(a.size());
    for (const QJsonValue &v : a)
        out.append(fromJsonValue(v));
    return out;
}

static QVariantMap fromJsonObject(const QJsonObject &o)
{
    QVariantMap out;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        out.insert(it.key(), fromJsonValue(it.value()));
    return out;
}

static QVariant fromJsonValue(const QJsonValue &j)
{
    switch (j.type()) {
    case QJsonValue::Null:
        return QVariant::fromValue(nullptr);
    case QJsonValue::Bool:
        return j.toBool();
    case QJsonValue::Double:
        return j.toVariant();
    case QJsonValue::String:
        return j.toString();
    case QJsonValue::Array:
        return fromJsonArray(j.toArray());
    case QJsonValue::Object:
        return QVariant::fromValue(Map::readOnly(fromJsonObject(j.toObject())));
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

QVariant fromJson(const QByteArray &utf8, bool wantArray)
{
    if (utf8.isEmpty())
        throw VornError(QStringLiteral("JSON text is empty"));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError)
        throw VornError(QStringLiteral("JSON text not valid: %1 at offset %2").arg(err.errorString()).arg(err.offset));
    if (wantArray) {
        if (!doc.isArray())
            throw VornError(QStringLiteral("JSON text is not an array"));
        return fromJsonArray(doc.array());
    }
    if (!doc.isObject())
        throw VornError(QStringLiteral("JSON text is not an object"));
    return QVariant::fromValue(Map::writable(fromJsonObject(doc.object())));
}

QString createjson(const Map &map, bool flag)
{
    const QByteArray json = QJsonDocument(toJsonObject(map.data())).toJson(QJsonDocument::Compact);
    if (flag)
        return QString::fromLatin1(json.toBase64());
    return QString::fromUtf8(json);
}

QString createjson2(const QVariantList &list, bool flag)
{
    const QByteArray json = QJsonDocument(toJsonArray(list)).toJson(QJsonDocument::Compact);
    if (flag)
        return QString::fromLatin1(json.toBase64());
    return QString::fromUtf8(json);
}

QString createjson3(const Map &map, bool flag)
{
    return createjson2(QVariantList{QVariant::fromValue(map)}, flag);
}

// ----------------------------------------------------------------- Base64

static bool isBase64Char(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/' || c == u'=';
}

// Decodes to bytes; false when the text is not valid Base64 once the
// characters outside the alphabet are skipped.
static bool decodeBytes(const QString &text, QByteArray *out)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (const QChar ch : text) {
        if (isBase64Char(ch.unicode()))
            clean.append(static_cast<char>(ch.unicode()));
    }
    if (clean.size() % 4 != 0)
        return false;
    // Padding only at the very end, at most two characters.
    const qsizetype firstPad = clean.indexOf('=');
    if (firstPad >= 0) {
        if (clean.size() - firstPad > 2)
            return false;
        for (qsizetype i = firstPad; i < clean.size(); ++i)
            if (clean.at(i) != '=')
                return false;
    }
    auto result = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return false;
    *out = std::move(result.decoded);
    return true;
}

QString decode(const QString &text)
{
    QByteArray bytes;
    if (!decodeBytes(text, &bytes))
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        return text;
    return out;
}

QString encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QVariant tomapValue(const QString &input, bool flag)
{
    const QString text = flag ? decode(input) : input;
    if (text.isEmpty())
        throw VornError(QStringLiteral("JSON text is empty"));
    if (text.back() == QLatin1Char(']')) {
        const QVariantList list = fromJson(text.toUtf8(), true).toList();
        if (list.isEmpty())
            throw VornError(QStringLiteral("JSON array has no elements"));
        return list.first();
    }
    return fromJson(text.toUtf8(), false);
}

Map tomap(const QString &text, bool flag)
{
    const QVariant v = tomapValue(text, flag);
    if (!values::isMap(v))
        throw VornError(QStringLiteral("the first element of the JSON array is not an object"));
    return values::toMap(v);
}

QVariantList tolist(const QString &input, bool flag)
{
    const QString text = flag ? decode(input) : input;
    return fromJson(text.toUtf8(), true).toList();
}

// ----------------------------------------------------------------- text

QString cleartext(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char('\''));
    out.remove(QLatin1Char('='));
    out.remove(QLatin1Char('?'));
    return out;
}

QString recortar(const QString &text, int length)
{
    if (length < 0)
        length = 0;
    if (text.size() > length)
        return text.left(length) + QStringLiteral("...");
    return text;
}

QString createhtml(const QString &css, const QString &body)
{
    QString out;
    out.reserve(css.size() + body.size() + 600);
    out += QStringLiteral("<html>\n"
                          "<head>\n"
                          "<title></title>\n"
                          "<meta charset=\"UTF-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                          "<style>\n"
                          "table{border-collapse: collapse; width: 100%}\n"
                          ".col1{\n"
                          "text-align: left; width: 50%; \n"
                          "border-right: 1px solid #32B4E5;\n"
                          "border-bottom: 1px solid #32B4E5;\n"
                          "border-collapse: collapse;\n"
                          "}\n"
                          "\n"
                          ".col2{text-align: right; color: #404040; border-bottom: 1px solid #32B4E5;}\n"
                          ".fila_title{background-color: #32B4E5; color: #FFFFFF; font-size: 18px; text-align: center}\n");
    out += css;
    out += QStringLiteral("\n"
                          "</style>\n"
                          "</head>\n"
                          "<body>\n");
    out += body;
    out += QStringLiteral("\n"
                          "</body>\n"
                          "</html>");
    return out;
}

QString htmlEscape(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

// ----------------------------------------------------------------- maps

Map mpadd(const Map &map, const QString &key, const QVariant &value)
{
    Map out = map.isReadOnly() ? map.clone() : map;
    out.put(key, value);
    return out;
}

Map mpadd2(const Map &map, const QVariantList &pairs)
{
    Map out = map.isReadOnly() ? map.clone() : map;
    for (const QVariant &p : pairs) {
        const Map pair = values::toMap(p);
        out.put(pair.text(QStringLiteral("key")), pair.get(QStringLiteral("value")));
    }
    return out;
}

Map mperr(const QString &message)
{
    Map m;
    m.put(QStringLiteral("err"), 1);
    m.put(QStringLiteral("msj"), message);
    return m;
}

QString dirdata()
{
    return files::documentsDir();
}

void leermapas(const Map &map)
{
    log::line(QStringLiteral("Lentura del mapa..."));
    for (const QString &key : map.keys()) {
        log::line(key);
        log::line(values::toText(map.get(key)));
        log::line(QStringLiteral("****"));
    }
    log::line(QStringLiteral("-------------------"));
}

} // namespace vorn::base64
