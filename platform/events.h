#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

// Events of custom views, delivered by name to their owner: posted to the
// event queue and, on delivery, handed to a coroutine of the owner that waits
// for an event of that name, or else to the owner's invokable method whose name
// equals the event name ignoring letter case. Without either the event is
// dropped. During the call eventSender() is the view that raised it.
namespace vorn::events {

void post(QObject *owner, QObject *sender, const QString &eventName, const QVariantList &args = {});
// The view that raised the event being delivered (nullptr outside a delivery).
QObject *eventSender();
// Waits for the next event of that name for the owner; gives its arguments
// (an empty optional when the owner goes away first).
QCoro::Task<std::optional<QVariantList>> waitFor(QObject *owner, const QString &eventName);

} // namespace vorn::events
