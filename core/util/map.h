#pragma once
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorn {

// Error raised by the helpers and services to their callers (a JSON text of
// the wrong kind, a value that is not a number, a store that cannot be read).
class VornError : public std::runtime_error
{
public:
    explicit VornError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A map from text keys to values: text, number, true/false, null, a nested Map
// or a QVariantList. A Map is a handle: copies of it name the same map, so a
// put through one is seen through all (clone() makes a separate map). A map
// read from JSON is read-only: a put into it has no effect and reports
// nothing; base64::mpadd gives a writable copy.
class Map
{
public:
    using Entry = std::pair<QString, QVariant>;

    Map();
    static Map readOnly(QVariantMap data);
    static Map writable(QVariantMap data);
    // A read-only map of the entries [first, last), sorted by key, each key
    // once, moved out of the range (the form the JSON reader builds: the map
    // and its entries in one block). Its QVariantMap is made only when data()
    // is first asked for.
    static Map readOnlySorted(Entry *first, Entry *last);

    bool isReadOnly() const { return m_d->readOnly; }
    // A separate writable map holding the same keys and values.
    Map clone() const { return writable(data()); }
    // True when both handles name the same map.
    bool sameAs(const Map &other) const { return m_d == other.m_d; }
    // Puts the key with the value; no effect on a read-only map.
    void put(const QString &key, const QVariant &value);

    bool contains(const QString &key) const;
    QVariant get(const QString &key) const;
    QVariant value(const QString &key) const { return get(key); }
    // The value as text: numbers without needless fraction digits, null and
    // missing as "", nested maps and lists as their JSON text.
    QString text(const QString &key) const;
    // A nested map under the key (an empty read-only map when it is not one).
    Map map(const QString &key) const;
    QVariantList list(const QString &key) const;

    QStringList keys() const;
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The keys and values as a QVariantMap (for a map of sorted entries, made
    // on the first call; like every Map operation, for the UI thread).
    const QVariantMap &data() const;

    bool operator==(const Map &other) const;
    bool operator!=(const Map &other) const { return !(*this == other); }

private:
    struct Data {
        QVariantMap data;
        // While sorted: the keys and values are entries[0, count), held by
        // the block that holds this Data; data is empty.
        Entry *entries = nullptr;
        qsizetype count = 0;
        bool sorted = false;
        bool readOnly = false;
    };
    template <size_t N>
    struct InlineData;
    struct HeapData;
    template <size_t N>
    static std::shared_ptr<Data> sortedData(Entry *first, Entry *last);
    const Entry *findSorted(const QString &key) const;
    std::shared_ptr<Data> m_d;
};

// Helpers to read values of maps, lists and JSON.
namespace values {
// A value as text (see Map::text).
QString toText(const QVariant &v);
// A finite number, or a text that reads wholly as a finite decimal number
// (blanks at both ends allowed); raises VornError otherwise.
double toNumber(const QVariant &v);
// toNumber with its fraction dropped toward zero; an integer value exactly.
// Raises VornError, as for a value that is not a number, when the whole part
// does not fit in 64 bits (from -2^63 up to, not including, 2^63): such a
// number is not an integer.
qint64 toInteger(const QVariant &v);
bool isMap(const QVariant &v);
Map toMap(const QVariant &v);
// Reads a value as a boolean the way result maps are read: true, a non-zero
// number, or a text that reads as one.
bool toBool(const QVariant &v);
} // namespace values

} // namespace vorn

// A Map is a shared pointer, moved as plain memory: a QVariant holds it in
// place instead of in a block of its own.
Q_DECLARE_TYPEINFO(vorn::Map, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(vorn::Map)
