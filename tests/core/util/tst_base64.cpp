// JSON, Base64, text and map helpers of vorn::base64.

#include "core/util/base64.h"
#include "core/util/map.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QLoggingCategory>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace vorn;

namespace {

// Base64 of the UTF-8 bytes of a text, by Qt's own encoder.
QString b64(const QString &text)
{
    // Qt's encoder is the reference that the tests hold base64::createjson and base64::encode to.
    // Its output uses only ASCII letters, digits, plus, slash and equals sign, so reading it as
    // Latin-1 keeps every character.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Takes raw bytes instead of text, so a test can encode sequences that are not valid UTF-8. b64
// cannot produce those, because it always goes through toUtf8.
QString b64Bytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The JSON text read back by Qt's own reader, for texts whose key order is
// not fixed.
QJsonValue readBack(const QString &json)
{
    // Parses the UTF-8 of the text. On any parse error the result is Undefined, so a test
    // comparing it with a real object or array fails instead of matching an empty value.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    // QJsonObject and QJsonArray compare by content, and objects by key rather than by written
    // order. Two writers that order keys differently therefore still compare equal through this.
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// True when the JSON text has no blank or line break outside its strings.
bool isCompact(const QString &json)
{
    // Tracks whether the scan is inside a string literal, where blanks and line breaks belong to
    // the text and do not count against compactness.
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json.at(i);
        if (inString) {
            // A backslash skips the character after it. For the text a\"b, the quote after the
            // backslash is passed over and does not end the string, and an escaped backslash
            // cannot swallow the closing quote.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
        } else if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c.isSpace()) {
            // QChar::isSpace covers space, tab, CR, LF and other Unicode blanks, so any of them
            // between tokens makes the text count as not compact.
            return false;
        }
    }
    return true;
}

QVariant nullValue()
{
    // A QVariant holding std::nullptr_t, not an invalid QVariant. It is the value a JSON null
    // reads back as (expectedValue gives the same), while the writers accept both forms and write
    // null.
    return QVariant::fromValue(nullptr);
}

// A map holding every kind of value the JSON text carries.
Map richMap()
{
    // A writable Map that is nested directly in the rich map and again as the last element of its
    // list, so both positions are covered.
    Map inner;
    inner.put(QStringLiteral("x"), 1);
    inner.put(QStringLiteral("texto"), QStringLiteral("dentro"));
    // The same kind of nesting built from a plain QVariantMap instead of a Map: writers must
    // accept both, and readers give both back as read-only Maps.
    QVariantMap plainInner;
    plainInner.insert(QStringLiteral("k"), QStringLiteral("v"));
    // A key with a non-ASCII letter that holds an empty list, so an empty container also appears
    // inside a nested plain map.
    plainInner.insert(QStringLiteral("vacía"), QVariantList{});

    Map m;
    m.put(QStringLiteral("entero"), 42);
    m.put(QStringLiteral("negativo"), -7);
    m.put(QStringLiteral("grande"), qint64(9007199254740992)); // 2^53
    // 0.1 has no exact binary form, -2.5e-7 is small enough that a writer may print it with an
    // exponent, and 1.5e300 lies near the top of the double range. Each must come back as the same
    // number.
    m.put(QStringLiteral("decimal"), 0.1);
    m.put(QStringLiteral("pequeño"), -2.5e-7);
    m.put(QStringLiteral("enorme"), 1.5e300);
    m.put(QStringLiteral("verdad"), true);
    m.put(QStringLiteral("falso"), false);
    // The null from nullValue() must be written as JSON null and still be a present key after
    // reading; roundTrip_keepsEveryValue checks both contains and isNull.
    m.put(QStringLiteral("nulo"), nullValue());
    // An empty text, kept apart from the null above, that must come back as an empty value, not a
    // missing one.
    m.put(QStringLiteral("vacío"), QString(""));
    // Characters taking one, two, three and four UTF-8 bytes, including one outside the basic
    // plane that QString stores as a surrogate pair.
    m.put(QStringLiteral("unicode"), QStringLiteral(u"Niño € 😀 日本 ç"));
    // Every kind of character JSON requires escaping inside a string: quote, backslash, and
    // control characters such as tab, line feed, carriage return and 0x01. A slash is added too,
    // which may be written escaped or not.
    m.put(QStringLiteral("escapes"), QStringLiteral("comillas \" barra \\ / tab\t salto\n cr\r ctl\x01 fin"));
    // A key with blanks and a non-ASCII letter, because keys go through the same string writer as
    // values.
    m.put(QStringLiteral("clave con espacio y ñ"), QStringLiteral("valor"));
    m.put(QStringLiteral("mapa"), QVariant::fromValue(inner));
    m.put(QStringLiteral("mapa_plano"), plainInner);
    // A list mixing every kind of value: an integer, a fraction, a text, a null, a boolean, nested
    // lists (one empty and one holding 7) and a nested Map.
    m.put(QStringLiteral("lista"),
          QVariantList{1, 2.5, QStringLiteral("tres"), nullValue(), true,
                       QVariantList{QVariantList{}, QVariantList{7}}, QVariant::fromValue(inner)});
    m.put(QStringLiteral("lista_vacía"), QVariantList{});
    // An empty Map as a value, which must be written as {} and come back as an empty read-only
    // Map.
    m.put(QStringLiteral("mapa_vacío"), QVariant::fromValue(Map()));
    return m;
}


// What a JSON value read by Qt's own reader gives as a map value: objects as
// read-only maps, arrays as lists, numbers as Qt gives them.
QVariant expectedValue(const QJsonValue &j)
{
    // Mirrors what the base64 readers are expected to build, so a reader's result can be compared
    // value by value with difference().
    switch (j.type()) {
    case QJsonValue::Null:
        return QVariant::fromValue(nullptr);
    case QJsonValue::Bool:
        return j.toBool();
    case QJsonValue::Double:
        // Numbers are converted by Qt's own QJsonValue::toVariant. Because difference() compares
        // metatypes first, the reader under test must give each number the same metatype Qt gives,
        // not just the same value.
        return j.toVariant();
    case QJsonValue::String:
        return j.toString();
    // Arrays become QVariantLists, with each element converted in turn, recursing through nested
    // arrays and objects.
    case QJsonValue::Array: {
        QVariantList l;
        for (const QJsonValue &v : j.toArray())
            l.append(expectedValue(v));
        return l;
    }
    case QJsonValue::Object: {
        QVariantMap m;
        const QJsonObject o = j.toObject();
        // Members are gathered into a QVariantMap, which orders its keys by QString comparison
        // whatever their order in the text.
        for (auto it = o.begin(); it != o.end(); ++it)
            m.insert(it.key(), expectedValue(it.value()));
        // Every object, at any depth, is wrapped as a read-only Map. compareObjectReaders clones
        // the top one, because tomap returns the top map writable.
        return QVariant::fromValue(Map::readOnly(m));
    }
    case QJsonValue::Undefined:
        // Undefined falls through to an invalid QVariant, which matches no value a reader
        // produces.
        break;
    }
    return QVariant();
}

// Empty when both values are the same kind with the same content (numbers
// bit for bit, maps with the same keys and read-only flag); else where and how
// they differ.
QString difference(const QVariant &a, const QVariant &b, const QString &at = QStringLiteral("$"))
{
    // Kinds are compared first, so int against qlonglong, or qlonglong against double, counts as a
    // difference even when the numbers are equal. The message names both type names.
    if (a.metaType() != b.metaType())
        return QStringLiteral("%1: type %2 vs %3").arg(at, QLatin1String(a.typeName()), QLatin1String(b.typeName()));
    if (a.metaType() == QMetaType::fromType<Map>()) {
        const Map ma = a.value<Map>();
        const Map mb = b.value<Map>();
        // The read-only flag must match too: a writable map where a read-only one was expected is
        // reported even when the contents are equal.
        if (ma.isReadOnly() != mb.isReadOnly())
            return at + QStringLiteral(": read-only flag");
        // The keys() lists are compared in order, so the same keys in a different order also count
        // as a difference.
        if (ma.keys() != mb.keys())
            return at + QStringLiteral(": keys ") + ma.keys().join(QLatin1Char(',')) + QStringLiteral(" vs ") +
                   mb.keys().join(QLatin1Char(','));
        for (const QString &k : ma.keys()) {
            // The recursion extends the path with .key for maps and [i] for lists, so a failure
            // reads like $.lista[5][1]. The first difference found is returned.
            const QString d = difference(ma.get(k), mb.get(k), at + QLatin1Char('.') + k);
            if (!d.isEmpty())
                return d;
        }
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<QVariantList>()) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        // Sizes are checked before the elements, so the loop never indexes past the end of the
        // shorter list.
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
        // Doubles are compared bit for bit with memcmp, not with ==. 0 and -0 are equal under ==
        // but differ in the sign bit, so a lost minus on -0 is caught. The message prints 17
        // significant digits, enough to tell any two different doubles apart.
        if (std::memcmp(&da, &db, sizeof da) != 0)
            return at + QStringLiteral(": %1 vs %2").arg(da, 0, 'g', 17).arg(db, 0, 'g', 17);
        return QString();
    }
    if (a.metaType() == QMetaType::fromType<QString>()) {
        // Texts must match unit for unit, so a dropped or added byte-order mark, or a wrongly read
        // escape, is reported with both texts.
        if (a.toString() != b.toString() || a.toString().size() != b.toString().size())
            return at + QStringLiteral(": \"%1\" vs \"%2\"").arg(a.toString(), b.toString());
        return QString();
    }
    // Two nulls have no content to compare, so having the same metatype is enough.
    if (a.metaType() == QMetaType::fromType<std::nullptr_t>())
        return QString();
    // The remaining kinds, such as bool and the integer types, fall back to QVariant equality.
    if (a != b)
        return at + QStringLiteral(": %1 vs %2").arg(a.toString(), b.toString());
    return QString();
}

// Reads the text with base64::tolist and with Qt's own reader: both fail, or
// both give the same list. Empty when they agree.
QString compareListReaders(const QString &text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // Qt's reading counts as a success only for a top-level array, since tolist is compared
    // against an array result.
    const bool qtReads = err.error == QJsonParseError::NoError && doc.isArray();
    // The text itself (read as UTF-16) and the Base64 of its UTF-8 (read as
    // bytes) go through different readers; both must agree with Qt's.
    for (const bool flag : {false, true}) {
        // The Base64 form is built from the UTF-8 bytes, so the flagged pass reads decoded bytes
        // while the plain pass reads the QString directly. A difference in either path is reported
        // separately, tagged by how.
        const QString input = flag ? b64Bytes(text.toUtf8()) : text;
        const QString how = flag ? QStringLiteral(" (as Base64)") : QString();
        try {
            // tolist raises VornError when it refuses a text. Any other exception is not caught
            // here and fails the test.
            const QVariantList ours = base64::tolist(input, flag);
            // Reading succeeded where Qt's reader refused. The message shows only the first 200
            // characters, which keeps it short for multi-megabyte inputs.
            if (!qtReads)
                return QStringLiteral("read, where Qt's reader fails") + how + QStringLiteral(": ") + text.left(200);
            const QString d = difference(QVariant(ours), expectedValue(QJsonValue(doc.array())));
            if (!d.isEmpty())
                return d + how + QStringLiteral(" in ") + text.left(200);
        } catch (const VornError &) {
            // Both readers refusing counts as agreement, so the loop goes on to the other form.
            // Only a refusal where Qt reads is reported.
            if (qtReads)
                return QStringLiteral("fails, where Qt's reader reads") + how + QStringLiteral(": ") + text.left(200);
        }
    }
    return QString();
}

// The same through base64::tomap for object texts (the top map writable).
QString compareObjectReaders(const QString &text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // For objects, Qt's reading counts only when the top level is an object, since tomap on an
    // array text means its first element instead.
    const bool qtReads = err.error == QJsonParseError::NoError && doc.isObject();
    for (const bool flag : {false, true}) {
        const QString input = flag ? b64Bytes(text.toUtf8()) : text;
        const QString how = flag ? QStringLiteral(" (as Base64)") : QString();
        try {
            const Map ours = base64::tomap(input, flag);
            if (!qtReads)
                return QStringLiteral("read, where Qt's reader fails") + how + QStringLiteral(": ") + text.left(200);
            // expectedValue marks every object read-only, but tomap returns its top map writable.
            // Cloning gives a writable top map, so difference's read-only check can match.
            const Map expected = expectedValue(QJsonValue(doc.object())).value<Map>().clone();
            const QString d = difference(QVariant::fromValue(ours), QVariant::fromValue(expected));
            if (!d.isEmpty())
                return d + how + QStringLiteral(" in ") + text.left(200);
        } catch (const VornError &) {
            if (qtReads)
                return QStringLiteral("fails, where Qt's reader reads") + how + QStringLiteral(": ") + text.left(200);
        }
    }
    return QString();
}

// Random JSON texts written with every liberty the standard gives: blanks
// anywhere between tokens, escaped or raw characters, numbers in any form.
class JsonGenerator
{
public:
    // Seeded, so every run produces the same sequence of texts and a failing text can be
    // reproduced.
    explicit JsonGenerator(quint32 seed) : m_rng(seed) {}

    // Builds one document: optional blanks, then an array or an object, then optional blanks.
    QString document(bool array)
    {
        QString out;
        blanks(&out);
        if (array)
            writeArray(&out, 0);
        else
            writeObject(&out, 0);
        blanks(&out);
        return out;
    }

private:
    QRandomGenerator m_rng;

    // Returns a value in 0..n-1 from the seeded generator. Every random choice goes through this
    // or m_rng directly, so the order of calls fixes the output.
    int pick(int n) { return int(m_rng.bounded(n)); }

    void blanks(QString *out)
    {
        // Three of the eight choices are empty, so most gaps get no blank. The rest give a space,
        // LF, CRLF, tab or two spaces, all of which JSON allows between tokens.
        static const char *const kinds[] = {"", "", "", " ", "\n", "\r\n", "\t", "  "};
        out->append(QLatin1String(kinds[pick(8)]));
    }

    void writeValue(QString *out, int depth)
    {
        // Past depth 4 only kinds 0 to 4 (scalars) can be drawn, which caps the nesting. A top
        // array at depth 0 can hold containers down to depth 5, whose values are all scalars,
        // giving at most six levels of brackets.
        const int kind = depth > 4 ? pick(5) : pick(7);
        switch (kind) {
        case 0: writeString(out, false); break;
        case 1: writeNumber(out); break;
        case 2: out->append(pick(2) ? QLatin1String("true") : QLatin1String("false")); break;
        case 3: out->append(QLatin1String("null")); break;
        // Numbers take two of the seven cases, so they are drawn twice as often as strings,
        // booleans or nulls.
        case 4: writeNumber(out); break;
        case 5: writeArray(out, depth + 1); break;
        default: writeObject(out, depth + 1); break;
        }
    }

    void writeArray(QString *out, int depth)
    {
        out->append(QLatin1Char('['));
        // Zero to four elements with commas only between them, so empty arrays are common and no
        // trailing comma is ever written.
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
            if (i)
                out->append(QLatin1Char(','));
            blanks(out);
            writeValue(out, depth);
            blanks(out);
        }
        out->append(QLatin1Char(']'));
    }

    void writeObject(QString *out, int depth)
    {
        out->append(QLatin1Char('{'));
        // Zero to five members, with blanks possible around each key, colon and value.
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
            if (i)
                out->append(QLatin1Char(','));
            blanks(out);
            // Keys are short strings from a small word set, so the same key often appears twice in
            // one object and the two readers must agree on which value is kept.
            writeString(out, true);
            blanks(out);
            out->append(QLatin1Char(':'));
            blanks(out);
            writeValue(out, depth);
            blanks(out);
        }
        out->append(QLatin1Char('}'));
    }

    void writeString(QString *out, bool key)
    {
        static const char16_t *const words[] = {
            u"a", u"id", u"nombre", u"b", u"ñ", u"é", u"€", u"日本", u"😀", u" ", u"/", u"'", u"?", u"=", u"x1"};
        static const char *const escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9",
                                              "\\u00E9", "\\u20ac", "\\ud83d\\ude00", "\\u0000", "\\u001f", "\\u0041"};
        out->append(QLatin1Char('"'));
        // Keys take one or two pieces from the first five words, and values take zero to five
        // pieces from all fifteen, so empty string values occur.
        const int n = key ? 1 + pick(2) : pick(6);
        for (int i = 0; i < n; ++i) {
            // One piece in four is an escape: all the short escapes, hex escapes in both letter
            // cases, a surrogate pair and control codes, including the NUL escape.
            if (pick(4) == 0)
                out->append(QLatin1String(escapes[pick(15)]));
            else
                out->append(QString::fromUtf16(words[key ? pick(5) : pick(15)]));
        }
        out->append(QLatin1Char('"'));
    }

    void writeNumber(QString *out)
    {
        // The fixed forms cover signed zeros, exponents with either letter case and sign, integers
        // on both sides of the 64-bit limits, 2^53 + 1, and the largest, smallest normal and
        // subnormal doubles.
        static const char *const fixed[] = {"0", "-0", "1", "-1", "42", "0.5", "-0.25", "1e3", "1E+2", "2.5e-3",
                                            "-1.5E-7", "5.0", "-0.0", "1e15", "9007199254740993", "9223372036854775807",
                                            "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
                                            "1e19", "9.2e18", "9.3e18", "123456789.123456789", "1.7976931348623157e308",
                                            "2.2250738585072014e-308", "4.9e-324", "0.1", "100e-2", "0e10", "-0e-5"};
        // One number in three is a fixed form. The others are built from random parts.
        if (pick(3) == 0) {
            out->append(QLatin1String(fixed[pick(30)]));
            return;
        }
        if (pick(2))
            out->append(QLatin1Char('-'));
        // The integer part runs from 1 to 999999 with an optional minus, so a generated integer
        // part never starts with a zero.
        out->append(QString::number(m_rng.bounded(1, 1000000)));
        // An optional fraction from 0 to 99999 written without leading zeros (12 gives .12). Then,
        // in one case of four, an exponent from -20 to 19 is added.
        if (pick(2))
            out->append(QLatin1Char('.') + QString::number(m_rng.bounded(0, 100000)));
        if (pick(4) == 0)
            out->append(QStringLiteral("e%1").arg(int(m_rng.bounded(-20, 20))));
    }
};

} // namespace

class TestBase64 : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase and kept for the whole run. dirdata_isTheDocumentsFolder compares
    // base64::dirdata with its documents folder.
    std::unique_ptr<test::TempDocuments> m_docs;

private Q_SLOTS:
    void initTestCase()
    {
        m_docs = std::make_unique<test::TempDocuments>();
        // The application name and the logging rule are set once, before any test. The rule
        // enables the vorn.info category for the tests that check logged lines through
        // test::LogCapture.
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        QLoggingCategory::setFilterRules(QStringLiteral("vorn.info=true"));
    }

    // ------------------------------------------------------------ writing

    void createjson_exactText_data()
    {
        QTest::addColumn<QVariant>("key");   // invalid: the empty map
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("json");

        // The empty-map row leaves the key invalid, so nothing is put, and the two forms must be
        // {} and its Base64.
        QTest::newRow("empty map") << QVariant() << QVariant() << QStringLiteral("{}");
        QTest::newRow("integer") << QVariant(QStringLiteral("a")) << QVariant(1) << QStringLiteral("{\"a\":1}");
        QTest::newRow("negative integer") << QVariant(QStringLiteral("n")) << QVariant(-15) << QStringLiteral("{\"n\":-15}");
        QTest::newRow("fraction") << QVariant(QStringLiteral("d")) << QVariant(2.5) << QStringLiteral("{\"d\":2.5}");
        QTest::newRow("text") << QVariant(QStringLiteral("s")) << QVariant(QStringLiteral("hola")) << QStringLiteral("{\"s\":\"hola\"}");
        QTest::newRow("empty text") << QVariant(QStringLiteral("s")) << QVariant(QString()) << QStringLiteral("{\"s\":\"\"}");
        QTest::newRow("null") << QVariant(QStringLiteral("z")) << nullValue() << QStringLiteral("{\"z\":null}");
        // An invalid QVariant is written as null, the same as nullValue() in the row above.
        QTest::newRow("invalid value is null") << QVariant(QStringLiteral("z")) << QVariant() << QStringLiteral("{\"z\":null}");
        QTest::newRow("true") << QVariant(QStringLiteral("b")) << QVariant(true) << QStringLiteral("{\"b\":true}");
        QTest::newRow("false") << QVariant(QStringLiteral("b")) << QVariant(false) << QStringLiteral("{\"b\":false}");
        QTest::newRow("empty list") << QVariant(QStringLiteral("l")) << QVariant(QVariantList{}) << QStringLiteral("{\"l\":[]}");
        // An empty Map as a value must give {}, not null or an empty list.
        QTest::newRow("nested empty map") << QVariant(QStringLiteral("m")) << QVariant::fromValue(Map())
                                          << QStringLiteral("{\"m\":{}}");
        QTest::newRow("list of mixed") << QVariant(QStringLiteral("l"))
                                       << QVariant(QVariantList{1, QStringLiteral("x"), nullValue(), false})
                                       << QStringLiteral("{\"l\":[1,\"x\",null,false]}");
    }

    void createjson_exactText()
    {
        QFETCH(QVariant, key);
        QFETCH(QVariant, value);
        QFETCH(QString, json);
        Map m;
        // Only rows with a valid key put anything, so the empty-map row writes an untouched Map.
        if (key.isValid())
            m.put(key.toString(), value);
        QCOMPARE(base64::createjson(m, false), json);
        // The flagged form must be exactly Qt's Base64 of the UTF-8 of the plain text, not merely
        // something that decodes to it.
        QCOMPARE(base64::createjson(m, true), b64(json));
        // A read-only map is written the same way.
        QCOMPARE(base64::createjson(Map::readOnly(m.data()), false), json);
    }

    void createjson_richMapIsCompactJsonOfEveryValue()
    {
        const Map m = richMap();
        const QString json = base64::createjson(m, false);
        // The writer puts no blanks or line breaks between tokens; on failure, QVERIFY2 shows the
        // whole text.
        QVERIFY2(isCompact(json), qPrintable(json));
        const QJsonValue back = readBack(json);
        QVERIFY2(back.isObject(), qPrintable(json));
        const QJsonObject o = back.toObject();
        // Same member count, so the writer neither dropped nor added any key.
        QCOMPARE(o.size(), m.size());
        QCOMPARE(o.value(QStringLiteral("entero")).toInteger(), 42);
        QCOMPARE(o.value(QStringLiteral("negativo")).toInteger(), -7);
        // Qt's reader holds this value as a double, and 2^53 has an exact double form, so the
        // comparison is exact.
        QCOMPARE(o.value(QStringLiteral("grande")).toDouble(), 9007199254740992.0);
        QCOMPARE(o.value(QStringLiteral("decimal")).toDouble(), 0.1);
        QCOMPARE(o.value(QStringLiteral("pequeño")).toDouble(), -2.5e-7);
        QCOMPARE(o.value(QStringLiteral("enorme")).toDouble(), 1.5e300);
        QCOMPARE(o.value(QStringLiteral("verdad")), QJsonValue(true));
        QCOMPARE(o.value(QStringLiteral("falso")), QJsonValue(false));
        QVERIFY(o.value(QStringLiteral("nulo")).isNull());
        QCOMPARE(o.value(QStringLiteral("vacío")), QJsonValue(QString("")));
        QCOMPARE(o.value(QStringLiteral("unicode")).toString(), QStringLiteral(u"Niño € 😀 日本 ç"));
        QCOMPARE(o.value(QStringLiteral("escapes")).toString(),
                 QStringLiteral("comillas \" barra \\ / tab\t salto\n cr\r ctl\x01 fin"));
        QCOMPARE(o.value(QStringLiteral("clave con espacio y ñ")).toString(), QStringLiteral("valor"));
        // Both the nested Map and the nested QVariantMap are written as ordinary objects.
        QCOMPARE(o.value(QStringLiteral("mapa")).toObject(), (QJsonObject{{"x", 1}, {"texto", "dentro"}}));
        QCOMPARE(o.value(QStringLiteral("mapa_plano")).toObject(),
                 (QJsonObject{{"k", "v"}, {QStringLiteral("vacía"), QJsonArray{}}}));
        const QJsonArray lista = o.value(QStringLiteral("lista")).toArray();
        // The list keeps its order and every element kind, nested lists included.
        QCOMPARE(lista, (QJsonArray{1, 2.5, "tres", QJsonValue(QJsonValue::Null), true,
                                    QJsonArray{QJsonArray{}, QJsonArray{7}}, QJsonObject{{"x", 1}, {"texto", "dentro"}}}));
        QCOMPARE(o.value(QStringLiteral("lista_vacía")).toArray(), QJsonArray{});
        QCOMPARE(o.value(QStringLiteral("mapa_vacío")).toObject(), QJsonObject{});

        // The Base64 form is exactly the Base64 of the UTF-8 of that text, on
        // one line however long.
        const QString flagged = base64::createjson(m, true);
        QCOMPARE(flagged, b64(json));
        // The text is long enough that any line wrapping by the encoder would show, and none may
        // appear.
        QVERIFY(flagged.size() > 200);
        QVERIFY(!flagged.contains(QLatin1Char('\n')));
    }

    void createjson2_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("json");
        QTest::newRow("empty") << QVariantList{} << QStringLiteral("[]");
        QTest::newRow("numbers") << QVariantList{1, -2, 3.25} << QStringLiteral("[1,-2,3.25]");
        // A null QString element is written as an empty string, not as null.
        QTest::newRow("texts") << QVariantList{QStringLiteral("a b"), QString()} << QStringLiteral("[\"a b\",\"\"]");
        QTest::newRow("nested lists") << QVariantList{QVariantList{}, QVariantList{QVariantList{1}}}
                                      << QStringLiteral("[[],[[1]]]");
        QTest::newRow("null and bools") << QVariantList{nullValue(), true, false} << QStringLiteral("[null,true,false]");
        Map one;
        one.put(QStringLiteral("k"), QStringLiteral("v"));
        QTest::newRow("map element") << QVariantList{QVariant::fromValue(one)} << QStringLiteral("[{\"k\":\"v\"}]");
        // A QStringList element is written as a JSON array of strings.
        QTest::newRow("string list element") << QVariantList{QStringList{QStringLiteral("x"), QStringLiteral("y")}}
                                             << QStringLiteral("[[\"x\",\"y\"]]");
    }

    void createjson2()
    {
        QFETCH(QVariantList, list);
        QFETCH(QString, json);
        QCOMPARE(base64::createjson2(list, false), json);
        QCOMPARE(base64::createjson2(list, true), b64(json));
    }

    // A byte-order mark is written as an escape wherever it stands (Qt's
    // reader would drop one written as it is at the start of a text).
    void createjson_escapesByteOrderMarks()
    {
        Map m;
        m.put(QStringLiteral(u"\uFEFFclave"), QStringLiteral(u"\uFEFFa\uFEFF\n\uFEFF"));
        const QString json = base64::createjson(m, false);
        QCOMPARE(json, QStringLiteral("{\"\\ufeffclave\":\"\\ufeffa\\ufeff\\n\\ufeff\"}"));
        QCOMPARE(base64::createjson(m, true), b64(json));
        QCOMPARE(base64::createjson2(QVariantList{QStringLiteral(u"\uFEFF")}, false), QStringLiteral("[\"\\ufeff\"]"));
        // Qt's reader reads it back unchanged too.
        const QJsonObject back = QJsonDocument::fromJson(json.toUtf8()).object();
        // Qt's reader keeps the mark in the key, so the written text reads back to the same key
        // and value.
        QCOMPARE(back.keys(), QStringList{QStringLiteral(u"\uFEFFclave")});
        QCOMPARE(back.value(QStringLiteral(u"\uFEFFclave")).toString(), QStringLiteral(u"\uFEFFa\uFEFF\n\uFEFF"));
    }

    void createjson2_emptyListFlaggedIsW10()
    {
        // An empty list and an empty map written flagged give the Base64 of [] and {}. tomap_fails
        // shows that the first of these is refused when read back through tomap.
        QCOMPARE(base64::createjson2({}, true), QStringLiteral("W10="));
        QCOMPARE(base64::createjson(Map(), true), QStringLiteral("e30="));
    }

    void createjson3_wrapsTheMapInAnArray()
    {
        Map m;
        m.put(QStringLiteral("a"), 1);
        // createjson3 writes the map as the only element of an array.
        QCOMPARE(base64::createjson3(m, false), QStringLiteral("[{\"a\":1}]"));
        QCOMPARE(base64::createjson3(m, true), b64(QStringLiteral("[{\"a\":1}]")));
        QCOMPARE(base64::createjson3(Map(), false), QStringLiteral("[{}]"));

        // Reading the array form through tomap gives its first element, and that map is read-only,
        // unlike a map read from an object text.
        const Map back = base64::tomap(base64::createjson3(m, false), false);
        QCOMPARE(back.get(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(back.size(), 1);
        QVERIFY(back.isReadOnly());
        const Map backFlagged = base64::tomap(base64::createjson3(m, true), true);
        QCOMPARE(backFlagged.get(QStringLiteral("a")).toInt(), 1);
        QVERIFY(backFlagged.isReadOnly());
    }

    void createjson_failsOnValuesJsonCannotHold_data()
    {
        QTest::addColumn<QVariant>("value");
        // JSON has no literal for NaN or infinity, so any of them must make the writers raise
        // instead of writing a text that cannot be read back.
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("minus infinity") << QVariant(-std::numeric_limits<double>::infinity());
        // A float infinity has its own metatype, so this row checks that doubles are not the only
        // type tested for finiteness.
        QTest::newRow("float infinity") << QVariant(std::numeric_limits<float>::infinity());
        // The NaN is nested inside a list, so the check must reach values at any depth.
        QTest::newRow("NaN inside a list") << QVariant(QVariantList{1, std::nan("")});
        // Objects with no JSON form (a date, an address, a size) are refused instead of being
        // turned into text.
        QTest::newRow("date object") << QVariant(QDate(2024, 1, 5));
        QTest::newRow("address object") << QVariant(QUrl(QStringLiteral("http://127.0.0.1/")));
        QTest::newRow("size object") << QVariant(QSize(2, 3));
    }

    void createjson_failsOnValuesJsonCannotHold()
    {
        QFETCH(QVariant, value);
        Map m;
        m.put(QStringLiteral("v"), value);
        // createjson in both forms, createjson3 and createjson2 must all raise VornError, for a
        // map value and for a list element alike.
        QVERIFY_THROWS_EXCEPTION(VornError, base64::createjson(m, false));
        QVERIFY_THROWS_EXCEPTION(VornError, base64::createjson(m, true));
        QVERIFY_THROWS_EXCEPTION(VornError, base64::createjson3(m, false));
        QVERIFY_THROWS_EXCEPTION(VornError, base64::createjson2(QVariantList{value}, false));
    }

    // ------------------------------------------------------------ reading

    void roundTrip_keepsEveryValue_data()
    {
        QTest::addColumn<bool>("flag");
        QTest::newRow("plain") << false;
        QTest::newRow("base64") << true;
    }

    void roundTrip_keepsEveryValue()
    {
        QFETCH(bool, flag);
        const Map m = richMap();
        // Writes and reads back through the same form, plain or Base64 according to the row.
        const Map back = base64::tomap(base64::createjson(m, flag), flag);
        // The top map read from an object text is writable, while its nested maps come back
        // read-only, as checked below.
        QVERIFY(!back.isReadOnly());
        QCOMPARE(back.size(), m.size());
        // Equality holds even though m's nested maps are writable and back's are read-only, so Map
        // equality ignores that flag in nested values.
        QVERIFY(back == m);

        // Numbers come back as numbers with their value.
        for (const char *key : {"entero", "negativo", "grande", "decimal", "pequeño", "enorme"}) {
            const QString k = QString::fromUtf8(key);
            const QVariant v = back.get(k);
            // Numbers must not come back as their text. toNumber then checks each value, for
            // example 9007199254740992 for grande.
            QVERIFY2(v.metaType() != QMetaType::fromType<QString>(), key);
            QCOMPARE(values::toNumber(v), m.get(k).toDouble());
        }
        QCOMPARE(back.get(QStringLiteral("verdad")).metaType(), QMetaType::fromType<bool>());
        QCOMPARE(back.get(QStringLiteral("verdad")).toBool(), true);
        QCOMPARE(back.get(QStringLiteral("falso")).toBool(), false);
        QVERIFY(back.contains(QStringLiteral("nulo")));
        QVERIFY(back.get(QStringLiteral("nulo")).isNull());
        // text() of a null value compares equal to an empty QString.
        QCOMPARE(back.text(QStringLiteral("nulo")), QString());
        QCOMPARE(back.text(QStringLiteral("vacío")), QString(""));
        QCOMPARE(back.text(QStringLiteral("unicode")), QStringLiteral(u"Niño € 😀 日本 ç"));
        QCOMPARE(back.text(QStringLiteral("escapes")), m.text(QStringLiteral("escapes")));
        QCOMPARE(back.text(QStringLiteral("clave con espacio y ñ")), QStringLiteral("valor"));

        // Nested maps come back as read-only maps, whatever they were written from.
        for (const char *key : {"mapa", "mapa_plano", "mapa_vacío"}) {
            const QVariant v = back.get(QString::fromUtf8(key));
            QCOMPARE(v.metaType(), QMetaType::fromType<Map>());
            QVERIFY2(v.value<Map>().isReadOnly(), key);
        }
        const Map inner = back.map(QStringLiteral("mapa"));
        QCOMPARE(inner.get(QStringLiteral("x")).toInt(), 1);
        QCOMPARE(inner.text(QStringLiteral("texto")), QStringLiteral("dentro"));
        QVERIFY(back.map(QStringLiteral("mapa_vacío")).isEmpty());

        // The seven elements come back in written order: index 5 is the pair of nested lists and
        // index 6 the nested Map.
        const QVariantList lista = back.list(QStringLiteral("lista"));
        QCOMPARE(lista.size(), 7);
        QCOMPARE(lista.at(0).toInt(), 1);
        QCOMPARE(lista.at(1).toDouble(), 2.5);
        QCOMPARE(lista.at(2).toString(), QStringLiteral("tres"));
        QVERIFY(lista.at(3).isNull());
        QCOMPARE(lista.at(4).toBool(), true);
        QCOMPARE(lista.at(5).metaType(), QMetaType::fromType<QVariantList>());
        QCOMPARE(lista.at(5).toList().size(), 2);
        QVERIFY(lista.at(5).toList().at(0).toList().isEmpty());
        QCOMPARE(lista.at(5).toList().at(1).toList(), QVariantList{7});
        QCOMPARE(lista.at(6).metaType(), QMetaType::fromType<Map>());
        QVERIFY(lista.at(6).value<Map>().isReadOnly());
        QCOMPARE(lista.at(6).value<Map>().get(QStringLiteral("x")).toInt(), 1);

        // Written again, the map gives the same JSON.
        QCOMPARE(readBack(base64::createjson(back, false)), readBack(base64::createjson(m, false)));
    }

    void roundTrip_list_data()
    {
        QTest::addColumn<bool>("flag");
        QTest::newRow("plain") << false;
        QTest::newRow("base64") << true;
    }

    void roundTrip_list()
    {
        QFETCH(bool, flag);
        const Map m = richMap();
        // A list holding a whole rich map, a text with a character outside the basic plane, a
        // negative fraction, a null and an empty list.
        const QVariantList list{QVariant::fromValue(m), QStringLiteral(u"ñ😀"), -0.5, nullValue(), QVariantList{}};
        const QVariantList back = base64::tolist(base64::createjson2(list, flag), flag);
        QCOMPARE(back.size(), 5);
        QCOMPARE(back.at(0).metaType(), QMetaType::fromType<Map>());
        QVERIFY(back.at(0).value<Map>().isReadOnly());
        // The element is read-only while m is writable, yet == holds, so Map equality compares
        // content, not the read-only flag.
        QVERIFY(back.at(0).value<Map>() == m);
        QCOMPARE(back.at(1).toString(), QStringLiteral(u"ñ😀"));
        QCOMPARE(back.at(2).toDouble(), -0.5);
        QVERIFY(back.at(3).isNull());
        QCOMPARE(back.at(4).metaType(), QMetaType::fromType<QVariantList>());
        QVERIFY(back.at(4).toList().isEmpty());
    }

    void tomap_objectTextGivesWritableMap()
    {
        Map m = base64::tomap(QStringLiteral("{\"a\":1,\"m\":{\"x\":1},\"l\":[{\"y\":2}]}"), false);
        // The top map of an object text can be changed: new keys are added and existing ones
        // replaced.
        QVERIFY(!m.isReadOnly());
        m.put(QStringLiteral("b"), 2);
        QCOMPARE(m.get(QStringLiteral("b")).toInt(), 2);
        m.put(QStringLiteral("a"), QStringLiteral("nuevo"));
        QCOMPARE(m.text(QStringLiteral("a")), QStringLiteral("nuevo"));

        // What is inside stays as read: read-only.
        Map inner = m.map(QStringLiteral("m"));
        // Nested maps are read-only. put on them changes nothing and raises nothing, and the map
        // seen again through m is unchanged as well.
        QVERIFY(inner.isReadOnly());
        inner.put(QStringLiteral("z"), 3);
        QVERIFY(!inner.contains(QStringLiteral("z")));
        QVERIFY(!m.map(QStringLiteral("m")).contains(QStringLiteral("z")));
        // Maps inside lists are read-only in the same way: the put of 99 leaves y at 2.
        Map element = values::toMap(m.list(QStringLiteral("l")).at(0));
        QVERIFY(element.isReadOnly());
        element.put(QStringLiteral("y"), 99);
        QCOMPARE(element.get(QStringLiteral("y")).toInt(), 2);
    }

    void tomap_arrayTextGivesFirstElementReadOnly()
    {
        const QString text = QStringLiteral("[{\"a\":1,\"b\":\"x\"},{\"a\":2}]");
        // An array text gives its first element, read-only, so adding c and replacing a both leave
        // it unchanged.
        Map first = base64::tomap(text, false);
        QVERIFY(first.isReadOnly());
        QCOMPARE(first.get(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(first.size(), 2);
        first.put(QStringLiteral("c"), 3);
        QVERIFY(!first.contains(QStringLiteral("c")));
        first.put(QStringLiteral("a"), 5);
        QCOMPARE(first.get(QStringLiteral("a")).toInt(), 1);

        // Through mpadd the put takes effect, on a copy.
        const Map added = base64::mpadd(first, QStringLiteral("c"), 3);
        // mpadd returns a writable copy holding the old keys plus c, while first still lacks c.
        QVERIFY(!added.isReadOnly());
        QCOMPARE(added.get(QStringLiteral("c")).toInt(), 3);
        QCOMPARE(added.get(QStringLiteral("a")).toInt(), 1);
        QVERIFY(!first.contains(QStringLiteral("c")));
    }

    void tomap_leadingBlanksAndTrailingBlanksOfObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readOnly");
        // readOnly tells whether the text is an array (first element, read-only) or an object
        // (writable top map).
        QTest::newRow("blanks before an array") << QStringLiteral(" \n[{\"a\":1}]") << true;
        QTest::newRow("blanks inside an array") << QStringLiteral("[ {\"a\" : 1} ,\n{}]") << true;
        // Blanks after an object are accepted here, while tomap_fails has rows where blanks after
        // an array text are refused.
        QTest::newRow("line break after an object") << QStringLiteral("{\"a\":1}\n") << false;
        QTest::newRow("blanks around an object") << QStringLiteral("  {\"a\":1}  ") << false;
    }

    void tomap_leadingBlanksAndTrailingBlanksOfObject()
    {
        QFETCH(QString, text);
        QFETCH(bool, readOnly);
        const Map m = base64::tomap(text, false);
        QCOMPARE(m.get(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(m.isReadOnly(), readOnly);
        const Map flagged = base64::tomap(b64(text), true);
        // The Base64 of the same text gives an equal map with the same read-only flag.
        QVERIFY(flagged == m);
        QCOMPARE(flagged.isReadOnly(), readOnly);
    }

    void tomap_fails_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        // Every row must make tomap raise VornError. This covers empty input, arrays with no
        // object as first element or with blanks after them, texts that are not one JSON object or
        // array, and, with the flag, anything that is not Base64 of an acceptable text.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("empty text") << QStringLiteral("") << false;
        QTest::newRow("empty array") << QStringLiteral("[]") << false;
        QTest::newRow("empty array with blanks") << QStringLiteral("[ ]") << false;
        QTest::newRow("array then line break") << QStringLiteral("[{\"a\":1}]\n") << false;
        QTest::newRow("array then blank") << QStringLiteral("[{\"a\":1}] ") << false;
        QTest::newRow("object then bracket") << QStringLiteral("{\"a\":1}]") << false;
        QTest::newRow("object not closed") << QStringLiteral("{\"a\":1") << false;
        QTest::newRow("not JSON") << QStringLiteral("hola") << false;
        QTest::newRow("blank only") << QStringLiteral(" ") << false;
        // Scalars at the top level are refused, even where they are valid JSON.
        QTest::newRow("a number") << QStringLiteral("12") << false;
        QTest::newRow("a text") << QStringLiteral("\"x\"") << false;
        QTest::newRow("null") << QStringLiteral("null") << false;
        QTest::newRow("object then garbage") << QStringLiteral("{\"a\":1}x") << false;
        QTest::newRow("array of numbers") << QStringLiteral("[1,2]") << false;
        QTest::newRow("array of arrays") << QStringLiteral("[[{\"a\":1}]]") << false;
        QTest::newRow("flag: not base64") << QStringLiteral("abc") << true;
        QTest::newRow("flag: empty") << QString() << true;
        // With the flag set, a plain object text is not taken as Base64 and is refused.
        QTest::newRow("flag: plain object text") << QStringLiteral("{\"a\":1}") << true;
        QTest::newRow("flag: base64 of empty array") << QStringLiteral("W10=") << true;
        QTest::newRow("flag: base64 of array then line break") << b64(QStringLiteral("[{\"a\":1}]\n")) << true;
        // The Base64 itself is valid, but the bytes it decodes to are not valid UTF-8 inside a
        // string.
        QTest::newRow("flag: base64 of invalid UTF-8") << b64Bytes(QByteArray("{\"a\":\"\xff\"}")) << true;
        QTest::newRow("flag: base64 of plain text") << b64(QStringLiteral("hola")) << true;
    }

    void tomap_fails()
    {
        QFETCH(QString, text);
        QFETCH(bool, flag);
        // Refusals must be silent: LogCapture collects every line logged during the call, and none
        // may appear.
        test::LogCapture log;
        QVERIFY_THROWS_EXCEPTION(VornError, base64::tomap(text, flag));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('|'))));
    }

    void tomapValue_firstElementAsRead()
    {
        // tomapValue gives the first element of an array whatever its kind: a number, a text, a
        // null or a list.
        QCOMPARE(base64::tomapValue(QStringLiteral("[7,8]"), false).toInt(), 7);
        QCOMPARE(base64::tomapValue(QStringLiteral("[\"x\"]"), false).toString(), QStringLiteral("x"));
        QVERIFY(base64::tomapValue(QStringLiteral("[null]"), false).isNull());
        QCOMPARE(base64::tomapValue(QStringLiteral("[[1,2]]"), false).toList(), (QVariantList{1, 2}));
        const QVariant first = base64::tomapValue(QStringLiteral("[{\"a\":1}]"), false);
        QCOMPARE(first.metaType(), QMetaType::fromType<Map>());
        QVERIFY(first.value<Map>().isReadOnly());
        // An object text gives the object itself as a writable Map, not a read-only one.
        const QVariant object = base64::tomapValue(QStringLiteral("{\"a\":1}"), false);
        QCOMPARE(object.metaType(), QMetaType::fromType<Map>());
        QVERIFY(!object.value<Map>().isReadOnly());
    }

    void tomap_flaggedEqualsPlain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("one key") << QStringLiteral("{\"a\":1}");
        QTest::newRow("unicode") << QStringLiteral(u"{\"nombre\":\"José Ñúñez 😀\",\"n\":-3.5}");
        QTest::newRow("nested") << QStringLiteral("{\"m\":{\"l\":[1,{\"x\":null}]},\"t\":true}");
        QTest::newRow("empty object") << QStringLiteral("{}");
        QTest::newRow("escapes") << QStringLiteral("{\"s\":\"a\\\"b\\\\c\\/d\\u00e9\\n\"}");
    }

    void tomap_flaggedEqualsPlain()
    {
        QFETCH(QString, text);
        const Map plain = base64::tomap(text, false);
        const Map flagged = base64::tomap(b64(text), true);
        // For each row, the plain and Base64 readings give equal maps with the same key order,
        // both writable, that write back to the same JSON.
        QVERIFY(flagged == plain);
        QCOMPARE(flagged.keys(), plain.keys());
        QVERIFY(!flagged.isReadOnly());
        QCOMPARE(base64::createjson(flagged, false), base64::createjson(plain, false));
        // Line breaks inside the Base64 change nothing.
        QString wrapped = b64(text);
        // Inserts CRLF every four characters, working from the end so that earlier insert
        // positions stay valid. An 8-character Base64 text gets one break, after its fourth
        // character.
        for (qsizetype i = wrapped.size() - 4; i > 0; i -= 4)
            wrapped.insert(i, QStringLiteral("\r\n"));
        QVERIFY(base64::tomap(wrapped, true) == plain);
    }

    void tomap_readsEscapesAndNumbers()
    {
        const Map m = base64::tomap(
            QStringLiteral("{\"s\":\"a\\\"b\\\\c\\/d\\u00e9\\ud83d\\ude00\\t\",\"i\":5,\"d\":2.5,\"e\":1e3,\"n\":-0.5,\"z\":null}"),
            false);
        // The text holds escaped quote, backslash and slash, a hex escape, a surrogate-pair escape
        // that gives one character outside the basic plane, and a tab.
        QCOMPARE(m.text(QStringLiteral("s")), QStringLiteral(u"a\"b\\c/dé😀\t"));
        QCOMPARE(values::toNumber(m.get(QStringLiteral("i"))), 5.0);
        QCOMPARE(values::toNumber(m.get(QStringLiteral("d"))), 2.5);
        QCOMPARE(values::toNumber(m.get(QStringLiteral("e"))), 1000.0);
        QCOMPARE(values::toNumber(m.get(QStringLiteral("n"))), -0.5);
        // The integer 5 reads back so that its text is 5, with no fraction.
        QCOMPARE(m.text(QStringLiteral("i")), QStringLiteral("5"));
        // A null member is present, not missing.
        QVERIFY(m.contains(QStringLiteral("z")));
        QVERIFY(m.get(QStringLiteral("z")).isNull());
    }

    void tolist_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("empty array") << QStringLiteral("[]") << 0;
        QTest::newRow("numbers") << QStringLiteral("[1,2,3]") << 3;
        QTest::newRow("objects") << QStringLiteral("[{\"a\":1},{\"a\":2}]") << 2;
        // tolist accepts a line break after an array, while tomap refuses the same text (see
        // tomap_fails).
        QTest::newRow("line break after") << QStringLiteral("[1]\n") << 1;
        QTest::newRow("blanks around") << QStringLiteral("  [1, 2]  ") << 2;
    }

    void tolist()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        test::LogCapture log;
        // The plain text and its Base64 give the same number of elements, and neither reading logs
        // anything.
        QCOMPARE(base64::tolist(text, false).size(), size);
        QCOMPARE(base64::tolist(b64(text), true).size(), size);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('|'))));
    }

    void tolist_elementKinds()
    {
        // One element of each kind: an object, an array holding a number and an object, a text, a
        // fraction, a null and false.
        const QVariantList l = base64::tolist(QStringLiteral("[{\"a\":1},[2,{\"b\":3}],\"t\",4.5,null,false]"), false);
        QCOMPARE(l.size(), 6);
        QCOMPARE(l.at(0).metaType(), QMetaType::fromType<Map>());
        Map first = l.at(0).value<Map>();
        QVERIFY(first.isReadOnly());
        // Maps inside the list are read-only, so put leaves a at 1.
        first.put(QStringLiteral("a"), 9);
        QCOMPARE(first.get(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(l.at(1).metaType(), QMetaType::fromType<QVariantList>());
        QCOMPARE(l.at(1).toList().at(0).toInt(), 2);
        // A map nested in a list inside the list is read-only as well.
        QVERIFY(l.at(1).toList().at(1).value<Map>().isReadOnly());
        QCOMPARE(l.at(2).toString(), QStringLiteral("t"));
        QCOMPARE(l.at(3).toDouble(), 4.5);
        QVERIFY(l.at(4).isNull());
        // false keeps the bool metatype rather than becoming a number.
        QCOMPARE(l.at(5).metaType(), QMetaType::fromType<bool>());
        QCOMPARE(l.at(5).toBool(), false);
    }

    void tolist_fails_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::newRow("empty") << QString() << false;
        // An object text is refused, because tolist only takes arrays.
        QTest::newRow("object") << QStringLiteral("{\"a\":1}") << false;
        QTest::newRow("not closed") << QStringLiteral("[1,2") << false;
        QTest::newRow("trailing comma") << QStringLiteral("[1,]") << false;
        QTest::newRow("garbage after") << QStringLiteral("[1] x") << false;
        QTest::newRow("not JSON") << QStringLiteral("lista") << false;
        QTest::newRow("flag: not base64") << QStringLiteral("abc") << true;
        // With the flag set, plain JSON is not Base64, so even a valid array is refused.
        QTest::newRow("flag: plain array text") << QStringLiteral("[1,2]") << true;
        QTest::newRow("flag: base64 of an object") << b64(QStringLiteral("{\"a\":1}")) << true;
        // The Base64 decodes to bytes that are not valid UTF-8 inside a string.
        QTest::newRow("flag: base64 of invalid UTF-8") << b64Bytes(QByteArray("[\"\xc3\"]")) << true;
    }

    void tolist_fails()
    {
        QFETCH(QString, text);
        QFETCH(bool, flag);
        test::LogCapture log;
        QVERIFY_THROWS_EXCEPTION(VornError, base64::tolist(text, flag));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('|'))));
    }

    // ------------------------------------------------------------ the reader against Qt's

    void reader_agreesWithQtsReader_data()
    {
        QTest::addColumn<QString>("text");
        // Adds a row with the given name and text. Each row is checked against Qt's reader both as
        // a list and wrapped in an object. Because doubles are compared bit for bit, signed zeros
        // such as -0 and -0.0 must come out exactly as Qt's reader gives them.
        auto row = [](const char *name, const QString &text) { QTest::newRow(name) << text; };
        // Standard JSON.
        row("numbers", QStringLiteral("[0,-0,1,-1,5.0,-0.0,1e15,1E+2,2.5E-3,0.1,-1.5,1e0,100e-2,0e10]"));
        // Integers on both sides of the 64-bit limits, where the reader must pick the same number
        // type and value as Qt.
        row("integer limits", QStringLiteral("[9007199254740993,9223372036854775807,-9223372036854775808,"
                                             "9223372036854775808,-9223372036854775809,12345678901234567890]"));
        row("doubles near integer limits", QStringLiteral("[9.2e18,9.3e18,1e19,-9.3e18,9007199254740993.0]"));
        row("double extremes", QStringLiteral("[1.7976931348623157e308,2.2250738585072014e-308,4.9e-324,1.5e300]"));
        // More digits than a double holds, so the result must round to the same double Qt's reader
        // gives.
        row("long mantissa", QStringLiteral("[3.14159265358979323846264338327950288419716939937510582097494459]"));
        row("escapes", QStringLiteral("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u00e9\\u00C9\\u20ac\\u0000\\u001f\"]"));
        row("surrogate pair", QStringLiteral("[\"\\ud83d\\ude00\",\"\\uD83D\\uDE00x\"]"));
        row("raw unicode", QStringLiteral(u"[\"ñandú € 日本 😀\",{\"clé\":\"valeur\"}]"));
        // When a key repeats, the reader must keep the same value that Qt's reader keeps.
        row("duplicate keys", QStringLiteral("[{\"a\":1,\"b\":2,\"a\":3}]"));
        // An escaped key and its plain twin are the same key once unescaped.
        row("escaped key", QStringLiteral("[{\"\\u0061\":1,\"a\":2},{\"a\\n\":3}]"));
        // Every JSON blank appears in every place between tokens.
        row("all blanks", QStringLiteral(" \t\r\n[ \t\r\n1 \t\r\n, {\n\"a\"\r:\t[ ] } ]\r\n "));
        row("empty containers", QStringLiteral("[[],{},[[]],[{}],{\"a\":{}}]"));
        row("literals", QStringLiteral("[true,false,null]"));
        // Rows with the same keys in different orders, and one row with fewer keys; each row must
        // read as written.
        row("rows with the same keys", QStringLiteral("[{\"id\":1,\"n\":\"a\"},{\"n\":\"b\",\"id\":2},{\"id\":3}]"));
        row("rows with repeated and changing values",
            QStringLiteral(u"[{\"f\":\"2024-01-05\",\"n\":\"Ñ\"},{\"f\":\"2024-01-05\",\"n\":\"Ñ\"},"
                           u"{\"f\":\"2024-01-06\",\"n\":\"\\u00d1\"},{\"n\":\"Ñ\",\"f\":\"2024-01-05\"},{\"f\":1}]"));
        // Keys out of order, with repeats, must come out with Qt's values in the sorted order that
        // difference expects.
        row("unsorted keys with repeats", QStringLiteral("[{\"b\":1,\"a\":2,\"c\":3,\"a\":4,\"b\":5,\"b\":6}]"));
        // The expected maps come from a QVariantMap, sorted by QString comparison over UTF-16
        // units, and difference compares keys() in order, so the reader must order these keys the
        // same way.
        row("key order by UTF-16 units", QString::fromUtf8("[{\"\xf0\x9f\x98\x80\":1,\"\xef\xbd\x81\":2,\"z\":3,\"\xc3\xb1\":4}]"));
        // Every character is kept, a byte-order mark too, wherever it stands.
        row("mark after an escape", QStringLiteral(u"[\"\\n\uFEFFx\"]"));
        // A mark at the start of a string value, and a string holding only a mark, must both be
        // kept.
        row("mark at the start of a text", QStringLiteral(u"[\"\uFEFFabc\",\"\uFEFF\"]"));
        row("mark after an escaped mark", QStringLiteral(u"[\"\\ufeff\uFEFF\"]"));
        row("mark inside a text", QStringLiteral(u"[\"a\uFEFFb\",\"\u00f1\uFEFF\",{\"k\uFEFF\":1}]"));
        row("two marks at the start", QStringLiteral(u"[\"\uFEFF\uFEFFa\"]"));
        row("mark at the start, then an escape", QStringLiteral(u"[\"\uFEFF\\n\"]"));
        row("marked key before and after its twin", QStringLiteral(u"[{\"k\":1,\"\uFEFFk\":2},{\"\uFEFFk\":3,\"k\":4}]"));
        row("marked keys beside high characters",
            QString::fromUtf8("[{\"\xef\xbb\xbf\xef\xbd\x81\":1,\"\xef\xbd\x81\":2,\"\xef\xbb\xbf\xf0\x9f\x98\x80\":3,"
                              "\"\xf0\x9f\x98\x80\":4,\"\xef\xbb\xbf\":5,\"\":6,\"\\ufeff\":7}]"));
        row("mark in a key", QStringLiteral(u"[{\"\uFEFFk\":1,\"k\":2,\"\\t\uFEFF\":3}]"));
        row("marks between escapes", QStringLiteral(u"[\"\\\"\uFEFF\\\\\uFEFF\\/\uFEFF\"]"));
        row("noncharacters", QString::fromUtf8("[\"\xef\xbf\xbe\xef\xbf\xbf\xef\xb7\x90\xf4\x8f\xbf\xbf\xf0\x9f\xbf\xbe\"]"));
        row("escape then multibyte", QString::fromUtf8("[\"\\n\xc3\xb1\\t\xe2\x82\xac\\r\xf0\x9f\x98\x80\\u0041\"]"));
        row("long texts", QStringLiteral("[\"") + QString(100, QLatin1Char('a')) + QStringLiteral(u"ñ\\n") +
                              QString(37, QLatin1Char('b')) + QStringLiteral("\",\"") + QString(1000, QChar(0x20AC)) +
                              QStringLiteral("\"]"));
        row("long numbers", QStringLiteral("[123456789012345678,1234567890123456789,-999999999999999999,"
                                           "0.000000000000000000000000000001,") +
                                QString(400, QLatin1Char('9')) + QStringLiteral(".5e-380,1") + QString(30, QLatin1Char('0')) +
                                QStringLiteral("e-30]"));
        // Deep nesting at three depths: whatever Qt's reader answers at each depth, the reader
        // under test must answer the same.
        row("nesting 200", QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']')));
        row("nesting 300", QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']')));
        row("nesting 2000", QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']')));
        // Qt's reader tolerates these; they read the same.
        row("fraction without digits", QStringLiteral("[1.]"));
        row("no integer digits", QStringLiteral("[.5]"));
        row("unknown escape", QStringLiteral("[\"\\a\\q\"]"));
        row("raw control character", QStringLiteral("[\"a\x01\tb\"]"));
        row("lone high surrogate", QStringLiteral("[\"\\ud800\"]"));
        row("lone low surrogate", QStringLiteral("[\"\\udc00x\"]"));
        row("high surrogate then letter", QStringLiteral("[\"\\ud83dx\"]"));
        // A byte-order mark before the document. reader_agreesWithQtsReader drops it before
        // wrapping the text in an object.
        row("byte-order mark", QString(QChar(0xFEFF)) + QStringLiteral("[1]"));
        row("plus sign", QStringLiteral("[+1]"));
        row("leading zero", QStringLiteral("[01]"));
        // 1e-400 underflows and 1e400 overflows a double. The reader must give the same result as
        // Qt's reader, or refuse along with it.
        row("underflow", QStringLiteral("[1e-400]"));
        row("overflow", QStringLiteral("[1e400]"));
        row("exponent without digits", QStringLiteral("[1e]"));
        row("minus alone", QStringLiteral("[-]"));
        row("hex escape short", QStringLiteral("[\"\\u12\"]"));
        row("form feed blank", QStringLiteral("[\f1]"));
        // Not JSON.
        row("trailing comma", QStringLiteral("[1,]"));
        row("missing comma", QStringLiteral("[1 2]"));
        row("unclosed string", QStringLiteral("[\"abc]"));
        row("single quotes", QStringLiteral("['a']"));
        row("bare word", QStringLiteral("[nul]"));
        row("key without quotes", QStringLiteral("[{a:1}]"));
        row("missing value", QStringLiteral("[{\"a\":}]"));
        row("garbage after", QStringLiteral("[1]x"));
        // Two documents in a row count as content after the end.
        row("two documents", QStringLiteral("[1][2]"));
        row("NaN", QStringLiteral("[NaN]"));
        row("comment", QStringLiteral("[1/*c*/]"));
    }

    void reader_agreesWithQtsReader()
    {
        QFETCH(QString, text);
        // First, the text as given goes through tolist, both plain and as Base64.
        const QString listDiff = compareListReaders(text);
        QVERIFY2(listDiff.isEmpty(), qPrintable(listDiff));
        // The same values inside an object.
        QString inner = text.trimmed();
        // To reuse the text as a member value it has been trimmed, and a leading byte-order mark
        // is dropped here, since inside {"v":...} a mark would no longer stand at the start of the
        // document.
        if (inner.startsWith(QChar(0xFEFF)))
            inner.remove(0, 1);
        const QString objectDiff = compareObjectReaders(QStringLiteral("{\"v\":") + inner + QLatin1Char('}'));
        QVERIFY2(objectDiff.isEmpty(), qPrintable(objectDiff));
    }

    void reader_agreesWithQtsReaderOnRandomTexts()
    {
        // Fixed seeds for the texts and for the changes, so every run checks the same 1500
        // documents and 4500 changed texts.
        JsonGenerator gen(20240105);
        QRandomGenerator rng(7);
        // Characters that make or break JSON: brackets, quote, comma, colon, backslash, blank,
        // number parts and letters of the literals.
        static const char16_t mutations[] = u"[]{}\",:\\ .-+eE0u1nt";
        // Counts the changed texts that Qt's reader reads and those it refuses. Of the 4500, more
        // than 300 must fall on each side, otherwise the changes exercised only one outcome.
        int brokenRead = 0;
        int brokenRefused = 0;
        for (int i = 0; i < 1500; ++i) {
            // Even turns write arrays, checked through tolist; odd turns write objects, checked
            // through tomap.
            const bool array = i % 2 == 0;
            const QString text = gen.document(array);
            const QString diff = array ? compareListReaders(text) : compareObjectReaders(text);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
            // One character changed, inserted or removed: both readers still agree.
            for (int m = 0; m < 3; ++m) {
                QString broken = text;
                // The position lies in 0..size-1. A generated document always has at least its two
                // brackets, so the range is never empty.
                const qsizetype at = rng.bounded(qsizetype(0), broken.size());
                // The literal's last element is its terminating NUL, and the minus one keeps it
                // out of the draw.
                const QChar c(mutations[rng.bounded(int(sizeof mutations / sizeof mutations[0]) - 1)]);
                switch (rng.bounded(3)) {
                case 0: broken[at] = c; break;
                case 1: broken.insert(at, c); break;
                default: broken.remove(at, 1); break;
                }
                const QString d = array ? compareListReaders(broken) : compareObjectReaders(broken);
                QVERIFY2(d.isEmpty(), qPrintable(d));
                QJsonParseError err;
                QJsonDocument::fromJson(broken.toUtf8(), &err);
                // Records whether Qt's reader still reads the changed text, for the coverage check
                // after the loop.
                ++(err.error == QJsonParseError::NoError ? brokenRead : brokenRefused);
            }
        }
        // The changed texts cover both outcomes.
        QVERIFY2(brokenRead > 300 && brokenRefused > 300,
                 qPrintable(QStringLiteral("%1 read, %2 refused").arg(brokenRead).arg(brokenRefused)));
    }

    // Answers of several megabytes (their decoded bytes held apart from the
    // heap) read as Qt's reader reads them, also where the direct reader
    // leaves the text to Qt's, and values that come back from a small set in
    // any order, or stop coming back, each read as written.
    void reader_agreesWithQtsReaderOnLargeAnswers_data()
    {
        // tail is added before the closing bracket, and lineBreaks chooses Base64 split into lines
        // for the flagged reading.
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("lineBreaks");
        QTest::newRow("rows, Base64 in lines") << QString() << true;
        // A number Qt's reader tolerates, added as one extra final element.
        QTest::newRow("a number Qt tolerates at the end") << QStringLiteral(",1.") << false;
        // A member with no value as the final element, so Qt's reader refuses the whole text.
        QTest::newRow("broken at the end") << QStringLiteral(",{\"a\":}") << false;
    }

    void reader_agreesWithQtsReaderOnLargeAnswers()
    {
        QFETCH(QString, tail);
        QFETCH(bool, lineBreaks);
        // Five fixed kinds, some with non-ASCII letters, drawn in any order.
        static const char16_t *const kinds[] = {u"ABONO", u"PRÉSTAMO", u"RENOVACIÓN", u"NO PAGO", u"GASTO \u00f1"};
        QRandomGenerator rng(20240301);
        QString text = QStringLiteral("[");
        const int rows = 20000;
        // A long repeated phrase, so that every row carries a large text and the whole answer
        // exceeds 4 MiB.
        const QString detalle = QStringLiteral(u"Entrega por la mañana, cobro en efectivo, ").repeated(4);
        for (int i = 0; i < rows; ++i) {
            if (i)
                text += QLatin1Char(',');
            // "tipo" from a few values in any order, "ruta" from 60, "nota"
            // repeating for the first rows and then new on every row,
            // "hora" new on every row, keys in any order from row 1000 on.
            const QString tipo = QString::fromUtf16(kinds[rng.bounded(5)]);
            const QString ruta = QStringLiteral(u"Ruta Querétaro %1").arg(rng.bounded(60));
            // For the first 2000 rows nota takes one of three values; from then on, each row's
            // nota is new.
            const QString nota = i < 2000 ? QStringLiteral("nota %1").arg(rng.bounded(3)) : QStringLiteral("nota única %1").arg(i);
            QStringList fields{QStringLiteral("\"id\":%1").arg(i), QStringLiteral("\"tipo\":\"%1\"").arg(tipo),
                               QStringLiteral("\"ruta\":\"%1\"").arg(ruta), QStringLiteral("\"nota\":\"%1\"").arg(nota),
                               QStringLiteral("\"hora\":\"%1:%2\"").arg(i / 60).arg(i % 60),
                               QStringLiteral("\"monto\":%1.%2").arg(rng.bounded(5000)).arg(rng.bounded(100)),
                               QStringLiteral("\"detalle\":\"%1%2\"").arg(detalle).arg(rng.bounded(3))};
            // From row 1000 on, two of the fields at positions 1 to 5 are swapped, changing the
            // key order. id stays first and detalle last, and drawing the same position twice
            // leaves the row as it was.
            if (i >= 1000)
                std::swap(fields[1 + rng.bounded(5)], fields[1 + rng.bounded(5)]);
            text += QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
        }
        text += tail + QLatin1Char(']');
        const QByteArray utf8 = text.toUtf8();
        // The UTF-8 must exceed 4 MiB (4 << 20 bytes), the size this test is meant to cover.
        QVERIFY(utf8.size() > (qsizetype(4) << 20));
        // The plain text and its one-line Base64 are both compared with Qt's reading.
        const QString diff = compareListReaders(text);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // The same through Base64 in lines of 76 characters (skipped by the
        // decoder), compared with the plain reading.
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
        QString b64 = QString::fromLatin1(utf8.toBase64());
        if (lineBreaks) {
            QString lines;
            // Cuts the Base64 into 76-character lines, each followed by CRLF, the last one
            // included. The decoder skips those characters.
            for (qsizetype at = 0; at < b64.size(); at += 76) {
                lines += QStringView(b64).mid(at, 76);
                lines += QStringLiteral("\r\n");
            }
            b64 = lines;
        }
        // Where Qt's reader refuses the text, the flagged reading must raise too, and there is
        // nothing more to compare.
        if (err.error != QJsonParseError::NoError) {
            QVERIFY_THROWS_EXCEPTION(VornError, base64::tolist(b64, true));
            return;
        }
        const QVariantList ours = base64::tolist(b64, true);
        // One element per generated row, plus one when the tail is not empty.
        QCOMPARE(ours.size(), rows + (tail.isEmpty() ? 0 : 1));
        const QString d = difference(QVariant(ours), expectedValue(QJsonValue(doc.array())));
        QVERIFY2(d.isEmpty(), qPrintable(d));
        // The last row comes after row 2000, so its nota is the unique form with its own index,
        // 19999 here.
        QCOMPARE(values::toMap(ours.at(rows - 1)).text(QStringLiteral("nota")), QStringLiteral(u"nota única %1").arg(rows - 1));
    }

    // Large answers one after another, each smaller or larger than the one
    // before, and then on several threads at once: each is read as written.
    void tolist_largeAnswersInTurnAndAtOnce()
    {
        // One prepared answer: its one-line Base64, Qt's reading as the expected value, and its
        // row count, or -1 where the answer cannot serve.
        struct Answer {
            QString b64;
            QVariant expected;
            int rows = 0;
        };
        auto makeAnswer = [](int rows, int salt) {
            QString text = QStringLiteral("[");
            // The salt makes each answer's text differ, and the note repeated five times makes the
            // rows large.
            const QString nota = QStringLiteral(u"Cobro en la tienda %1, llamar antes; ").arg(salt).repeated(5);
            for (int i = 0; i < rows; ++i) {
                if (i)
                    text += QLatin1Char(',');
                text += QStringLiteral(u"{\"id\":%1,\"nombre\":\"Cliente número %2-%3\",\"nota\":\"%4%5\",\"saldo\":%6}")
                            .arg(i)
                            .arg(i)
                            .arg(salt)
                            .arg(nota)
                            .arg(i % 7)
                            .arg(i * salt);
            }
            text += QLatin1Char(']');
            const QByteArray utf8 = text.toUtf8();
            Answer a;
            a.rows = rows;
            a.b64 = QString::fromLatin1(utf8.toBase64());
            QJsonParseError err;
            a.expected = expectedValue(QJsonValue(QJsonDocument::fromJson(utf8, &err).array()));
            // An answer Qt cannot read, or one not over 4 MiB, gets rows -1, so the check after
            // the answers are built fails for it.
            if (err.error != QJsonParseError::NoError || utf8.size() <= (qsizetype(4) << 20))
                a.rows = -1;
            return a;
        };
        std::vector<Answer> answers;
        // Row counts of 24000, 21000, 40000 and 22000, so each answer is smaller or larger than
        // the one before it.
        answers.push_back(makeAnswer(24000, 1));
        answers.push_back(makeAnswer(21000, 2));
        answers.push_back(makeAnswer(40000, 3));
        answers.push_back(makeAnswer(22000, 4));
        for (const Answer &a : answers)
            QVERIFY(a.rows > 0);

        // Two passes over all four answers, so each one is also read after both a larger and a
        // smaller one.
        for (int turn = 0; turn < 2; ++turn) {
            for (const Answer &a : answers) {
                const QVariantList ours = base64::tolist(a.b64, true);
                QCOMPARE(ours.size(), a.rows);
                const QString d = difference(QVariant(ours), a.expected);
                QVERIFY2(d.isEmpty(), qPrintable(d));
            }
        }

        // One result slot per thread. Each thread writes only its own slot, and the main thread
        // reads the slots only after join, so no lock is needed.
        std::vector<QString> found(answers.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < answers.size(); ++t) {
            threads.emplace_back([&answers, &found, t] {
                // Each thread reads up to three times, stopping at the first difference or error.
                for (int round = 0; round < 3 && found[t].isEmpty(); ++round) {
                    try {
                        found[t] = difference(QVariant(base64::tolist(answers[t].b64, true)), answers[t].expected);
                    } catch (const VornError &e) {
                        // A raised error is recorded as a difference, with its message.
                        found[t] = QStringLiteral("raised: ") + e.message();
                    }
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (size_t t = 0; t < found.size(); ++t)
            QVERIFY2(found[t].isEmpty(), qPrintable(QStringLiteral("answer %1: %2").arg(t).arg(found[t])));
    }

    void fromJson_bytesNotUtf8AreLeftToQtsReader()
    {
        // Invalid UTF-8 inside a string: Qt's reader refuses it, and so do we.
        QVERIFY_THROWS_EXCEPTION(VornError, base64::fromJson(QByteArray("[\"a\xff\"]"), true));
        // Invalid bytes inside a key are refused as well, with the other value of the second
        // argument.
        QVERIFY_THROWS_EXCEPTION(VornError, base64::fromJson(QByteArray("{\"\xc3\":1}"), false));
        // Valid UTF-8 bytes read as text.
        const QVariant v = base64::fromJson(QByteArray("[\"\xc3\xb1\"]"), true);
        QCOMPARE(v.toList().value(0).toString(), QStringLiteral(u"ñ"));
    }

    // ------------------------------------------------------------ numbers

    void toInteger_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        const double inf = std::numeric_limits<double>::infinity();

        // Values far beyond the 64-bit range, in either direction, are refused.
        QTest::newRow("1e300") << QVariant(1e300) << false << qint64(0);
        QTest::newRow("-1e300") << QVariant(-1e300) << false << qint64(0);
        // 9.3e18 lies past 2^63 (about 9.22e18) and is refused, while 9.2e18 just below is
        // converted exactly.
        QTest::newRow("9.3e18") << QVariant(9.3e18) << false << qint64(0);
        QTest::newRow("-1e19") << QVariant(-1e19) << false << qint64(0);
        QTest::newRow("9.2e18") << QVariant(9.2e18) << true << qint64(9200000000000000000LL);
        QTest::newRow("-9.2e18") << QVariant(-9.2e18) << true << qint64(-9200000000000000000LL);
        // 2^63 itself is one past the largest qint64 and is refused, while -2^63 is the smallest
        // qint64 and is accepted.
        QTest::newRow("2^63 exactly") << QVariant(9223372036854775808.0) << false << qint64(0);
        QTest::newRow("-2^63 exactly") << QVariant(-9223372036854775808.0) << true << kMin;
        // Just below 2^63, doubles are 1024 apart, so the largest one is 2^63 - 1024 =
        // 9223372036854774784, which is inside the range.
        QTest::newRow("largest double below 2^63") << QVariant(std::nextafter(9223372036854775808.0, 0.0)) << true
                                                   << qint64(9223372036854774784LL);
        // Just below -2^63 the spacing is 2048, so the next double is -2^63 - 2048, which is
        // outside the range.
        QTest::newRow("next double below -2^63") << QVariant(std::nextafter(-9223372036854775808.0, -inf)) << false
                                                 << qint64(0);
        QTest::newRow("infinity") << QVariant(inf) << false << qint64(0);
        QTest::newRow("minus infinity") << QVariant(-inf) << false << qint64(0);
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false << qint64(0);
        QTest::newRow("float infinity") << QVariant(std::numeric_limits<float>::infinity()) << false << qint64(0);
        // Fractions are cut toward zero: 1.5 gives 1, -1.5 gives -1, 0.999 gives 0, and -0.0 gives
        // 0.
        QTest::newRow("1.5") << QVariant(1.5) << true << qint64(1);
        QTest::newRow("-1.5") << QVariant(-1.5) << true << qint64(-1);
        QTest::newRow("0.999") << QVariant(0.999) << true << qint64(0);
        QTest::newRow("-0.0") << QVariant(-0.0) << true << qint64(0);
        QTest::newRow("int") << QVariant(int(-7)) << true << qint64(-7);
        // Integer types convert exactly at both limits and at 2^53 + 1, a value a double could not
        // hold.
        QTest::newRow("largest integer, exactly") << QVariant(qlonglong(kMax)) << true << kMax;
        QTest::newRow("smallest integer, exactly") << QVariant(qlonglong(kMin)) << true << kMin;
        QTest::newRow("2^53 + 1, exactly") << QVariant(qlonglong(9007199254740993LL)) << true << qint64(9007199254740993LL);
        // An unsigned value above the qint64 maximum is refused, while a small one converts.
        QTest::newRow("unsigned 2^63") << QVariant(qulonglong(9223372036854775808ULL)) << false << qint64(0);
        QTest::newRow("unsigned 5") << QVariant(qulonglong(5)) << true << qint64(5);
        // Texts are read as numbers, with blanks around them allowed and the same range rules.
        // -3.9 is cut to -3.
        QTest::newRow("text 1e3") << QVariant(QStringLiteral("1e3")) << true << qint64(1000);
        QTest::newRow("text with blanks") << QVariant(QStringLiteral(" 42 ")) << true << qint64(42);
        QTest::newRow("text -3.9") << QVariant(QStringLiteral("-3.9")) << true << qint64(-3);
        QTest::newRow("text 1e300") << QVariant(QStringLiteral("1e300")) << false << qint64(0);
        QTest::newRow("text 9.3e18") << QVariant(QStringLiteral("9.3e18")) << false << qint64(0);
        QTest::newRow("text -1e19") << QVariant(QStringLiteral("-1e19")) << false << qint64(0);
        QTest::newRow("text 1e400") << QVariant(QStringLiteral("1e400")) << false << qint64(0);
        // Texts naming infinity or NaN, plain words and the empty text are refused.
        QTest::newRow("text inf") << QVariant(QStringLiteral("inf")) << false << qint64(0);
        QTest::newRow("text nan") << QVariant(QStringLiteral("nan")) << false << qint64(0);
        QTest::newRow("word") << QVariant(QStringLiteral("uno")) << false << qint64(0);
        QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << false << qint64(0);
        // Null, invalid and boolean values have no integer value and are refused.
        QTest::newRow("null") << nullValue() << false << qint64(0);
        QTest::newRow("invalid") << QVariant() << false << qint64(0);
        QTest::newRow("boolean") << QVariant(true) << false << qint64(0);
    }

    void toInteger()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, ok);
        QFETCH(qint64, expected);
        if (ok)
            QCOMPARE(values::toInteger(value), expected);
        else
            QVERIFY_THROWS_EXCEPTION(VornError, values::toInteger(value));
    }

    void toNumber_refusesWhatIsNotFinite_data()
    {
        QTest::addColumn<QVariant>("value");
        // Non-finite values raise in toNumber, the float NaN and the text -inf included.
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("float NaN") << QVariant(std::numeric_limits<float>::quiet_NaN());
        QTest::newRow("text inf") << QVariant(QStringLiteral("-inf"));
    }

    void toNumber_refusesWhatIsNotFinite()
    {
        QFETCH(QVariant, value);
        QVERIFY_THROWS_EXCEPTION(VornError, values::toNumber(value));
    }

    // Numbers as a server answer carries them: read by the JSON reader, then
    // converted. Out of range they are no integer.
    void toInteger_ofAnswers_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("expected");
        // A value that went through the reader keeps its exact range, so 9223372036854775808 as a
        // JSON number is refused.
        QTest::newRow("1e300") << QStringLiteral("{\"state\":1e300}") << false << qint64(0);
        QTest::newRow("9.3e18") << QStringLiteral("{\"state\":9.3e18}") << false << qint64(0);
        QTest::newRow("-1e19") << QStringLiteral("{\"state\":-1e19}") << false << qint64(0);
        QTest::newRow("2^63") << QStringLiteral("{\"state\":9223372036854775808}") << false << qint64(0);
        QTest::newRow("text 1e300") << QStringLiteral("{\"state\":\"1e300\"}") << false << qint64(0);
        QTest::newRow("9.2e18") << QStringLiteral("{\"state\":9.2e18}") << true << qint64(9200000000000000000LL);
        QTest::newRow("-2^63") << QStringLiteral("{\"state\":-9223372036854775808}") << true
                               << std::numeric_limits<qint64>::min();
        // 2^63 - 1 has no double form: the nearest double is 2^63, which toInteger refuses.
        // Accepting it therefore shows that the reader keeps large integers exact.
        QTest::newRow("2^63 - 1") << QStringLiteral("{\"state\":9223372036854775807}") << true
                                  << std::numeric_limits<qint64>::max();
        QTest::newRow("1.5") << QStringLiteral("{\"state\":1.5}") << true << qint64(1);
        QTest::newRow("1e3") << QStringLiteral("{\"state\":1e3}") << true << qint64(1000);
        // A quoted number is converted from its text.
        QTest::newRow("text 1e3") << QStringLiteral("{\"state\":\"1e3\"}") << true << qint64(1000);
    }

    void toInteger_ofAnswers()
    {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QFETCH(qint64, expected);
        for (const bool flag : {false, true}) {
            // Both the plain text and its Base64 go through tomap.
            const Map answer = base64::tomap(flag ? b64(json) : json, flag);
            if (ok)
                QCOMPARE(values::toInteger(answer.get(QStringLiteral("state"))), expected);
            else
                QVERIFY_THROWS_EXCEPTION(VornError, values::toInteger(answer.get(QStringLiteral("state"))));
        }
    }

    // ------------------------------------------------------------ exact texts

    // A text value written with createjson reads back unchanged, whatever its
    // characters: Qt's writer escapes a line break and writes a byte-order
    // mark as it is, right after the escape.
    void roundTrip_textValues_data()
    {
        QTest::addColumn<QString>("value");
        // Marks after escapes, at the start and alone, an emoji after an escape, and
        // noncharacters.
        QTest::newRow("mark after an escape") << QStringLiteral(u"\n\uFEFFx");
        QTest::newRow("mark at the start") << QStringLiteral(u"\uFEFFx");
        QTest::newRow("mark only") << QStringLiteral(u"\uFEFF");
        QTest::newRow("marks after escapes") << QStringLiteral(u"\t\uFEFF\"\uFEFF\\\uFEFF\u0001\uFEFF");
        QTest::newRow("emoji after an escape") << QStringLiteral(u"\n😀");
        QTest::newRow("noncharacters") << QStringLiteral(u"\uFFFE\uFFFF\uFDD0");
    }

    void roundTrip_textValues()
    {
        QFETCH(QString, value);
        Map m;
        m.put(QStringLiteral("k"), value);
        // The same value is also used as a key, so keys go through the same round trip.
        m.put(value, QStringLiteral("como clave"));
        for (const bool flag : {false, true}) {
            const QString text = base64::createjson(m, flag);
            const Map back = base64::tomap(text, flag);
            QCOMPARE(back.text(QStringLiteral("k")), value);
            // The length is compared as well as the content, so a lost or added unit is reported.
            QCOMPARE(back.text(QStringLiteral("k")).size(), value.size());
            QCOMPARE(back.text(value), QStringLiteral("como clave"));
            // createjson3 wraps the map in an array, and tolist gives it back as the first
            // element.
            const QVariantList list = base64::tolist(base64::createjson3(m, flag), flag);
            QCOMPARE(values::toMap(list.value(0)).text(QStringLiteral("k")), value);
        }
        // The reader gives what Qt's reader gives for the same text.
        const QString json = base64::createjson(m, false);
        // The plain text is also checked against Qt's reader.
        const QString d = compareObjectReaders(json);
        QVERIFY2(d.isEmpty(), qPrintable(d));
    }

    // Maps read from JSON answer every question the same way before and after
    // their QVariantMap is first asked for.
    void readMap_sameBeforeAndAfterData()
    {
        // Keys are written b, a, c, d. The first row is the map under test and the second an empty
        // object.
        const QVariantList rows = base64::tolist(
            QStringLiteral("[{\"b\":2,\"a\":\"uno\",\"c\":null,\"d\":{\"x\":[1]}},{}]"), false);
        const Map m = values::toMap(rows.at(0));
        QVERIFY(m.isReadOnly());
        // Collects the answers about keys, size, the texts of a string, a number and a nested map,
        // whether a null and a missing key are present, and emptiness.
        auto snapshot = [](const Map &map) {
            return QStringList{map.keys().join(QLatin1Char(',')), QString::number(map.size()), map.text(QStringLiteral("a")),
                               map.text(QStringLiteral("b")), map.text(QStringLiteral("d")),
                               QString::number(map.contains(QStringLiteral("c"))),
                               QString::number(map.contains(QStringLiteral("zz"))),
                               QString::number(map.get(QStringLiteral("c")).isNull()),
                               QString::number(map.get(QStringLiteral("zz")).isValid()),
                               QString::number(map.isEmpty())};
        };
        const QStringList before = snapshot(m);
        // Keys come back sorted (a,b,c,d), and the nested map's text is its compact JSON. c is
        // present and null, while zz is absent and invalid.
        QCOMPARE(before, (QStringList{QStringLiteral("a,b,c,d"), QStringLiteral("4"), QStringLiteral("uno"),
                                      QStringLiteral("2"), QStringLiteral("{\"x\":[1]}"), QStringLiteral("1"),
                                      QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}));
        // data() gives the QVariantMap, with the same sorted keys and b as an integer.
        const QVariantMap data = m.data();
        QCOMPARE(data.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
        QCOMPARE(data.value(QStringLiteral("b")).toLongLong(), 2);
        // Asking for data() changes none of the answers.
        QCOMPARE(snapshot(m), before);
        // A put still changes nothing; a clone is writable and equal.
        Map handle = m;
        // A copied handle of a read-only map is read-only too, so this put leaves m without e.
        handle.put(QStringLiteral("e"), 5);
        QVERIFY(!m.contains(QStringLiteral("e")));
        // clone() gives a writable map equal to m, which differs from m once e is added.
        Map copy = m.clone();
        QVERIFY(copy == m);
        copy.put(QStringLiteral("e"), 5);
        QVERIFY(copy != m);
        // An empty object gives an empty map with no keys.
        QVERIFY(values::toMap(rows.at(1)).isEmpty());
        QCOMPARE(values::toMap(rows.at(1)).keys(), QStringList());
    }

    // ------------------------------------------------------------ Base64

    void decode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // Empty input decodes to empty text.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain") << QStringLiteral("aGVsbG8=") << QStringLiteral("hello");
        QTest::newRow("no padding needed") << QStringLiteral("aG9sYQ==") << QStringLiteral("hola");
        QTest::newRow("one pad") << QStringLiteral("aGVsbG8h") << QStringLiteral("hello!");
        // Line breaks, CRLF and blanks anywhere, even between the two pad characters, are skipped
        // before decoding.
        QTest::newRow("line break inside") << QStringLiteral("aGVs\nbG8=") << QStringLiteral("hello");
        QTest::newRow("CRLF and blanks") << QStringLiteral(" aGVs\r\nbG8=\r\n ") << QStringLiteral("hello");
        QTest::newRow("line break inside padding") << QStringLiteral("aGVsbA=\n=") << QStringLiteral("hell");
        // Any character outside the Base64 alphabet is skipped, including the URL alphabet's dash
        // and underscore and any non-ASCII character.
        QTest::newRow("foreign characters skipped") << QStringLiteral("a*G-V_s.b@G8=") << QStringLiteral("hello");
        QTest::newRow("non-ASCII foreign characters") << QStringLiteral(u"aGVsñbG8=€") << QStringLiteral("hello");
        QTest::newRow("only foreign characters") << QStringLiteral("\n\t *") << QString();
        QTest::newRow("UTF-8 text") << b64(QStringLiteral(u"Año ñandú € 😀")) << QStringLiteral(u"Año ñandú € 😀");
        QTest::newRow("JSON text") << QStringLiteral("W10=") << QStringLiteral("[]");
        // A NUL byte and a leading byte-order mark survive decoding, and decode() compares sizes
        // so that neither can be lost.
        QTest::newRow("NUL byte kept") << QStringLiteral("YQBi") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QTest::newRow("byte-order mark kept") << QStringLiteral("77u/YQ==") << QString(QChar(0xFEFF) + QStringLiteral("a"));

        // Not valid Base64 once the foreign characters are skipped: empty.
        QTest::newRow("abc") << QStringLiteral("abc") << QString();
        // After skipping, the data must form groups of four, with padding only at the very end;
        // otherwise the result is empty.
        QTest::newRow("length 5") << QStringLiteral("aGVsb") << QString();
        QTest::newRow("missing padding") << QStringLiteral("aGVsbG8") << QString();
        QTest::newRow("three pads") << QStringLiteral("aG===") << QString();
        QTest::newRow("three pads in four") << QStringLiteral("a===") << QString();
        QTest::newRow("only pads") << QStringLiteral("====") << QString();
        QTest::newRow("pad in the middle") << QStringLiteral("aG==bG8=") << QString();
        QTest::newRow("data after pad") << QStringLiteral("aGVsbG=h") << QString();
        QTest::newRow("extra pad group") << QStringLiteral("aGVsbG8=====") << QString();
        // Skipping the two dashes leaves three characters, which is not a full group.
        QTest::newRow("foreign characters leave 3") << QStringLiteral("a-b-c") << QString();

        // Valid Base64 of bytes that are not UTF-8: the input unchanged.
        QTest::newRow("0xFF") << QStringLiteral("/w==") << QStringLiteral("/w==");
        QTest::newRow("lone lead byte") << QStringLiteral("ww==") << QStringLiteral("ww==");
        QTest::newRow("bad continuation") << QStringLiteral("wyg=") << QStringLiteral("wyg=");
        QTest::newRow("truncated at the end") << b64Bytes(QByteArray("abc\xe2\x82")) << b64Bytes(QByteArray("abc\xe2\x82"));
        QTest::newRow("overlong NUL") << QStringLiteral("wIA=") << QStringLiteral("wIA=");
        QTest::newRow("encoded surrogate") << QStringLiteral("7aCA") << QStringLiteral("7aCA");
        QTest::newRow("above U+10FFFF") << b64Bytes(QByteArray("\xf4\x90\x80\x80")) << b64Bytes(QByteArray("\xf4\x90\x80\x80"));
        QTest::newRow("Latin-1 text") << b64Bytes(QByteArray("a\xf1o")) << b64Bytes(QByteArray("a\xf1o"));
        // When the decoded bytes are not valid UTF-8, the input comes back exactly as given,
        // foreign characters and all.
        QTest::newRow("not UTF-8, foreign characters kept") << QStringLiteral("/w=\n=") << QStringLiteral("/w=\n=");
    }

    void decode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString out = base64::decode(input);
        QCOMPARE(out, expected);
        // Sizes are compared too, so an embedded NUL or mark counts.
        QCOMPARE(out.size(), expected.size());
    }

    void encode_isStandardBase64OfUtf8()
    {
        const QString text = QStringLiteral(u"{\"ñ\":\"😀\"}") + QString(200, QLatin1Char('x'));
        // encode is standard Base64 of the UTF-8, identical to Qt's with no line breaks even past
        // 200 characters, and decode inverts it.
        QCOMPARE(base64::encode(text), b64(text));
        QCOMPARE(base64::decode(base64::encode(text)), text);
        // Empty text encodes to empty text.
        QCOMPARE(base64::encode(QString()), QString());
    }

    // ------------------------------------------------------------ text

    void cleartext_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // cleartext removes only apostrophes, equals signs and question marks. Everything else
        // stays, blanks and line breaks included.
        QTest::newRow("the three characters") << QStringLiteral("a'b=c?d") << QStringLiteral("abcd");
        QTest::newRow("nothing to remove, blanks kept") << QStringLiteral("  Hola Mundo  ") << QStringLiteral("  Hola Mundo  ");
        QTest::newRow("only removed characters") << QStringLiteral("'=?'?=") << QString("");
        QTest::newRow("empty") << QString("") << QString("");
        // The inverted question mark is kept; only the plain one is removed.
        QTest::newRow("inverted question mark kept") << QStringLiteral(u"¿Qué tal?") << QStringLiteral(u"¿Qué tal");
        QTest::newRow("other punctuation kept") << QStringLiteral(u"a\"b;c--d%e_f&g<h>`i´j’k\\l")
                                                << QStringLiteral(u"a\"b;c--d%e_f&g<h>`i´j’k\\l");
        QTest::newRow("line breaks and tabs kept") << QStringLiteral("a\n'b\t=") << QStringLiteral("a\nb\t");
        // Removing characters closes no gaps: the blanks on both sides of the equals sign remain.
        QTest::newRow("name with apostrophe") << QStringLiteral("O'Brien = ?") << QStringLiteral("OBrien  ");
    }

    void cleartext()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(base64::cleartext(input), expected);
    }

    void isBase64Text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("base64");
        // Empty text counts as Base64 text.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("empty list") << QStringLiteral("W10=") << true;
        QTest::newRow("two pads") << QStringLiteral("YQ==") << true;
        QTest::newRow("no pads") << QStringLiteral("YWJj") << true;
        // Line breaks and blanks between groups are allowed.
        QTest::newRow("line breaks and blanks") << QStringLiteral("YW\r\nJj YQ==\n") << true;
        // JSON texts are not Base64, because braces, brackets and quotes lie outside the alphabet.
        QTest::newRow("JSON array text") << QStringLiteral("[{\"a\":\"b\"}]") << false;
        QTest::newRow("JSON object text") << QStringLiteral("{\"list\":\"W10=\"}") << false;
        QTest::newRow("length not a multiple of four") << QStringLiteral("YWJ") << false;
        // A pad must close the text, so a group after padding is refused.
        QTest::newRow("pad inside") << QStringLiteral("YQ==YWJj") << false;
        QTest::newRow("three pads") << QStringLiteral("Y===") << false;
        // The URL alphabet's dash and underscore are refused here, although decode skips them.
        QTest::newRow("URL alphabet") << QStringLiteral("YW-_") << false;
        QTest::newRow("letters outside ASCII") << QStringLiteral(u"YWñj") << false;
    }

    void isBase64Text()
    {
        QFETCH(QString, text);
        QFETCH(bool, base64);
        QCOMPARE(base64::isBase64Text(text), base64);
    }

    // An answer that is not Base64 text is refused with a reason that says
    // so, also where the lenient decoding would have read it.
    void answerNotBase64Refused_data()
    {
        // Answers that are plain JSON or a page of markup, not Base64.
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << QStringLiteral("[{\"cod_ruta\":\"R1\",\"nom_ruta\":\"Centro\"}]");
        QTest::newRow("object") << QStringLiteral("{\"list\":\"W10=\",\"cant\":3}");
        QTest::newRow("HTML page") << QStringLiteral("<html><body>Error 500</body></html>");
    }

    void answerNotBase64Refused()
    {
        QFETCH(QString, text);
        // answerlist and answermap both refuse, with the same reason text.
        for (const bool list : {true, false}) {
            try {
                if (list)
                    base64::answerlist(text);
                else
                    base64::answermap(text);
                // Reaching this line means the text was read, which fails the test.
                QFAIL("read");
            } catch (const VornError &e) {
                QCOMPARE(e.message(), QStringLiteral("the answer is not Base64 text"));
            }
        }
        // The Base64 of the same text reads as tolist and tomap read it.
        const QString b = b64(text);
        // The markup row starts with neither bracket, so only its refusal is checked. Lists are
        // compared through toJson.
        if (text.startsWith(QLatin1Char('[')))
            QCOMPARE(base64::toJson(base64::answerlist(b)), base64::toJson(base64::tolist(text, false)));
        else if (text.startsWith(QLatin1Char('{')))
            QVERIFY(base64::answermap(b) == base64::tomap(text, false));
    }

    void recortar_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
        // recortar counts characters, not UTF-16 units, and appends ... only when the text is
        // longer than the length.
        QTest::newRow("exactly the length") << twenty << 20 << twenty;
        QTest::newRow("one longer") << twenty << 19 << QStringLiteral("abcdefghijklmnopqrs...");
        QTest::newRow("shorter") << twenty << 25 << twenty;
        // Length zero gives just ... for a non-empty text and leaves an empty text unchanged.
        QTest::newRow("length zero") << twenty << 0 << QStringLiteral("...");
        QTest::newRow("empty, length zero") << QString("") << 0 << QString("");
        QTest::newRow("accents count as one") << QStringLiteral(u"ñandú café") << 5 << QStringLiteral(u"ñandú...");
        // Blanks count as characters and are kept.
        QTest::newRow("blanks kept") << QStringLiteral("  ab  ") << 4 << QStringLiteral("  ab...");
        // A character outside the basic plane is one character, never split.
        const QString nineteen = QString(19, QLatin1Char('A'));
        // With 19 A's in front, the emoji is the 20th character, so a length of 20 cuts after it
        // and keeps its surrogate pair whole.
        QTest::newRow("emoji at the cut") << nineteen + QStringLiteral(u"😀B") << 20
                                          << nineteen + QStringLiteral(u"😀...");
        QTest::newRow("emoji as the last character") << nineteen + QStringLiteral(u"😀") << 20
                                                     << nineteen + QStringLiteral(u"😀");
        // A length of 19 cuts before the last A and the emoji.
        QTest::newRow("emoji after the cut") << nineteen + QStringLiteral(u"A😀") << 19 << nineteen + QStringLiteral("...");
        QTest::newRow("emojis only") << QStringLiteral(u"😀😁😂") << 2 << QStringLiteral(u"😀😁...");
    }

    void recortar()
    {
        QFETCH(QString, input);
        QFETCH(int, length);
        QFETCH(QString, expected);
        const QString out = base64::recortar(input, length);
        QCOMPARE(out, expected);
        // A cut result always has length + 3 characters; for example 19 + 3 = 22 in the one-longer
        // row.
        if (input.toUcs4().size() > length)
            QCOMPARE(out.toUcs4().size(), length + 3);
    }

    // ------------------------------------------------------------ HTML

    void createhtml_data()
    {
        QTest::addColumn<QString>("css");
        QTest::addColumn<QString>("body");
        // Empty style and body still give the full page.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("rules and table")
            << QStringLiteral(".col1{color: red}\nbody{margin: 0}")
            << QStringLiteral("<table><tr><td class=\"fila_title\" colspan=\"2\">Cliente</td></tr>"
                              "<tr><td class=\"col1\">Saldo</td><td class=\"col2\">$ 1,200.50</td></tr></table>");
        // Markup and quotes in the style and body are copied as they are, not escaped.
        QTest::newRow("not escaped") << QStringLiteral("/* <b> & ' \" */") << QStringLiteral(u"<b>Tom & Jerry's \"ñ\" 😀</b>\n");
    }

    void createhtml()
    {
        QFETCH(QString, css);
        QFETCH(QString, body);
        // The fixed page: a head with charset, viewport and built-in table styles, then the given
        // style and body, each followed by a line break, and no line break after the closing html
        // tag.
        const QStringList parts{
            QStringLiteral("<html>\n"),
            QStringLiteral("<head>\n"),
            QStringLiteral("<title></title>\n"),
            QStringLiteral("<meta charset=\"UTF-8\">\n"),
            QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"),
            QStringLiteral("<style>\n"),
            QStringLiteral("table{border-collapse: collapse; width: 100%}\n"),
            QStringLiteral(".col1{\n"),
            QStringLiteral("text-align: left; width: 50%; \n"),
            QStringLiteral("border-right: 1px solid #32B4E5;\n"),
            QStringLiteral("border-bottom: 1px solid #32B4E5;\n"),
            QStringLiteral("border-collapse: collapse;\n"),
            QStringLiteral("}\n"),
            QStringLiteral("\n"),
            QStringLiteral(".col2{text-align: right; color: #404040; border-bottom: 1px solid #32B4E5;}\n"),
            QStringLiteral(".fila_title{background-color: #32B4E5; color: #FFFFFF; font-size: 18px; text-align: center}\n"),
            css,
            QStringLiteral("\n"),
            QStringLiteral("</style>\n"),
            QStringLiteral("</head>\n"),
            QStringLiteral("<body>\n"),
            body,
            QStringLiteral("\n"),
            QStringLiteral("</body>\n"),
            QStringLiteral("</html>"),
        };
        const QString page = base64::createhtml(css, body);
        QCOMPARE(page, parts.join(QString()));
        QVERIFY(page.endsWith(QLatin1String("</html>")));
    }

    // ------------------------------------------------------------ maps

    void mpadd_readOnlyGivesNewWritableCopy()
    {
        // A read-only map, taken from the first element of an array text.
        const Map ro = base64::tomap(QStringLiteral("[{\"a\":1,\"b\":\"dos\"}]"), false);
        QVERIFY(ro.isReadOnly());
        const Map out = base64::mpadd(ro, QStringLiteral("c"), 3);
        // sameAs tells whether two handles share one map. On a read-only map, mpadd returns a new
        // writable one.
        QVERIFY(!out.sameAs(ro));
        QVERIFY(!out.isReadOnly());
        QCOMPARE(out.size(), 3);
        QCOMPARE(out.get(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(out.text(QStringLiteral("b")), QStringLiteral("dos"));
        QCOMPARE(out.get(QStringLiteral("c")).toInt(), 3);
        QVERIFY(!ro.contains(QStringLiteral("c")));
        QCOMPARE(ro.size(), 2);

        // Replacing a key changes the copy only.
        const Map replaced = base64::mpadd(ro, QStringLiteral("a"), QStringLiteral("uno"));
        QCOMPARE(replaced.text(QStringLiteral("a")), QStringLiteral("uno"));
        QCOMPARE(ro.get(QStringLiteral("a")).toInt(), 1);

        // The copy is separate from the map it came from, and writable.
        Map again = base64::mpadd(ro, QStringLiteral("d"), nullValue());
        // A null value still adds a present key.
        QVERIFY(again.contains(QStringLiteral("d")));
        QVERIFY(again.get(QStringLiteral("d")).isNull());
        // The copy can be changed further without reaching ro or the earlier copy out.
        again.put(QStringLiteral("e"), 5);
        QCOMPARE(again.get(QStringLiteral("e")).toInt(), 5);
        QVERIFY(!ro.contains(QStringLiteral("e")));
        QVERIFY(!out.contains(QStringLiteral("e")));
    }

    void mpadd_writableGivesSameMap()
    {
        Map w = base64::tomap(QStringLiteral("{\"a\":1}"), false);
        QVERIFY(!w.isReadOnly());
        // On a writable map, mpadd puts into that map and returns a handle to it.
        const Map out = base64::mpadd(w, QStringLiteral("b"), 2);
        QVERIFY(out.sameAs(w));
        QCOMPARE(w.get(QStringLiteral("b")).toInt(), 2);

        Map fresh;
        // A default-constructed Map is writable and behaves the same way.
        const Map out2 = base64::mpadd(fresh, QStringLiteral("x"), QStringLiteral("y"));
        QVERIFY(out2.sameAs(fresh));
        QCOMPARE(fresh.text(QStringLiteral("x")), QStringLiteral("y"));
    }

    void mpadd2_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only map") << true;
        QTest::newRow("writable map") << false;
    }

    void mpadd2()
    {
        QFETCH(bool, readOnly);
        const QString text = QStringLiteral("{\"a\":1,\"keep\":\"k\"}");
        // A read-only source comes from the array form of the same text, and a writable one from
        // the object form.
        const Map source = readOnly ? base64::tomap(QLatin1Char('[') + text + QLatin1Char(']'), false)
                                    : base64::tomap(text, false);
        QCOMPARE(source.isReadOnly(), readOnly);

        // Builds one pair as a Map with key and value entries.
        auto pair = [](const QString &key, const QVariant &value) {
            Map p;
            p.put(QStringLiteral("key"), key);
            p.put(QStringLiteral("value"), value);
            return QVariant::fromValue(p);
        };
        // A pair given as a plain QVariantMap, which mpadd2 accepts as well.
        QVariantMap plainPair;
        plainPair.insert(QStringLiteral("key"), QStringLiteral("c"));
        plainPair.insert(QStringLiteral("value"), QStringLiteral("tres"));
        // Pairs apply in order, so a gets primero and then segundo, and the result holds four
        // keys: a, b, c and keep.
        const QVariantList pairs{pair(QStringLiteral("b"), 2), pair(QStringLiteral("a"), QStringLiteral("primero")),
                                 plainPair, pair(QStringLiteral("a"), QStringLiteral("segundo"))};

        const Map out = base64::mpadd2(source, pairs);
        // The result shares the source only when the source is writable.
        QCOMPARE(out.sameAs(source), !readOnly);
        QVERIFY(!out.isReadOnly());
        QCOMPARE(out.size(), 4);
        QCOMPARE(out.text(QStringLiteral("a")), QStringLiteral("segundo"));
        QCOMPARE(out.get(QStringLiteral("b")).toInt(), 2);
        QCOMPARE(out.text(QStringLiteral("c")), QStringLiteral("tres"));
        QCOMPARE(out.text(QStringLiteral("keep")), QStringLiteral("k"));
        // A read-only source keeps its two keys and a = 1.
        if (readOnly) {
            QCOMPARE(source.size(), 2);
            QCOMPARE(source.get(QStringLiteral("a")).toInt(), 1);
        }
    }

    void mpadd2_noPairsOnReadOnlyGivesEqualCopy()
    {
        const Map ro = base64::tomap(QStringLiteral("[{\"a\":1}]"), false);
        // Even with no pairs, a read-only map gives a writable copy that is equal to it but not
        // the same map.
        const Map out = base64::mpadd2(ro, {});
        QVERIFY(!out.sameAs(ro));
        QVERIFY(!out.isReadOnly());
        QVERIFY(out == ro);
    }

    void mperr_isTheFailureForm()
    {
        // The failure form has err as the int 1, which counts as true, and msj holding the
        // message.
        const Map e = base64::mperr(QStringLiteral("No se pudo conectar"));
        QVERIFY(!e.isReadOnly());
        QCOMPARE(e.size(), 2);
        QCOMPARE(e.get(QStringLiteral("err")).metaType(), QMetaType::fromType<int>());
        QCOMPARE(e.get(QStringLiteral("err")).toInt(), 1);
        QVERIFY(values::toBool(e.get(QStringLiteral("err"))));
        QCOMPARE(e.text(QStringLiteral("msj")), QStringLiteral("No se pudo conectar"));
        // Written as JSON, it is exactly these two members.
        QCOMPARE(readBack(base64::createjson(e, false)),
                 QJsonValue(QJsonObject{{"err", 1}, {"msj", "No se pudo conectar"}}));
        // Each call gives a map of its own.
        QVERIFY(!base64::mperr(QString()).sameAs(base64::mperr(QString())));
        // Each call builds a new map, and an empty message gives an empty msj.
        QCOMPARE(base64::mperr(QString()).text(QStringLiteral("msj")), QString());
    }

    void dirdata_isTheDocumentsFolder()
    {
        // dirdata is the documents folder of the temporary tree made in initTestCase.
        const QString dir = base64::dirdata();
        QVERIFY(!dir.isEmpty());
        // Paths are compared in canonical form, so links and trailing separators do not matter.
        QCOMPARE(QDir(dir).canonicalPath(), QDir(m_docs->documents()).canonicalPath());
        QVERIFY(QDir(dir).canonicalPath().startsWith(QDir(m_docs->root()).canonicalPath()));
        QVERIFY(QFileInfo(dir).isDir());
    }

    void leermapas_dumpsEveryKey()
    {
        Map inner;
        inner.put(QStringLiteral("x"), 1);
        Map m;
        m.put(QStringLiteral("nombre"), QStringLiteral("Ana López"));
        m.put(QStringLiteral("saldo"), 1500.75);
        m.put(QStringLiteral("dias"), 30);
        m.put(QStringLiteral("activo"), true);
        m.put(QStringLiteral("nulo"), nullValue());
        m.put(QStringLiteral("datos"), QVariant::fromValue(inner));
        m.put(QStringLiteral("lista"), QVariantList{1, QStringLiteral("a")});

        // The expected log is a header line, then for each key, in keys() order, the key, its text
        // and a **** line, and finally a dashed line.
        QStringList expected{QStringLiteral("Lentura del mapa...")};
        for (const QString &key : m.keys()) {
            QString value;
            // A string gives its text, and numbers and booleans their printed form. A null gives
            // an empty line, and a nested map or a list gives compact JSON.
            if (key == QLatin1String("nombre"))
                value = QStringLiteral("Ana López");
            else if (key == QLatin1String("saldo"))
                value = QStringLiteral("1500.75");
            else if (key == QLatin1String("dias"))
                value = QStringLiteral("30");
            else if (key == QLatin1String("activo"))
                value = QStringLiteral("true");
            else if (key == QLatin1String("nulo"))
                value = QString();
            else if (key == QLatin1String("datos"))
                value = QStringLiteral("{\"x\":1}");
            else if (key == QLatin1String("lista"))
                value = QStringLiteral("[1,\"a\"]");
            expected << key << value << QStringLiteral("****");
        }
        expected << QStringLiteral("-------------------");

        const QVariantMap before = m.data();
        test::LogCapture log;
        base64::leermapas(m);
        QCOMPARE(log.lines(), expected);
        // Dumping leaves the map unchanged.
        QCOMPARE(m.data(), before);
    }

    void leermapas_emptyAndReadOnlyMaps()
    {
        {
            test::LogCapture log;
            // An empty map logs only the header and the dashed line.
            base64::leermapas(Map());
            QCOMPARE(log.lines(), (QStringList{QStringLiteral("Lentura del mapa..."), QStringLiteral("-------------------")}));
        }
        {
            // A read-only map is dumped the same way.
            const Map ro = base64::tomap(QStringLiteral("[{\"k\":\"v\"}]"), false);
            test::LogCapture log;
            base64::leermapas(ro);
            QCOMPARE(log.lines(), (QStringList{QStringLiteral("Lentura del mapa..."), QStringLiteral("k"), QStringLiteral("v"),
                                               QStringLiteral("****"), QStringLiteral("-------------------")}));
        }
    }

    // A large list survives the round trip intact (the size of a client list).
    void largeListRoundTrip()
    {
        QVariantList rows;
        for (int i = 0; i < 3000; ++i) {
            Map row;
            row.put(QStringLiteral("id"), i);
            row.put(QStringLiteral("nombre"), QStringLiteral(u"Cliente ñ %1").arg(i));
            // Multiples of 1.25 are exact in binary, so the values compare without rounding.
            row.put(QStringLiteral("saldo"), i * 1.25);
            rows.append(QVariant::fromValue(row));
        }
        // The full 3000-row list is written flagged and read back flagged.
        const QString text = base64::createjson2(rows, true);
        const QVariantList back = base64::tolist(text, true);
        QCOMPARE(back.size(), rows.size());
        // Spot checks at the first, second, middle and last rows.
        for (int i : {0, 1, 1499, 2999}) {
            const Map row = values::toMap(back.at(i));
            QCOMPARE(row.get(QStringLiteral("id")).toInt(), i);
            QCOMPARE(row.text(QStringLiteral("nombre")), QStringLiteral(u"Cliente ñ %1").arg(i));
            QCOMPARE(row.get(QStringLiteral("saldo")).toDouble(), i * 1.25);
        }
        // tomap on the same array text gives its first row.
        QCOMPARE(base64::tomap(text, true).get(QStringLiteral("id")).toInt(), 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because a class
// with Q_OBJECT is defined in this file.
QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
