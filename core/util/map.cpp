#include "core/util/map.h"

#include "core/util/base64.h"

#include <QLocale>

#include <cmath>

namespace vorn {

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

void Map::put(const QString &key, const QVariant &value)
{
    if (m_d->readOnly)
        return;
    m_d->data.insert(key, value);
}

QString Map::text(const QString &key) const
{
    return values::toText(m_d->data.value(key));
}

Map Map::map(const QString &key) const
{
    const QVariant v = m_d->data.value(key);
    if (values::isMap(v))
        return values::toMap(v);
    return Map::readOnly({});
}

QVariantList Map::list(const QString &key) const
{
    return m_d->data.value(key).toList();
}

bool Map::operator==(const Map &other) const
{
    if (m_d == other.m_d)
        return true;
    if (m_d->data.size() != other.m_d->data.size())
        return false;
    for (auto it = m_d->data.cbegin(); it != m_d->data.cend(); ++it) {
        if (!other.m_d->data.contains(it.key()))
            return false;
        const QVariant &a = it.value();
        const QVariant b = other.m_d->data.value(it.key());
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
    return v.metaType() == QMetaType::fromType<Map>() || v.metaType() == QMetaType::fromType<QVariantMap>();
}

Map toMap(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Map>())
        return v.value<Map>();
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
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantList:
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
    if (!v.isValid() || v.isNull())
        throw VornError(QStringLiteral("value is null, not a number"));
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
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
    return static_cast<qint64>(std::trunc(toNumber(v)));
}

bool toBool(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (v.metaType().id() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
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
