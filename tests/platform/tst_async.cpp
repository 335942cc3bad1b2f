// Coroutines suspended in the waits of the platform layer when the application
// quits. Once the event loop has ended nothing resumes them, so the quit ends
// every such wait: each coroutine runs on to its end (its frame goes, with
// what it holds), its owner gone meanwhile is seen gone, a wait begun on the
// way completes at once, and nothing new starts (no request, no box, no
// background write). Afterwards the waits work as before.
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/httptask.h"
#include "platform/sqlstore.h"
#include "platform/webview.h"

#include "standin.h"
#include "testenv.h"

#include <QPromise>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vorn;

namespace {

// Counts the coroutine frames made and destroyed: a frame holds one.
struct FrameCount {
    int made = 0;
    int destroyed = 0;
};

class FrameGuard
{
public:
    explicit FrameGuard(FrameCount *count) : m_count(count) { ++m_count->made; }
    ~FrameGuard() { ++m_count->destroyed; }
    FrameGuard(const FrameGuard &) = delete;
    FrameGuard &operator=(const FrameGuard &) = delete;

private:
    FrameCount *m_count;
};

// A sender that never emits.
class Silent : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ping();
};

// What every kind of wait is waiting on.
struct Awaited {
    Silent silent;
    QPointer<Silent> goneSoon = new Silent();
    QObject eventOwner;
    QPromise<int> promise;
    HttpTask answer{QStringLiteral("answer")};
    QPointer<WebView> view = new WebView();
    SqlStore store;

    ~Awaited()
    {
        delete goneSoon.data();
        delete view.data();
    }
};

// One wait of the given kind; true when what it waited for came.
QCoro::Task<bool> waitOnce(QString kind, Awaited *on, FrameCount *frames)
{
    FrameGuard guard(frames);
    if (kind == QLatin1String("turn")) {
        co_await async::yieldTurn();
        co_return true;
    }
    if (kind == QLatin1String("pause")) {
        co_await async::pause(600000);
        co_return true;
    }
    if (kind == QLatin1String("signal"))
        co_return co_await async::signalOrGone(&on->silent, &Silent::ping);
    if (kind == QLatin1String("sender gone"))
        co_return co_await async::signalOrGone(on->goneSoon.data(), &Silent::ping);
    if (kind == QLatin1String("event"))
        co_return (co_await events::waitFor(&on->eventOwner, QStringLiteral("Listo"))).has_value();
    if (kind == QLatin1String("background"))
        co_return co_await async::resultOf(on->promise.future()) == 7;
    if (kind == QLatin1String("answer"))
        co_return co_await on->answer.waitDone();
    if (kind == QLatin1String("script"))
        co_return (co_await on->view->runJavaScript(QStringLiteral("6 * 7"))).toInt() == 42;
    if (kind == QLatin1String("store")) {
        QList<QVariantList> values;
        for (int n = 1; n <= 3; ++n)
            values.append(QVariantList{n});
        co_return co_await on->store.batchAsync(QStringLiteral("insert into t(n) values(?)"), values);
    }
    co_return false;
}

// What one waiting flow did once its wait was over.
struct FlowLog {
    bool came = false;
    bool ownerSeen = false;
    bool ended = false;
    bool requestStarted = false;
    int boxAnswer = 0;
    bool writeDone = true;
};

// A flow of an owner that can be released while it waits (a page): after its
// wait it checks its owner, then tries what a page would do next.
QCoro::Task<void> flow(QString kind, QObject *owner, Awaited *on, QString base, FrameCount *frames, FlowLog *log)
{
    FrameGuard guard(frames);
    QPointer<QObject> self(owner);
    log->came = co_await waitOnce(kind, on, frames);
    log->ownerSeen = !self.isNull();
    // Another wait on the way: over at once while the quit ends them.
    co_await async::pause(600000);
    HttpTask next(QStringLiteral("next"));
    next.postString(base + QStringLiteral("/after.php"), QStringLiteral("x=1"));
    log->requestStarted = next.isRunning();
    co_await next.waitDone();
    log->boxAnswer = co_await MsgBox::show(QStringLiteral("Aviso"), QStringLiteral("Después"), QStringLiteral("Ok"));
    QList<QVariantList> values;
    values.append(QVariantList{99});
    log->writeDone = co_await on->store.batchAsync(QStringLiteral("insert into t(n) values(?)"), values);
    log->ended = true;
}

int rowsOf(SqlStore &store, const QString &where)
{
    return store.scalar(QStringLiteral("select count(*) from t where ") + where).value_or(QVariant(-1)).toInt();
}

} // namespace

class TstAsync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitEndsEveryPendingWait();
};

void TstAsync::quitEndsEveryPendingWait()
{
    test::TempDocuments docs;
    standin::Server server;
    const QString base = QString::fromStdString(server.baseUrl());
    standin::Reply late;
    late.body = "tarde";
    late.delayMs = 120000;
    server.queue("/answer.php", late);
    standin::Reply marker;
    marker.body = "ok";
    server.queue("/marker.php", marker);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Awaited on;
    QVERIFY(on.store.open(dir.filePath(QStringLiteral("t.db"))));
    QVERIFY(on.store.exec(QStringLiteral("create table t(n integer)")));
    on.promise.start();
    on.answer.postString(base + QStringLiteral("/answer.php"), QStringLiteral("x=1"));
    MsgBox::clearHistory();

    // Every kind of wait, each suspended in a flow of an owner (a page).
    // Nothing below runs the event loop until the quit has ended them.
    struct Row {
        QString kind;
        bool came; // what the wait gives when the quit ends it
    };
    const QList<Row> rows = {{QStringLiteral("turn"), true},        {QStringLiteral("pause"), true},
                             {QStringLiteral("signal"), false},     {QStringLiteral("sender gone"), false},
                             {QStringLiteral("event"), false},      {QStringLiteral("background"), false},
                             {QStringLiteral("answer"), false},     {QStringLiteral("script"), false},
                             {QStringLiteral("store"), true}};
    FrameCount frames;
    auto owner = std::make_unique<QObject>();
    std::vector<std::unique_ptr<FlowLog>> logs;
    const int pendingBefore = async::pendingWaits();
    for (const Row &row : rows) {
        logs.push_back(std::make_unique<FlowLog>());
        // Started and left to run, as a page starts its flows.
        QCoro::Task<void> started = flow(row.kind, owner.get(), &on, base, &frames, logs.back().get());
        QVERIFY2(!started.isReady(), qPrintable(row.kind));
    }
    QCOMPARE(frames.made, 2 * int(rows.size()));
    QCOMPARE(async::pendingWaits() - pendingBefore, int(rows.size()));

    // The quit: the owners are released, one sender goes away, the work off
    // the UI thread is waited for, then the pending waits end.
    owner.reset();
    delete on.goneSoon.data();
    QVERIFY(SqlStore::waitForBackgroundWork(QDeadlineTimer(test::kMinWaitMs)));
    async::endPendingWaits();

    QCOMPARE(async::pendingWaits(), pendingBefore);
    QCOMPARE(frames.destroyed, frames.made);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const FlowLog &log = *logs.at(size_t(i));
        const QString kind = rows.at(i).kind;
        QVERIFY2(log.ended, qPrintable(kind));
        QVERIFY2(log.came == rows.at(i).came, qPrintable(kind));
        QVERIFY2(!log.ownerSeen, qPrintable(kind));
        QVERIFY2(!log.requestStarted, qPrintable(kind));
        QVERIFY2(log.boxAnswer == answer::Cancel, qPrintable(kind));
        QVERIFY2(!log.writeDone, qPrintable(kind));
    }
    QVERIFY(!async::endingWaits());
    QVERIFY(MsgBox::history().isEmpty());
    QVERIFY(MsgBox::openBoxes().isEmpty());
    // The background write that was under way when the quit came is whole;
    // none started on the way out.
    QCOMPARE(rowsOf(on.store, QStringLiteral("n between 1 and 3")), 3);
    QCOMPARE(rowsOf(on.store, QStringLiteral("n = 99")), 0);

    // Afterwards the waits work as before, and no request started on the way
    // out reaches the server: it has answered a later one by now.
    test::runTask(async::yieldTurn());
    test::runTask(async::pause(1));
    HttpTask marked(QStringLiteral("marker"));
    marked.postString(base + QStringLiteral("/marker.php"), QStringLiteral("x=1"));
    QVERIFY(test::runTask(marked.waitDone()));
    QCOMPARE(server.requests("/after.php").size(), size_t(0));
    on.promise.finish();
}

QTEST_MAIN(TstAsync)
#include "tst_async.moc"
