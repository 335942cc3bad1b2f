#include "eventmarker.h"

#include "testenv.h"

#include "platform/events.h"

#include <QObject>

namespace vorn::test {

namespace {

// How many rounds the marker goes: events posted while earlier ones were
// delivered queue behind the marker of their round, ahead of the next one.
constexpr int kMarkerRounds = 4;

} // namespace

void eventsDelivered()
{
    QObject marker;
    const QString name = QStringLiteral("marca_de_entrega");
    for (int round = 0; round < kMarkerRounds; ++round) {
        QCoro::Task<std::optional<QVariantList>> arrived = events::waitFor(&marker, name);
        events::post(&marker, &marker, name);
        if (!runTask(std::move(arrived)).has_value())
            qFatal("eventsDelivered: the marker event did not arrive");
    }
}

} // namespace vorn::test
