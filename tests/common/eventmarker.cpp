#include "eventmarker.h"

#include "testenv.h"

#include "platform/events.h"

#include <QObject>

namespace vorn::test {

void eventsDelivered()
{
    QObject marker;
    const QString name = QStringLiteral("marca_de_entrega");
    QCoro::Task<std::optional<QVariantList>> arrived = events::waitFor(&marker, name);
    events::post(&marker, &marker, name);
    if (!runTask(std::move(arrived)).has_value())
        qFatal("eventsDelivered: the marker event did not arrive");
}

} // namespace vorn::test
