/*
 * A Map is a handle on shared Data in one of two forms: a QVariantMap, or a sorted array of
 * entries built by readOnlySorted and searched by binary search. The first call to data() turns
 * the sorted form into the tree form, and the Data stays in that form. Read-only maps ignore put.
 * The values functions read a QVariant cell as text, number, integer, boolean or Map; the number
 * readers raise VornError where no number can be had.
 */
#include "core/util/map.h"

#include "core/util/base64.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <limits>

namespace vorn {

// Each Map starts with its own empty, writable Data; readOnly and writable then fill it.
Map::Map() : m_d(std::make_shared<Data>()) {}

Map Map::readOnly(QVariantMap data)
{
    Map m;
    m.m_d->data = std::move(data);
    m.m_d->readOnly = true;
    return m;
}

Map Map::writable(QVariantMap data)
{
    Map m;
    m.m_d->data = std::move(data);
    return m;
}

// The entries of a sorted map live in the block of its Data: an array of a
// size class at least as large as the map (so a row of a list costs one
// allocation), or a vector for large maps.
template <size_t N>
struct Map::InlineData : Map::Data {
    std::array<Entry, N> storage;
};

struct Map::HeapData : Map::Data {
    std::vector<Entry> storage;
};

template <size_t N>
std::shared_ptr<Map::Data> Map::sortedData(Entry *first, Entry *last)
{
    auto d = std::make_shared<InlineData<N>>();
    // Only the first count slots are filled; the rest stay default-constructed, and readOnlySorted
    // sets count.
    std::move(first, last, d->storage.begin());
    d->entries = d->storage.data();
    return d;
}

Map Map::readOnlySorted(Entry *first, Entry *last)
{
    const qsizetype count = last - first;
    std::shared_ptr<Data> d;
    // Picks the smallest size class that fits, so 5 entries go into InlineData<8> with three
    // unused slots and 40 go into a vector. Entries in the caller's range are moved from.
    if (count <= 2)
        d = sortedData<2>(first, last);
    else if (count <= 4)
        d = sortedData<4>(first, last);
    else if (count <= 8)
        d = sortedData<8>(first, last);
    else if (count <= 12)
        d = sortedData<12>(first, last);
    else if (count <= 16)
        d = sortedData<16>(first, last);
    else if (count <= 24)
        d = sortedData<24>(first, last);
    else if (count <= 32)
        d = sortedData<32>(first, last);
    else {
        auto h = std::make_shared<HeapData>();
        h->storage.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        h->entries = h->storage.data();
        d = std::move(h);
    }
    d->count = count;
    d->sorted = true;
    d->readOnly = true;
    Map m;
    m.m_d = std::move(d);
    return m;
}

void Map::put(const QString &key, const QVariant &value)
{
    // A read-only map drops the write without any error.
    if (m_d->readOnly)
        return;
    m_d->data.insert(key, value);
}

const Map::Entry *Map::findSorted(const QString &key) const
{
    const Entry *begin = m_d->entries;
    const Entry *end = begin + m_d->count;
    // The entries must be sorted ascending by QString's operator<. For keys a, c, d, looking up
    // "b" lands on "c", which does not match, so the result is nullptr.
    const Entry *it = std::lower_bound(begin, end, key, [](const Entry &a, const QString &k) { return a.first < k; });
    if (it == end || it->first != key)
        return nullptr;
    return it;
}

bool Map::contains(const QString &key) const
{
    if (m_d->sorted)
        return findSorted(key) != nullptr;
    return m_d->data.contains(key);
}

QVariant Map::get(const QString &key) const
{
    if (m_d->sorted) {
        const Entry *e = findSorted(key);
        return e ? e->second : QVariant();
    }
    return m_d->data.value(key);
}

QStringList Map::keys() const
{
    if (!m_d->sorted)
        return m_d->data.keys();
    QStringList out;
    out.reserve(m_d->count);
    for (qsizetype i = 0; i < m_d->count; ++i)
        out.append(m_d->entries[i].first);
    return out;
}

qsizetype Map::size() const
{
    return m_d->sorted ? m_d->count : m_d->data.size();
}

const QVariantMap &Map::data() const
{
    // This const method converts the shared Data in place, so every Map sharing it then uses the
    // tree form. Clearing entries and count keeps findSorted from being used again.
    if (m_d->sorted) {
        // Sorted entries go in at the end of the tree, each in constant time.
        std::map<QString, QVariant> tree;
        for (qsizetype i = 0; i < m_d->count; ++i)
            tree.emplace_hint(tree.end(), std::move(m_d->entries[i].first), std::move(m_d->entries[i].second));
        m_d->data = QVariantMap(std::move(tree));
        m_d->sorted = false;
        m_d->entries = nullptr;
        m_d->count = 0;
    }
    return m_d->data;
}

QString Map::text(const QString &key) const
{
    return values::toText(get(key));
}

Map Map::map(const QString &key) const
{
    const QVariant v = get(key);
    if (values::isMap(v))
        return values::toMap(v);
    // A missing key, or a value that is not a map, gives an empty read-only map.
    return Map::readOnly({});
}

QVariantList Map::list(const QString &key) const
{
    return get(key).toList();
}

bool Map::operator==(const Map &other) const
{
    if (m_d == other.m_d)
        return true;
    // data() may convert either side to tree form as a side effect.
    const QVariantMap &mine = data();
    const QVariantMap &theirs = other.data();
    if (mine.size() != theirs.size())
        return false;
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        if (!theirs.contains(it.key()))
            return false;
        const QVariant &a = it.value();
        const QVariant b = theirs.value(it.key());
        // Nested maps compare recursively. Other values compare by text form and nullness, so int
        // 1, double 1.0 and "1" are equal, but an invalid value and "" are not.
        if (values::isMap(a) || values::isMap(b)) {
            if (!(values::isMap(a) && values::isMap(b) && values::toMap(a) == values::toMap(b)))
                return false;
        } else if (values::toText(a) != values::toText(b) || a.isNull() != b.isNull()) {
            return false;
        }
    }
    return true;
}

namespace values {

bool isMap(const QVariant &v)
{
    // Both a Map and a plain QVariantMap count as maps.
    return v.metaType() == QMetaType::fromType<Map>() || v.metaType() == QMetaType::fromType<QVariantMap>();
}

Map toMap(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Map>())
        return v.value<Map>();
    // A plain QVariantMap becomes a writable Map over its contents.
    if (v.metaType() == QMetaType::fromType<QVariantMap>())
        return Map::writable(v.toMap());
    return Map::readOnly({});
}

QString toText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // A whole double below 2^53 in magnitude prints without a decimal part: 3.0 gives "3".
        // Other doubles use the shortest form: 0.1 gives "0.1" and 1e20 gives "1e+20".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantList:
        // Lists and maps become JSON text, without Base64.
        return base64::createjson2(v.toList(), false);
    default:
        break;
    }
    if (isMap(v))
        return base64::createjson(toMap(v), false);
    return v.toString();
}

double toNumber(const QVariant &v)
{
    // Unlike toText and toBool, a null value raises here instead of giving a default.
    if (!v.isValid() || v.isNull())
        throw VornError(QStringLiteral("value is null, not a number"));
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            throw VornError(QStringLiteral("the value %1 is not a finite number").arg(d));
        return d;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // 64-bit integers above 2^53 in magnitude lose precision in the conversion to double.
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        // Surrounding blanks are allowed, so " 2.5 " gives 2.5; text that is not a number, or
        // reads as a non-finite value, raises.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            throw VornError(QStringLiteral("the text \"%1\" is not a number").arg(v.toString()));
        return d;
    }
    default:
        throw VornError(QStringLiteral("value of type %1 is not a number").arg(QLatin1String(v.typeName())));
    }
}

qint64 toInteger(const QVariant &v)
{
    if (v.isValid() && !v.isNull()) {
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::UShort:
            return v.toLongLong();
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = v.toULongLong();
            // Unsigned values above the qint64 maximum raise instead of wrapping to a negative
            // number.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                throw VornError(QStringLiteral("the number %1 is too large for an integer").arg(u));
            return qint64(u);
        }
        default:
            break;
        }
    }
    // Finite here; only a whole part in [-2^63, 2^63) converts (outside it
    // the conversion is undefined).
    const double whole = std::trunc(toNumber(v));
    constexpr double two63 = 9223372036854775808.0;
    if (!(whole >= -two63 && whole < two63))
        throw VornError(QStringLiteral("the number %1 is too large for an integer").arg(whole, 0, 'g', 17));
    return static_cast<qint64>(whole);
}

bool toBool(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (v.metaType().id() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        // Only "true", in any case, or a nonzero number is true: "TRUE" and "2" give true, while
        // "0", "false" and "yes" give false.
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0;
    }
    return v.toDouble() != 0;
}

} // namespace values
} // namespace vorn
