#include "core/util/base64.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <QtEndian>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Qt's compact JSON text of the document, with every byte-order mark
// (U+FEFF, only ever inside a text) written as the escape \ufeff: Qt's reader
// drops a mark written as it is at the start of a text, so a value or key
// that starts with one would not read back the same.
static QByteArray compactJson(const QJsonDocument &doc)
{
    QByteArray json = doc.toJson(QJsonDocument::Compact);
    if (json.contains("\xEF\xBB\xBF"))
        json.replace("\xEF\xBB\xBF", "\\ufeff");
    return json;
}

QByteArray toJson(const QVariant &value)
{
    const QJsonValue j = toJsonValue(value);
    if (j.isObject())
        return compactJson(QJsonDocument(j.toObject()));
    if (j.isArray())
        return compactJson(QJsonDocument(j.toArray()));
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

// Qt's reader over UTF-8 bytes: the top-level array as a list, or the
// top-level object as a writable map; raises VornError otherwise.
static QVariant qtRead(const QByteArray &utf8, bool wantArray)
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
        const QJsonArray array = doc.array();
        return fromJsonArray(array);
    }
    if (!doc.isObject())
        throw VornError(QStringLiteral("JSON text is not an object"));
    const QJsonObject object = doc.object();
    return QVariant::fromValue(Map::writable(fromJsonObject(object)));
}

// Reading, direct path: a reader for plain, strictly standard JSON that builds
// the maps and lists straight from the text, UTF-8 bytes or UTF-16 units. It
// gives exactly what Qt's reader gives for the same text (as UTF-8). Whatever
// it is not sure of (any error, Qt's tolerated departures from the standard
// such as "1." or unknown escapes, raw control characters, lone surrogates,
// a byte-order mark before the text, numbers out of range, very deep nesting)
// makes it give up, and the general path reads the text instead and decides.
//
// Large answers are lists of rows with the same keys, and many rows repeat
// values (dates, names, codes). The reader remembers, for each position of a
// key in an object of each depth, the last key text and the last text value
// seen there: an equal text shares the string already made instead of making
// a new one. Keys missed there are looked up in a table of keys seen.
namespace {

template <typename Char>
class DirectReader
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    static constexpr bool kUtf8 = sizeof(Char) == 1;
    using Unit = std::make_unsigned_t<Char>;
    using View = std::conditional_t<kUtf8, QByteArrayView, QStringView>;

public:
    DirectReader(const Char *begin, const Char *end) : m_p(begin), m_end(end) {}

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
            if (!readObject())
                return false;
            std::map<QString, QVariant> tree;
            for (Map::Entry &e : m_stack)
                tree.emplace_hint(tree.end(), std::move(e.first), std::move(e.second));
            m_stack.clear();
            *out = QVariant::fromValue(Map::writable(QVariantMap(std::move(tree))));
        }
        skipBlanks();
        return m_p == m_end;
    }

private:
    static constexpr int kMaxDepth = 256;
    static constexpr int kSlotDepths = 8;
    static constexpr qsizetype kSlotsPerObject = 64;
    static constexpr qsizetype kMaxSharedKeys = 4096;
    static constexpr qsizetype kMaxSeenValues = 1024;
    static constexpr int kSeenTrial = 512;

    // What was last seen at one key position: the key's raw text and string,
    // and the raw text and string of the last text value.
    struct Slot {
        const Char *keyRaw = nullptr;
        qsizetype keyLen = -1;
        QString key;
        const Char *valueRaw = nullptr;
        qsizetype valueLen = -1;
        QString value;
        // Values at this position are remembered while they repeat often
        // enough to pay for the comparing.
        int valueHits = 0;
        int valueMisses = 0;
        bool valuesRepeat() const { return valueMisses < 64 || valueHits * 8 >= valueMisses; }
        // The text values seen here before, while there are few of them
        // (kinds, routes, collectors, notes): a value seen again shares its
        // string, which saves the making and the releasing of one.
        QHash<View, QString> seen;
        int seenHits = 0;
        int seenMisses = 0;
        bool seenOff = false;
        const QString *findSeen(View raw)
        {
            if (seenOff)
                return nullptr;
            const auto it = seen.constFind(raw);
            if (it == seen.constEnd())
                return nullptr;
            ++seenHits;
            return &it.value();
        }
        void addSeen(View raw, const QString &value)
        {
            if (seenOff)
                return;
            ++seenMisses;
            // Mostly new values: not worth the looking up.
            if (seenMisses >= kSeenTrial && seenHits * 4 < seenMisses) {
                seenOff = true;
                seen = {};
                return;
            }
            if (seen.size() < kMaxSeenValues)
                seen.insert(raw, value);
        }
    };

    const Char *m_p;
    const Char *m_end;
    int m_depth = 0;
    std::vector<Slot> m_slots[kSlotDepths];
    QHash<View, QString> m_keys;
    std::vector<Map::Entry> m_stack;

    static Unit unit(Char c) { return static_cast<Unit>(c); }

    // *out becomes a variant holding the value, moved in (a QVariant only
    // copies what it is given).
    template <typename T>
    static void moveInto(QVariant *out, T &&value)
    {
        using V = std::decay_t<T>;
        *out = QVariant(QMetaType::fromType<V>());
        *static_cast<V *>(out->data()) = std::move(value);
    }
    static bool isDigit(Char c) { return unsigned(unit(c)) - unsigned('0') <= 9u; }
    static bool sameRaw(const Char *a, const Char *b, qsizetype n)
    {
        return a == b || std::memcmp(a, b, size_t(n) * sizeof(Char)) == 0;
    }

    void skipBlanks()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word, qsizetype size)
    {
        if (m_end - m_p < size)
            return false;
        for (qsizetype i = 0; i < size; ++i)
            if (unit(m_p[i]) != Unit(word[i]))
                return false;
        m_p += size;
        return true;
    }

    // The first unit at or after p that is a quote, a backslash, a control
    // character or not ASCII; end when there is none.
    static const Char *findSpecial(const Char *p, const Char *end)
    {
#ifdef __SSE2__
        if constexpr (kUtf8) {
            const __m128i quote = _mm_set1_epi8('"');
            const __m128i backslash = _mm_set1_epi8('\\');
            const __m128i blank = _mm_set1_epi8(0x20);
            while (end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                // Signed comparison: bytes from 0x80 up count as below 0x20.
                const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmplt_epi8(v, blank));
                const int mask = _mm_movemask_epi8(hit);
                if (mask)
                    return p + __builtin_ctz(unsigned(mask));
                p += 16;
            }
        } else {
            const __m128i quote = _mm_set1_epi16('"');
            const __m128i backslash = _mm_set1_epi16('\\');
            const __m128i blank = _mm_set1_epi16(0x20);
            const __m128i ascii = _mm_set1_epi16(0x7f);
            while (end - p >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                // Signed comparisons: units from 0x8000 up count as below 0x20.
                const __m128i hit =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                 _mm_or_si128(_mm_cmplt_epi16(v, blank), _mm_cmpgt_epi16(v, ascii)));
                const int mask = _mm_movemask_epi8(hit);
                if (mask)
                    return p + __builtin_ctz(unsigned(mask)) / 2;
                p += 8;
            }
        }
#endif
        for (; p != end; ++p) {
            const Unit c = unit(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                return p;
        }
        return end;
    }

    // Length of the well-formed UTF-8 sequence at p (lead byte from 0x80
    // up), or 0: overlong forms, surrogates and code points above U+10FFFF
    // are not well-formed, as for Qt.
    static int utf8Length(const Char *p, const Char *end)
    {
        const unsigned c = unit(p[0]);
        const qsizetype left = end - p;
        auto cont = [p](int i) { return (unit(p[i]) & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF)
            return left >= 2 && cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !cont(1) || !cont(2))
                return 0;
            const unsigned c1 = unit(p[1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
                return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !cont(1) || !cont(2) || !cont(3))
                return 0;
            const unsigned c1 = unit(p[1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
                return 0;
            return 4;
        }
        return 0;
    }

    // Copies the units [p, end) to dst as UTF-16; the text holds no escape
    // and is well-formed. Returns the end of what was written.
    static char16_t *copyText(const Char *p, const Char *end, char16_t *dst)
    {
        if constexpr (!kUtf8) {
            std::memcpy(dst, p, size_t(end - p) * sizeof(char16_t));
            return dst + (end - p);
        } else {
            while (p != end) {
                const unsigned c = unit(*p);
                if (c < 0x80) {
                    *dst++ = char16_t(c);
                    ++p;
                } else if (c < 0xE0) {
                    *dst++ = char16_t(((c & 0x1F) << 6) | (unit(p[1]) & 0x3F));
                    p += 2;
                } else if (c < 0xF0) {
                    *dst++ = char16_t(((c & 0x0F) << 12) | ((unit(p[1]) & 0x3F) << 6) | (unit(p[2]) & 0x3F));
                    p += 3;
                } else {
                    const char32_t u = ((c & 0x07) << 18) | ((unit(p[1]) & 0x3F) << 12) | ((unit(p[2]) & 0x3F) << 6) |
                                       (unit(p[3]) & 0x3F);
                    *dst++ = QChar::highSurrogate(u);
                    *dst++ = QChar::lowSurrogate(u);
                    p += 4;
                }
            }
            return dst;
        }
    }

    // A string's text as it stands between its quotes.
    struct RawString {
        const Char *begin = nullptr;
        qsizetype size = 0;
        bool escaped = false;
        bool ascii = true;
    };

    // Moves past the string at the opening quote; false to give up. The text
    // between the quotes is checked: well-formed UTF-8 (or UTF-16), no raw
    // control character.
    bool scanString(RawString *raw)
    {
        const Char *start = ++m_p;
        const Char *p = start;
        bool escaped = false;
        bool ascii = true;
        for (;;) {
            p = findSpecial(p, m_end);
            if (p == m_end)
                return false;
            const Unit c = unit(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - p < 2)
                    return false;
                p += 2;
                continue;
            }
            if (c < 0x20)
                return false;
            ascii = false;
            if constexpr (kUtf8) {
                const int n = utf8Length(p, m_end);
                if (n == 0)
                    return false;
                p += n;
            } else {
                if (QChar::isLowSurrogate(c))
                    return false;
                if (QChar::isHighSurrogate(c)) {
                    if (m_end - p < 2 || !QChar::isLowSurrogate(unit(p[1])))
                        return false;
                    ++p;
                }
                ++p;
            }
        }
        // Qt's reader drops a byte-order mark at the start of a text without
        // escapes (and only there), which can merge two keys: such a text is
        // left to it. (Our writer escapes the mark, so that it reads back.)
        if (!escaped && p != start && unit(*start) == (kUtf8 ? 0xEF : 0xFEFF) &&
            (!kUtf8 || (p - start >= 3 && unit(start[1]) == 0xBB && unit(start[2]) == 0xBF)))
            return false;
        raw->begin = start;
        raw->size = p - start;
        raw->escaped = escaped;
        raw->ascii = ascii;
        m_p = p + 1; // past the closing quote
        return true;
    }

    // The string of a scanned text; false on an escape to give up on.
    static bool makeString(const RawString &raw, QString *out)
    {
        if (raw.escaped)
            return unescape(raw.begin, raw.begin + raw.size, out);
        if (raw.ascii) {
            if constexpr (kUtf8)
                *out = QString::fromLatin1(raw.begin, raw.size);
            else
                *out = QString(reinterpret_cast<const QChar *>(raw.begin), raw.size);
            return true;
        }
        QString s(raw.size, Qt::Uninitialized); // never longer than its text
        char16_t *dst = reinterpret_cast<char16_t *>(s.data());
        s.resize(copyText(raw.begin, raw.begin + raw.size, dst) - dst);
        *out = std::move(s);
        return true;
    }

    static int hexDigit(Unit c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static bool hex4(const Char *p, const Char *end, char16_t *unitOut)
    {
        if (end - p < 4)
            return false;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(unit(p[i]));
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        *unitOut = char16_t(v);
        return true;
    }

    // The text [p, end) with its escapes; every character is kept as it is
    // (a byte-order mark anywhere too). False on an escape that standard
    // JSON does not have or on a surrogate escape that is not a pair.
    static bool unescape(const Char *p, const Char *end, QString *out)
    {
        QString s(end - p, Qt::Uninitialized); // never longer than its text
        char16_t *const begin = reinterpret_cast<char16_t *>(s.data());
        char16_t *dst = begin;
        while (p != end) {
            const Char *run = p;
            while (p != end && *p != '\\')
                ++p;
            dst = copyText(run, p, dst);
            if (p == end)
                break;
            ++p; // the backslash; the scan made sure a character follows
            const Unit e = unit(*p++);
            switch (e) {
            case '"': *dst++ = u'"'; break;
            case '\\': *dst++ = u'\\'; break;
            case '/': *dst++ = u'/'; break;
            case 'b': *dst++ = u'\b'; break;
            case 'f': *dst++ = u'\f'; break;
            case 'n': *dst++ = u'\n'; break;
            case 'r': *dst++ = u'\r'; break;
            case 't': *dst++ = u'\t'; break;
            case 'u': {
                char16_t hi;
                if (!hex4(p, end, &hi))
                    return false;
                p += 4;
                if (QChar::isLowSurrogate(hi))
                    return false;
                if (QChar::isHighSurrogate(hi)) {
                    char16_t lo;
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, end, &lo) || !QChar::isLowSurrogate(lo))
                        return false;
                    p += 6;
                    *dst++ = hi;
                    *dst++ = lo;
                } else {
                    *dst++ = hi;
                }
                break;
            }
            default:
                return false;
            }
        }
        s.resize(dst - begin);
        *out = std::move(s);
        return true;
    }

    Slot *slotAt(qsizetype index)
    {
        if (m_depth >= kSlotDepths || index >= kSlotsPerObject)
            return nullptr;
        std::vector<Slot> &row = m_slots[m_depth];
        if (qsizetype(row.size()) <= index)
            row.resize(size_t(index) + 1);
        return &row[size_t(index)];
    }

    bool readKey(QString *key, Slot *slot)
    {
        RawString raw;
        if (!scanString(&raw))
            return false;
        if (slot && slot->keyLen == raw.size && sameRaw(slot->keyRaw, raw.begin, raw.size)) {
            *key = slot->key;
            return true;
        }
        const View view(raw.begin, raw.size);
        const auto it = m_keys.constFind(view);
        if (it != m_keys.constEnd()) {
            *key = it.value();
        } else {
            if (!makeString(raw, key))
                return false;
            if (m_keys.size() < kMaxSharedKeys)
                m_keys.insert(view, *key);
        }
        if (slot) {
            slot->keyRaw = raw.begin;
            slot->keyLen = raw.size;
            slot->key = *key;
        }
        return true;
    }

    bool readValue(QVariant *out, Slot *slot)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"': {
            RawString raw;
            if (!scanString(&raw))
                return false;
            const bool last = slot && slot->valuesRepeat();
            if (last && slot->valueLen == raw.size && sameRaw(slot->valueRaw, raw.begin, raw.size)) {
                ++slot->valueHits;
                *out = slot->value;
                return true;
            }
            if (slot) {
                if (const QString *seen = slot->findSeen(View(raw.begin, raw.size))) {
                    *out = *seen;
                    return true;
                }
            }
            QString s;
            if (!makeString(raw, &s))
                return false;
            if (slot)
                slot->addSeen(View(raw.begin, raw.size), s);
            if (last) {
                ++slot->valueMisses;
                slot->valueRaw = raw.begin;
                slot->valueLen = raw.size;
                slot->value = s;
            }
            moveInto(out, std::move(s));
            return true;
        }
        case '{': {
            const size_t base = m_stack.size();
            if (!readObject())
                return false;
            moveInto(out, takeReadOnlyMap(base));
            return true;
        }
        case '[': {
            QVariantList list;
            if (!readArray(&list))
                return false;
            moveInto(out, std::move(list));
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
            if (!readValue(&v, nullptr))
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

    // The object at its opening brace: its entries, sorted by key with each
    // key once (a repeated key keeps its last value, as for Qt), are left on
    // the stack of entries from its size at the call up.
    bool readObject()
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
        // The entries of objects being read are stacked, those of nested
        // objects above those of the objects around them.
        const size_t base = m_stack.size();
        bool sorted = true;
        for (qsizetype index = 0;; ++index) {
            skipBlanks();
            if (m_p == m_end || *m_p != '"')
                return false;
            Slot *slot = slotAt(index);
            QString key;
            if (!readKey(&key, slot))
                return false;
            skipBlanks();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipBlanks();
            QVariant v;
            if (!readValue(&v, slot))
                return false;
            if (sorted && m_stack.size() > base && !(m_stack.back().first < key))
                sorted = false;
            m_stack.emplace_back(std::move(key), std::move(v));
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
            break;
        }
        if (!sorted) {
            // A writer's keys mostly come sorted; otherwise sort them and
            // keep the last of each repeated key.
            const auto first = m_stack.begin() + std::ptrdiff_t(base);
            std::stable_sort(first, m_stack.end(), [](const Map::Entry &a, const Map::Entry &b) { return a.first < b.first; });
            auto keep = first;
            for (auto it = first; it != m_stack.end(); ++it) {
                if (it + 1 != m_stack.end() && (it + 1)->first == it->first)
                    continue;
                if (keep != it)
                    *keep = std::move(*it);
                ++keep;
            }
            m_stack.erase(keep, m_stack.end());
        }
        return true;
    }

    // The entries from base up, taken off the stack into a read-only map.
    Map takeReadOnlyMap(size_t base)
    {
        Map m = Map::readOnlySorted(m_stack.data() + base, m_stack.data() + m_stack.size());
        m_stack.erase(m_stack.begin() + std::ptrdiff_t(base), m_stack.end());
        return m;
    }

    // Numbers read as Qt reads them: a whole number that fits in 64 bits is
    // an integer; any other number is read as a double, and a double with no
    // fraction that fits in 64 bits becomes an integer too (2.0 gives 2).
    bool readNumber(QVariant *out)
    {
        const Char *start = m_p;
        const Char *p = m_p;
        bool negative = false;
        if (p != m_end && *p == '-') {
            negative = true;
            ++p;
        }
        if (p == m_end || !isDigit(*p))
            return false;
        const Char *digits = p;
        if (*p == '0') {
            ++p;
        } else {
            while (p != m_end && isDigit(*p))
                ++p;
        }
        bool whole = true;
        if (p != m_end && *p == '.') {
            whole = false;
            ++p;
            if (p == m_end || !isDigit(*p))
                return false;
            while (p != m_end && isDigit(*p))
                ++p;
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p != m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || !isDigit(*p))
                return false;
            while (p != m_end && isDigit(*p))
                ++p;
        }
        if (whole && p - digits <= 18) {
            // Up to 18 digits never overflow.
            qint64 n = 0;
            for (const Char *q = digits; q != p; ++q)
                n = n * 10 + (unit(*q) - '0');
            m_p = p;
            *out = QVariant(qlonglong(negative ? -n : n));
            return true;
        }
        // The number's text as bytes for the standard conversions.
        const qsizetype len = p - start;
        QVarLengthArray<char, 64> text(len);
        for (qsizetype i = 0; i < len; ++i)
            text[i] = char(unit(start[i]));
        const char *b = text.constData();
        const char *e = b + len;
        if (whole) {
            qint64 n = 0;
            const auto r = std::from_chars(b, e, n);
            if (r.ec == std::errc() && r.ptr == e) {
                m_p = p;
                *out = QVariant(qlonglong(n));
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(b, e, d);
        if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d))
            return false;
        if (d == 0 && !isZeroText(b, e))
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
    QVariant direct;
    if (DirectReader<char>(utf8.constData(), utf8.constData() + utf8.size()).readDocument(wantArray, &direct))
        return direct;
    return qtRead(utf8, wantArray);
}

QString createjson(const Map &map, bool flag)
{
    const QByteArray json = compactJson(QJsonDocument(toJsonObject(map.data())));
    if (flag)
        return QString::fromLatin1(json.toBase64());
    return QString::fromUtf8(json);
}

QString createjson2(const QVariantList &list, bool flag)
{
    const QByteArray json = compactJson(QJsonDocument(toJsonArray(list)));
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

// The same values placed for the i-th character of a group of four, so that
// a group is the OR of four look-ups; kGroupBad for every character that is
// not a value (padding and the skipped ones).
constexpr quint32 kGroupBad = 0x80000000u;
struct GroupTable {
    quint32 value[4][128];
    constexpr GroupTable() : value{}
    {
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 128; ++c) {
                const int v = kBase64.value[c];
                value[i][c] = v < 0 ? kGroupBad : quint32(v) << (6 * (3 - i));
            }
    }
};
constexpr GroupTable kGroup;
} // namespace

// Room for the bytes of a Base64 text of the given length.
static qsizetype decodedRoom(qsizetype textSize)
{
    return textSize / 4 * 3 + 3;
}

// Decodes into dst (decodedRoom of the text's length); the number of bytes,
// or -1 when the text is not valid Base64 once the characters outside the
// alphabet are skipped: a count of alphabet characters that is not a
// multiple of four, or padding other than one or two '=' at the very end.
static qsizetype decodeInto(const QString &text, char *const start)
{
    char *dst = start;
    quint32 buf = 0;
    int nbits = 0;
    qsizetype used = 0; // alphabet characters, padding included
    qsizetype pads = 0;
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();
    while (p != end) {
        // Whole groups of four alphabet characters, four at a time, for as
        // long as they come (a line break or any other character ends it).
        if (nbits == 0 && pads == 0) {
            while (end - p >= 4) {
                quint64 units;
                std::memcpy(&units, p, sizeof units);
                if (units & 0xFF80FF80FF80FF80ULL) // a unit from 128 up
                    break;
                const quint32 group = kGroup.value[0][units & 0x7F] | kGroup.value[1][(units >> 16) & 0x7F] |
                                      kGroup.value[2][(units >> 32) & 0x7F] | kGroup.value[3][(units >> 48) & 0x7F];
                if (group & kGroupBad)
                    break;
                // Three bytes, written as four (the buffer has room after
                // the last group; the fourth is written over next).
                const quint32 bytes3 = qToBigEndian(group << 8);
                std::memcpy(dst, &bytes3, sizeof bytes3);
                dst += 3;
                p += 4;
                used += 4;
            }
            if (p == end)
                break;
        }
        const char16_t c = *p++;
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
            return -1;
        buf = (buf << 6) | quint32(d);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            *dst++ = static_cast<char>(buf >> nbits);
            buf &= (1u << nbits) - 1;
        }
    }
    if (used % 4 != 0 || pads > 2)
        return -1;
    return dst - start;
}

// Decodes to bytes; false when the text is not valid Base64 (see decodeInto).
static bool decodeBytes(const QString &text, QByteArray *out)
{
    QByteArray bytes(decodedRoom(text.size()), Qt::Uninitialized);
    const qsizetype size = decodeInto(text, bytes.data());
    if (size < 0)
        return false;
    bytes.truncate(size);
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

// What tomap and tolist read: the text itself, or with the flag the text that
// decode gives. The kind of JSON text is an array (wantArray), an object, or
// with byLastCharacter an array exactly when the text's last character is
// ']' (']' is one byte in UTF-8 and never part of a longer sequence, so the
// last byte tells). *isArray tells which was read.
//
// The direct reader reads the input's own UTF-16 text or the decoded bytes
// without further copies; when it gives up, Qt's reader reads the UTF-8 of
// the same text and decides.
static QVariant readJsonText(const QString &input, bool flag, bool wantArray, bool byLastCharacter, bool *isArray)
{
    if (!flag) {
        if (input.isEmpty())
            throw VornError(QStringLiteral("JSON text is empty"));
        if (byLastCharacter)
            wantArray = input.back() == QLatin1Char(']');
        *isArray = wantArray;
        const char16_t *begin = reinterpret_cast<const char16_t *>(input.constData());
        QVariant direct;
        if (DirectReader<char16_t>(begin, begin + input.size()).readDocument(wantArray, &direct))
            return direct;
        return qtRead(input.toUtf8(), wantArray);
    }
    QByteArray bytes;
    if (!decodeBytes(input, &bytes) || bytes.isEmpty())
        throw VornError(QStringLiteral("JSON text is empty"));
    const qsizetype size = bytes.size();
    const char *const data = bytes.constData();
    if (byLastCharacter)
        wantArray = data[size - 1] == ']';
    *isArray = wantArray;
    QVariant direct;
    // Only well-formed UTF-8 is ever read whole by the direct reader.
    if (DirectReader<char>(data, data + size).readDocument(wantArray, &direct))
        return direct;
    if (!QByteArrayView(bytes).isValidUtf8()) {
        // Not UTF-8: decode gives back the input text itself.
        bytes = input.toUtf8();
        if (byLastCharacter)
            wantArray = bytes.back() == ']';
        *isArray = wantArray;
    }
    return qtRead(bytes, wantArray);
}

QVariant tomapValue(const QString &input, bool flag)
{
    bool isArray = false;
    const QVariant v = readJsonText(input, flag, false, true, &isArray);
    if (isArray) {
        const QVariantList list = v.toList();
        if (list.isEmpty())
            throw VornError(QStringLiteral("JSON array has no elements"));
        return list.first();
    }
    return v;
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
    bool isArray = false;
    return readJsonText(input, flag, true, false, &isArray).toList();
}

bool isBase64Text(QStringView text)
{
    qsizetype count = 0;
    qsizetype pads = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t')
            continue;
        if (c == u'=') {
            ++pads;
        } else {
            const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                                  c == u'+' || c == u'/';
            // Nothing but padding after the first '='.
            if (!alphabet || pads > 0)
                return false;
        }
        ++count;
    }
    return pads <= 2 && count % 4 == 0;
}

static void requireBase64Answer(const QString &text)
{
    if (!isBase64Text(text))
        throw VornError(QStringLiteral("the answer is not Base64 text"));
}

Map answermap(const QString &text)
{
    requireBase64Answer(text);
    return tomap(text, true);
}

QVariantList answerlist(const QString &text)
{
    requireBase64Answer(text);
    return tolist(text, true);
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

qsizetype cutPoint(QStringView text, qsizetype count)
{
    qsizetype at = 0;
    for (qsizetype chars = 0; at < text.size() && chars < count; ++chars)
        at += (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) ? 2 : 1;
    return at;
}

QString recortar(const QString &text, int length)
{
    if (length < 0)
        length = 0;
    if (text.size() <= length)
        return text;
    const qsizetype at = cutPoint(text, length);
    if (at >= text.size())
        return text;
    return text.left(at) + QStringLiteral("...");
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
