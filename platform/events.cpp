/*
 * Delivers named events to their owners through the application's event queue. post queues a call
 * to deliver on the QCoreApplication object. deliver first hands the arguments to the earliest
 * registered waitFor whose owner and lower-cased name match, and wakes it through its resolved
 * signal. Otherwise it calls the owner's matching method by name, with g_sender set to the sender
 * for that call. The waits list and g_sender are the shared state, and QPointers let a deleted
 * owner, sender or wait read as null.
 */
#include "platform/events.h"

#include "platform/async.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include <memory>

namespace vorn::events {

namespace {

// A coroutine waiting for the next event of a name for an owner.
class PendingWait : public QObject
{
    Q_OBJECT
public:
    QPointer<QObject> owner;
    QString name; // lower case
    // Shared so that waitFor can still read the arguments after this object is deleted.
    std::shared_ptr<std::optional<QVariantList>> result = std::make_shared<std::optional<QVariantList>>();

Q_SIGNALS:
    void resolved();
};

QList<QPointer<PendingWait>> &waits()
{
    static QList<QPointer<PendingWait>> list;
    return list;
}

QPointer<QObject> g_sender;

} // namespace

QObject *eventSender()
{
    return g_sender;
}

static bool invokeByName(QObject *owner, const QString &eventName, const QVariantList &args)
{
    const QMetaObject *mo = owner->metaObject();
    // Walks from the last method back, so a method of the most derived class wins over a
    // same-named one of a base class.
    for (int i = mo->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Slot && m.methodType() != QMetaMethod::Method)
            continue;
        if (m.access() == QMetaMethod::Private)
            continue;
        if (QString::fromLatin1(m.name()).compare(eventName, Qt::CaseInsensitive) != 0)
            continue;
        // The argument count must match exactly, and at most four arguments are passed.
        if (m.parameterCount() != args.size() || args.size() > 4)
            continue;
        QVariantList converted = args;
        QGenericArgument a[4];
        for (int p = 0; p < args.size(); ++p) {
            converted[p].convert(m.parameterMetaType(p));
            a[p] = QGenericArgument(converted[p].typeName(), converted[p].constData());
        }
        return m.invoke(owner, Qt::DirectConnection, a[0], a[1], a[2], a[3]);
    }
    return false;
}

static void deliver(const QPointer<QObject> &owner, const QPointer<QObject> &sender, const QString &eventName,
                    const QVariantList &args)
{
    if (!owner)
        return;
    const QString key = eventName.toLower();
    // Only the first matching wait takes the event, and then no method is called; each waitFor
    // consumes one event.
    for (const QPointer<PendingWait> &w : std::as_const(waits())) {
        if (w && w->owner == owner && w->name == key) {
            *w->result = args;
            PendingWait *hit = w;
            waits().removeAll(w);
            Q_EMIT hit->resolved();
            hit->deleteLater();
            return;
        }
    }
    // Saved and restored so that a delivery nested inside a slot leaves the outer sender in place.
    const QPointer<QObject> previous = g_sender;
    g_sender = sender;
    invokeByName(owner, eventName, args);
    g_sender = previous;
}

void post(QObject *owner, QObject *sender, const QString &eventName, const QVariantList &args)
{
    const QPointer<QObject> o(owner);
    const QPointer<QObject> s(sender);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [o, s, eventName, args]() { deliver(o, s, eventName, args); },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QVariantList>> waitFor(QObject *owner, const QString &eventName)
{
    if (!owner)
        co_return std::nullopt;
    auto *w = new PendingWait();
    w->owner = owner;
    w->name = eventName.toLower();
    auto result = w->result;
    waits().append(w);
    // The owner going away ends the wait at once, with no arguments; the
    // waiter does not depend on when its deferred deletion runs.
    QObject::connect(owner, &QObject::destroyed, w, [w]() {
        waits().removeAll(w);
        Q_EMIT w->resolved();
        w->deleteLater();
    });
    const QPointer<PendingWait> waiter(w);
    co_await async::signalOrGone(w, &PendingWait::resolved);
    // The quit ended the wait before any event came: the waiter goes too.
    if (waiter && waits().removeAll(waiter) > 0)
        waiter->deleteLater();
    co_return *result;
}

} // namespace vorn::events

#include "events.moc"
