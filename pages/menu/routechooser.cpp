#include "pages/menu/routechooser.h"

#include "pages/menu/clsrutas.h"
#include "platform/log.h"
#include "ui/common/clsvari.h"

namespace vorn::routechooser {

QStringList items(clsrutas &rutas, bool withAll)
{
    QStringList out;
    if (withAll)
        out.append(kTodas);
    for (const QVariantMap &row : rutas.getrutas())
        out.append(row.value(QStringLiteral("nom")).toString());
    return out;
}

Choice resolve(clsrutas &rutas, int index, const QString &name, int allIndex)
{
    Choice c;
    if (allIndex >= 0 && index == allIndex) {
        c.kind = Kind::AllRoutes;
        c.code = QStringLiteral("0");
        return c;
    }
    if (index < 0)
        return c;
    if (const auto code = rutas.findCodRuta(name)) {
        c.kind = Kind::Route;
        c.code = *code;
        return c;
    }
    log::line(QStringLiteral("route chooser: the chosen name has no local route; nothing sent"));
    return c;
}

QString staleText(const QString &name)
{
    return QStringLiteral("La ruta \"") + name +
           QStringLiteral("\" ya no está en su lista de rutas.\n\nActualice la lista de rutas y elija de nuevo.");
}

QCoro::Task<std::optional<QString>> codeFor(clsrutas *rutas, clsvari *vari, int index, QString name, int allIndex)
{
    if (!rutas)
        co_return std::nullopt;
    const Choice c = resolve(*rutas, index, name, allIndex);
    if (c.kind != Kind::Stale)
        co_return c.code;
    if (vari)
        co_await vari->MsgboxAlert(staleText(name));
    co_return std::nullopt;
}

} // namespace vorn::routechooser
