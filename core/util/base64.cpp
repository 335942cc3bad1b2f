#include "core/util/base64.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QJsonValue(v.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return QJsonValue(double(u));
        return QJsonValue(qint64(u));
    }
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
    case QMetaType::QChar:
        return QString(v.toChar());
    default:
        break;
    }
    // Dates, addresses and other objects are not JSON values: the caller
    // writes them as text first.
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

// Reading, general path: Qt's JSON reader, then its document converted into
// maps and lists (values read through references into the document).
// Objects come out read-only.
static QVariant fromJsonRef(QJsonValueConstRef j);

static QVariantList fromJsonArray(const QJsonArray &a)
{
    QVariantList out;
    out.reserve(a.size());
    for (auto it = a.constBegin(), end = a.constEnd(); it != end; ++it)
        out.append(fromJsonRef(*it));
    return out;
}

static QVariantMap fromJsonObject(const QJsonObject &o)
{
    QVariantMap out;
    for (auto it = o.constBegin(), end = o.constEnd(); it != end; ++it)
        out.insert(it.key(), fromJsonRef(*it));
    return out;
}

static QVariant fromJsonRef(QJsonValueConstRef j)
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

// Reading, direct path: a reader for plain, strictly standard JSON that builds
// the maps and lists straight from the bytes, sharing the text of repeated
// keys (a list of rows repeats the same keys in every row). It gives exactly
// what the general path gives. Whatever it is not sure of (any error, Qt's
// tolerated departures from the standard such as "1." or unknown escapes,
// raw control characters, lone surrogates, numbers out of range, very deep
// nesting) makes it give up, and the general path reads the text instead and
// decides.
namespace {
class DirectReader
{
public:
    DirectReader(const char *begin, const char *end) : m_p(begin), m_end(end) {}

    // The top-level value (array or object, as asked); false to give up.
    bool readDocument(bool wantArray, QVariant *out)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != (wantArray ? '[' : '{'))
            return false;
        if (wantArray) {
            QVariantList list;
            if (!readArray(&list))
                return false;
            *out = std::move(list);
        } else {
            QVariantMap map;
            if (!readObject(&map))
                return false;
            *out = QVariant::fromValue(Map::writable(std::move(map)));
        }
        skipBlanks();
        return m_p == m_end;
    }

private:
    static constexpr int kMaxDepth = 256;
    static constexpr qsizetype kMaxSharedKeys = 4096;

    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    QHash<QByteArrayView, QString> m_keys;

    void skipBlanks()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word, qsizetype size)
    {
        if (m_end - m_p < size || std::memcmp(m_p, word, size) != 0)
            return false;
        m_p += size;
        return true;
    }

    bool readValue(QVariant *out)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"': {
            QString s;
            if (!readString(&s, false))
                return false;
            *out = std::move(s);
            return true;
        }
        case '{': {
            QVariantMap map;
            if (!readObject(&map))
                return false;
            *out = QVariant::fromValue(Map::readOnly(std::move(map)));
            return true;
        }
        case '[': {
            QVariantList list;
            if (!readArray(&list))
                return false;
            *out = std::move(list);
            return true;
        }
        case 't':
            if (!literal("true", 4))
                return false;
            *out = true;
            return true;
        case 'f':
            if (!literal("false", 5))
                return false;
            *out = false;
            return true;
        case 'n':
            if (!literal("null", 4))
                return false;
            *out = QVariant::fromValue(nullptr);
            return true;
        default:
            return readNumber(out);
        }
    }

    bool readArray(QVariantList *out)
    {
        if (++m_depth > kMaxDepth)
            return false;
        ++m_p; // [
        skipBlanks();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            --m_depth;
            return true;
        }
        for (;;) {
            skipBlanks();
            QVariant v;
            if (!readValue(&v))
                return false;
            out->append(std::move(v));
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != ']')
                return false;
            ++m_p;
            --m_depth;
            return true;
        }
    }

    bool readObject(QVariantMap *out)
    {
        if (++m_depth > kMaxDepth)
            return false;
        ++m_p; // {
        skipBlanks();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            --m_depth;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (m_p == m_end || *m_p != '"')
                return false;
            QString key;
            if (!readString(&key, true))
                return false;
            skipBlanks();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipBlanks();
            QVariant v;
            if (!readValue(&v))
                return false;
            out->insert(key, std::move(v)); // a repeated key keeps its last value
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != '}')
                return false;
            ++m_p;
            --m_depth;
            return true;
        }
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char16_t *unit)
    {
        if (m_end - m_p < 4)
            return false;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(m_p[i]);
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        m_p += 4;
        *unit = char16_t(v);
        return true;
    }

    // At the opening quote. The text between the quotes is valid UTF-8 (the
    // whole input is checked before reading).
    bool readString(QString *out, bool isKey)
    {
        const char *start = ++m_p;
        while (m_p != m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c == '\\' || c < 0x20)
                return readEscapedString(start, out);
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        const QByteArrayView raw(start, m_p - start);
        ++m_p; // closing quote
        if (!isKey) {
            *out = QString::fromUtf8(raw);
            return true;
        }
        const auto it = m_keys.constFind(raw);
        if (it != m_keys.constEnd()) {
            *out = it.value();
            return true;
        }
        *out = QString::fromUtf8(raw);
        if (m_keys.size() < kMaxSharedKeys)
            m_keys.insert(raw, *out);
        return true;
    }

    bool readEscapedString(const char *start, QString *out)
    {
        QString s;
        const char *chunk = start;
        m_p = start;
        while (m_p != m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                s += QString::fromUtf8(QByteArrayView(chunk, m_p - chunk));
                ++m_p;
                *out = std::move(s);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            s += QString::fromUtf8(QByteArrayView(chunk, m_p - chunk));
            ++m_p;
            if (m_p == m_end)
                return false;
            const char e = *m_p++;
            switch (e) {
            case '"': s += QLatin1Char('"'); break;
            case '\\': s += QLatin1Char('\\'); break;
            case '/': s += QLatin1Char('/'); break;
            case 'b': s += QLatin1Char('\b'); break;
            case 'f': s += QLatin1Char('\f'); break;
            case 'n': s += QLatin1Char('\n'); break;
            case 'r': s += QLatin1Char('\r'); break;
            case 't': s += QLatin1Char('\t'); break;
            case 'u': {
                char16_t unit;
                if (!readHex4(&unit))
                    return false;
                if (QChar::isLowSurrogate(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low;
                    if (!literal("\\u", 2) || !readHex4(&low) || !QChar::isLowSurrogate(low))
                        return false;
                    s += QChar(unit);
                    s += QChar(low);
                } else {
                    s += QChar(unit);
                }
                break;
            }
            default:
                return false;
            }
            chunk = m_p;
        }
        return false;
    }

    // Numbers read as Qt reads them: a whole number that fits in 64 bits is
    // an integer; any other number is read as a double, and a double with no
    // fraction that fits in 64 bits becomes an integer too (2.0 gives 2).
    bool readNumber(QVariant *out)
    {
        const char *start = m_p;
        const char *p = m_p;
        if (p != m_end && *p == '-')
            ++p;
        if (p == m_end || !(*p >= '0' && *p <= '9'))
            return false;
        if (*p == '0') {
            ++p;
        } else {
            while (p != m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        bool whole = true;
        if (p != m_end && *p == '.') {
            whole = false;
            ++p;
            if (p == m_end || !(*p >= '0' && *p <= '9'))
                return false;
            while (p != m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p != m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || !(*p >= '0' && *p <= '9'))
                return false;
            while (p != m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (whole) {
            qint64 n = 0;
            const auto r = std::from_chars(start, p, n);
            if (r.ec == std::errc() && r.ptr == p) {
                m_p = p;
                *out = QVariant(qlonglong(n));
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p, d);
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(d))
            return false;
        if (d == 0 && !isZeroText(start, p))
            return false; // too small for a double: left to the general path
        m_p = p;
        constexpr double two63 = 9223372036854775808.0;
        if (std::trunc(d) == d && d >= -two63 && d < two63)
            *out = QVariant(qlonglong(qint64(d)));
        else
            *out = QVariant(d);
        return true;
    }

    // True when every digit of the mantissa is 0.
    static bool isZeroText(const char *p, const char *end)
    {
        for (; p != end && *p != 'e' && *p != 'E'; ++p)
            if (*p >= '1' && *p <= '9')
                return false;
        return true;
    }
};
} // namespace

QVariant fromJson(const QByteArray &utf8, bool wantArray)
{
    if (utf8.isEmpty())
        throw VornError(QStringLiteral("JSON text is empty"));
    if (QByteArrayView(utf8).isValidUtf8()) {
        QVariant direct;
        if (DirectReader(utf8.constData(), utf8.constData() + utf8.size()).readDocument(wantArray, &direct))
            return direct;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError)
        throw VornError(QStringLiteral("JSON text not valid: %1 at offset %2").arg(err.errorString()).arg(err.offset));
    if (wantArray) {
        if (!doc.isArray())
            throw VornError(QStringLiteral("JSON text is not an array"));
        const QJsonArray array = doc.array();
        return fromJsonArray(array);
    }
    if (!doc.isObject())
        throw VornError(QStringLiteral("JSON text is not an object"));
    const QJsonObject object = doc.object();
    return QVariant::fromValue(Map::writable(fromJsonObject(object)));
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

// Value of each character of the standard alphabet; kPad for '=', kSkip for
// every other character, which the decoder passes over.
namespace {
constexpr signed char kSkip = -1;
constexpr signed char kPad = -2;

struct Base64Table {
    signed char value[128];
    constexpr Base64Table() : value{}
    {
        for (int i = 0; i < 128; ++i)
            value[i] = kSkip;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<signed char>(i);
            value['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<signed char>(52 + i);
        value[int('+')] = 62;
        value[int('/')] = 63;
        value[int('=')] = kPad;
    }
};
constexpr Base64Table kBase64;
} // namespace

// Decodes to bytes; false when the text is not valid Base64 once the
// characters outside the alphabet are skipped: a count of alphabet characters
// that is not a multiple of four, or padding other than one or two '=' at the
// very end.
static bool decodeBytes(const QString &text, QByteArray *out)
{
    QByteArray bytes(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *dst = bytes.data();
    quint32 buf = 0;
    int nbits = 0;
    qsizetype used = 0; // alphabet characters, padding included
    qsizetype pads = 0;
    for (const char16_t *p = reinterpret_cast<const char16_t *>(text.constData()), *end = p + text.size(); p != end; ++p) {
        const char16_t c = *p;
        if (c >= 128)
            continue;
        const signed char d = kBase64.value[c];
        if (d == kSkip)
            continue;
        ++used;
        if (d == kPad) {
            ++pads;
            continue;
        }
        if (pads > 0) // data after padding
            return false;
        buf = (buf << 6) | quint32(d);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            *dst++ = static_cast<char>(buf >> nbits);
            buf &= (1u << nbits) - 1;
        }
    }
    if (used % 4 != 0 || pads > 2)
        return false;
    bytes.truncate(dst - bytes.constData());
    *out = std::move(bytes);
    return true;
}

// The bytes read as UTF-8, every character kept (a leading byte-order mark
// too); hasError when they are not valid UTF-8.
static QString utf8Text(const QByteArray &bytes, bool *ok)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString out = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return out;
}

QString decode(const QString &text)
{
    QByteArray bytes;
    if (!decodeBytes(text, &bytes))
        return QString();
    bool ok = false;
    QString out = utf8Text(bytes, &ok);
    if (!ok)
        return text;
    return out;
}

QString encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The UTF-8 bytes of the text that tomap and tolist read: the text itself, or
// with the flag the text that decode gives. Valid UTF-8 from the decoder is
// used as it is: it equals the UTF-8 of decode's text, without building it.
static QByteArray jsonBytes(const QString &input, bool flag)
{
    if (!flag)
        return input.toUtf8();
    QByteArray bytes;
    if (!decodeBytes(input, &bytes))
        return QByteArray();
    if (!QByteArrayView(bytes).isValidUtf8())
        return input.toUtf8();
    return bytes;
}

QVariant tomapValue(const QString &input, bool flag)
{
    const QByteArray text = jsonBytes(input, flag);
    if (text.isEmpty())
        throw VornError(QStringLiteral("JSON text is empty"));
    // ']' is one byte in UTF-8 and never part of a longer sequence, so the
    // last byte is the last character.
    if (text.back() == ']') {
        const QVariantList list = fromJson(text, true).toList();
        if (list.isEmpty())
            throw VornError(QStringLiteral("JSON array has no elements"));
        return list.first();
    }
    return fromJson(text, false);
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
    return fromJson(jsonBytes(input, flag), true).toList();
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
