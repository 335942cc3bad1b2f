// libFuzzer target for the readers of server answers and of the session
// record. Every input is read by our fast reader and by Qt's own JSON reader
// (QJsonDocument); the two must give the same maps and lists (same kinds,
// numbers bit for bit, texts unit for unit, read-only flags) or both refuse
// the text. Any difference aborts, as does any fault the address and
// undefined-behaviour checkers see.
//
// The first byte of an input chooses what is done with the rest:
//   0 JSON text: as UTF-8 bytes, as the text of a QString, and as the
//     Base64 of its bytes (the flagged form of tomap and tolist);
//   1 any text given to the flagged readers and to decode, checked against
//     decode followed by the plain readers;
//   2 a session file: the bytes as they are, or the Base64 of them, read by
//     the session object;
//   3 a server answer: its state as the API client reads it, and its
//     dataResult as the release notes and the module list read it;
//   4 UTF-16 units (lone surrogates included) given to the plain readers.
//
// Build and run: see the developer section of README.md.

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "core/util/map.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace vorn;

namespace {

// ------------------------------------------------------------ reference

QVariant fromQt(const QJsonValue &j)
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
    case QJsonValue::Array: {
        QVariantList l;
        for (const QJsonValue &v : j.toArray())
            l.append(fromQt(v));
        return l;
    }
    case QJsonValue::Object: {
        QVariantMap m;
        const QJsonObject o = j.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            m.insert(it.key(), fromQt(it.value()));
        return QVariant::fromValue(Map::readOnly(m));
    }
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

// What Qt's reader gives for the UTF-8 text: the array as a list
// (wantArray) or the object as a writable map; nothing when it refuses.
std::optional<QVariant> qtRead(const QByteArray &utf8, bool wantArray)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError)
        return std::nullopt;
    if (wantArray)
        return doc.isArray() ? std::optional<QVariant>(fromQt(QJsonValue(doc.array()))) : std::nullopt;
    if (!doc.isObject())
        return std::nullopt;
    return QVariant::fromValue(fromQt(QJsonValue(doc.object())).value<Map>().clone());
}

// tolist and tomap as they are defined, over Qt's reader.
std::optional<QVariant> refList(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return std::nullopt;
    return qtRead(utf8, true);
}

std::optional<QVariant> refMap(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return std::nullopt;
    if (utf8.back() == ']') {
        const auto list = qtRead(utf8, true);
        if (!list || list->toList().isEmpty())
            return std::nullopt;
        const QVariant first = list->toList().first();
        if (!values::isMap(first))
            return std::nullopt;
        return first;
    }
    return qtRead(utf8, false);
}

// ------------------------------------------------------------ comparing

QString difference(const QVariant &a, const QVariant &b, const QString &at = QStringLiteral("$"))
{
    if (a.metaType() != b.metaType())
        return QStringLiteral("%1: type %2 vs %3").arg(at, QLatin1String(a.typeName()), QLatin1String(b.typeName()));
    if (a.metaType() == QMetaType::fromType<Map>()) {
        const Map ma = a.value<Map>();
        const Map mb = b.value<Map>();
        if (ma.isReadOnly() != mb.isReadOnly())
            return at + QStringLiteral(": read-only flag");
        if (ma.keys() != mb.keys() || ma.size() != mb.size())
            return at + QStringLiteral(": keys ") + ma.keys().join(QLatin1Char(',')) + QStringLiteral(" vs ") +
                   mb.keys().join(QLatin1Char(','));
        for (const QString &k : ma.keys()) {
            const QString d = difference(ma.get(k), mb.get(k), at + QLatin1Char('.') + k);
            if (!d.isEmpty())
                return d;
        }
        // The same again through the map's QVariantMap.
        if (ma.data().keys() != mb.data().keys())
            return at + QStringLiteral(": keys of the QVariantMap");
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<QVariantList>()) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return at + QStringLiteral(": list sizes %1 vs %2").arg(la.size()).arg(lb.size());
        for (qsizetype i = 0; i < la.size(); ++i) {
            const QString d = difference(la.at(i), lb.at(i), at + QStringLiteral("[%1]").arg(i));
            if (!d.isEmpty())
                return d;
        }
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<double>()) {
        const double da = a.toDouble();
        const double db = b.toDouble();
        if (std::memcmp(&da, &db, sizeof da) != 0)
            return at + QStringLiteral(": %1 vs %2").arg(da, 0, 'g', 17).arg(db, 0, 'g', 17);
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<QString>()) {
        if (a.toString() != b.toString() || a.toString().size() != b.toString().size())
            return at + QStringLiteral(": text \"%1\" vs \"%2\"").arg(a.toString(), b.toString());
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<std::nullptr_t>())
        return QString();
    if (a != b)
        return at + QStringLiteral(": %1 vs %2").arg(a.toString(), b.toString());
    return QString();
}

[[noreturn]] void fail(const char *what, const QString &detail, const QByteArray &input)
{
    std::fprintf(stderr, "\n*** %s: %s\n*** input (%lld bytes, Base64): %s\n", what, qPrintable(detail),
                 static_cast<long long>(input.size()), input.toBase64().constData());
    std::abort();
}

template <typename F>
std::optional<QVariant> attempt(F &&read)
{
    try {
        return read();
    } catch (const VornError &) {
        return std::nullopt;
    }
}

void expectSame(const char *what, const std::optional<QVariant> &ours, const std::optional<QVariant> &reference,
                const QByteArray &input)
{
    if (ours.has_value() != reference.has_value())
        fail(what, ours ? QStringLiteral("read, where the reference refuses") : QStringLiteral("refused, where the reference reads"),
             input);
    if (ours) {
        const QString d = difference(*ours, *reference);
        if (!d.isEmpty())
            fail(what, d, input);
    }
}

std::optional<QVariant> oursList(const QString &text, bool flag)
{
    return attempt([&] { return QVariant(base64::tolist(text, flag)); });
}

std::optional<QVariant> oursMap(const QString &text, bool flag)
{
    return attempt([&] { return QVariant::fromValue(base64::tomap(text, flag)); });
}

// ------------------------------------------------------------ the modes

void jsonText(const QByteArray &bytes)
{
    // The bytes themselves.
    expectSame("fromJson array", attempt([&] { return base64::fromJson(bytes, true); }),
               bytes.isEmpty() ? std::nullopt : qtRead(bytes, true), bytes);
    expectSame("fromJson object", attempt([&] { return base64::fromJson(bytes, false); }),
               bytes.isEmpty() ? std::nullopt : qtRead(bytes, false), bytes);
    // The text of a QString (bytes that are not UTF-8 replaced on the way).
    const QString text = QString::fromUtf8(bytes);
    expectSame("tolist plain", oursList(text, false), refList(text.toUtf8()), bytes);
    expectSame("tomap plain", oursMap(text, false), refMap(text.toUtf8()), bytes);
    // The Base64 of the bytes: decode keeps well-formed UTF-8 as it is and
    // gives back the Base64 text itself for bytes that are not.
    const QString b64 = QString::fromLatin1(bytes.toBase64());
    const QByteArray decoded = QByteArrayView(bytes).isValidUtf8() ? bytes : b64.toLatin1();
    expectSame("tolist flagged", oursList(b64, true), refList(decoded), bytes);
    expectSame("tomap flagged", oursMap(b64, true), refMap(decoded), bytes);
}

void flaggedText(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const QString decoded = base64::decode(text);
    expectSame("tolist flagged = decode + tolist", oursList(text, true), oursList(decoded, false), bytes);
    expectSame("tomap flagged = decode + tomap", oursMap(text, true), oursMap(decoded, false), bytes);
    expectSame("tolist flagged vs Qt", oursList(text, true), refList(decoded.toUtf8()), bytes);
    expectSame("tomap flagged vs Qt", oursMap(text, true), refMap(decoded.toUtf8()), bytes);
}

// The session record as the session object reads it: Base64 (blanks
// allowed) of the JSON text of an object.
std::optional<QVariant> refSession(const QByteArray &file)
{
    const QString text = QString::fromUtf8(file);
    QByteArray clean;
    for (const QChar ch : text) {
        if (ch.isSpace())
            continue;
        if (ch.unicode() > 0x7f)
            return std::nullopt;
        clean.append(char(ch.unicode()));
    }
    auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (clean.isEmpty() || clean.size() % 4 != 0 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        decoded.decoded.isEmpty())
        return std::nullopt;
    return qtRead(decoded.decoded, false);
}

void sessionFile(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;
    const QByteArray file = (payload.at(0) & 1) ? payload.mid(1).toBase64() : payload.mid(1);
    const QString path = files::docPath(QStringLiteral("memoria.dll"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
        std::abort();
    f.close();
    clsaccesos accesos;
    const std::optional<Map> session = accesos.readSession();
    const std::optional<QVariant> ours = session ? std::optional<QVariant>(QVariant::fromValue(*session)) : std::nullopt;
    expectSame("session file", ours, refSession(file), payload);
    if (session) {
        // The getters read the same values.
        if (accesos.getcod_user() != session->text(QStringLiteral("cod_user")))
            fail("session getter", accesos.getcod_user(), payload);
        const QVariant rango = session->get(QStringLiteral("rango"));
        const bool admin = attempt([&] { return QVariant(values::toNumber(rango)); }).value_or(QVariant(0.0)).toDouble() == 1;
        if (accesos.getrango() != (admin ? QStringLiteral("Admin") : QStringLiteral("Básico")))
            fail("session rango", accesos.getrango(), payload);
    }
}

// The whole part of a finite number that fits in 64 bits, worked out apart
// from toInteger.
std::optional<qint64> refInteger(const QVariant &v)
{
    double d = 0;
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        d = v.toDouble();
        break;
    case QMetaType::QString: {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    const double whole = std::trunc(d);
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(whole);
}

void serverAnswer(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const std::optional<QVariant> answer = oursMap(text, false);
    expectSame("answer", answer, refMap(text.toUtf8()), bytes);
    if (!answer)
        return;
    const Map map = answer->value<Map>();
    const QVariant state = map.get(QStringLiteral("state"));
    std::optional<qint64> ours;
    try {
        ours = values::toInteger(state);
    } catch (const VornError &) {
    }
    const std::optional<qint64> reference = refInteger(state);
    if (ours != reference)
        fail("state", QStringLiteral("%1 vs %2").arg(ours ? QString::number(*ours) : QStringLiteral("error"),
                                                      reference ? QString::number(*reference) : QStringLiteral("error")),
             bytes);
    // The release notes and the module list read dataResult as Base64.
    const QString dataResult = map.text(QStringLiteral("dataResult"));
    const QString decoded = base64::decode(dataResult);
    expectSame("dataResult map", oursMap(dataResult, true), refMap(decoded.toUtf8()), bytes);
    expectSame("dataResult list", oursList(dataResult, true), refList(decoded.toUtf8()), bytes);
}

void utf16Text(const QByteArray &bytes)
{
    const QString text(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    expectSame("tolist UTF-16", oursList(text, false), refList(text.toUtf8()), bytes);
    expectSame("tomap UTF-16", oursMap(text, false), refMap(text.toUtf8()), bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // A documents folder of its own for the session file.
    static QByteArray dir = QDir::temp().filePath(QStringLiteral("vorn-fuzz-XXXXXX")).toLocal8Bit();
    if (!mkdtemp(dir.data()))
        std::abort();
    qputenv("XDG_DATA_HOME", dir);
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0: jsonText(payload); break;
    case 1: flaggedText(payload); break;
    case 2: sessionFile(payload); break;
    case 3: serverAnswer(payload); break;
    default: utf16Text(payload); break;
    }
    return 0;
}
