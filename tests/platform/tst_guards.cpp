// Tickets that drop late answers, the in-flight mark of a flow, the busy
// overlay held per flow, and the length a message box shows of a long text.
#include "testenv.h"

#include "core/util/resources.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/guards.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/viewregistry.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

// An owner of loads: each load waits, then writes its value unless a newer
// load began meanwhile or the owner went away.
class Loader : public QObject
{
public:
    // Each load draws a ticket from this counter; drawing a newer one makes every earlier ticket
    // stale, and that is how a later load silences an older one.
    TicketCounter loads;
    // Values that loads actually wrote, in the order they landed; the tests compare it to see
    // which loads were dropped.
    QStringList applied;

    QCoro::Task<void> load(QString value, int waitMs)
    {
        // Taken before the first suspension, so that after the pause the coroutine can tell
        // whether the Loader was deleted while it waited.
        QPointer<Loader> self(this);
        // The ticket is drawn in the synchronous part of the call, so two loads started back to
        // back are ordered by their calls and not by when their pauses end.
        const Ticket t = loads.next();
        co_await async::pause(waitMs);
        // The pointer is tested first, so applied is touched only while the Loader exists; a stale
        // ticket then drops the value without any effect.
        if (!self || !t.current())
            co_return;
        applied.append(value);
    }
};

// An owner of a flow that may be started twice; it ends when told to.
class Flow : public QObject
{
public:
    // One mark shared by every run() on this object; tryStart hands out a holding guard only while
    // no other guard holds it.
    InFlight inFlight;
    int started = 0;
    int ended = 0;
    // When set, run() throws after counting its end. This checks that the guard still lets go
    // while the stack unwinds.
    bool throwAtEnd = false;

    QCoro::Task<void> run(std::shared_ptr<bool> go)
    {
        QPointer<Flow> self(this);
        // The guard lives as long as the coroutine frame, so the mark is freed however run()
        // leaves: by a normal end, by a throw, or by the early return after the owner is gone.
        const FlowGuard flow = inFlight.tryStart();
        // A second call made while a guard is held gets an empty guard and returns before counting
        // a start; this keeps started at 1 in the duplicate-start test.
        if (!flow)
            co_return;
        ++started;
        // Polls the shared flag every 5 ms, so a test ends the flow just by writing true; the
        // shared_ptr keeps the flag alive whichever side finishes first.
        while (!*go) {
            co_await async::pause(5);
            // The Flow may have been deleted during the pause; leaving here avoids touching its
            // members, and the guard destroyed on the way out finds its mark gone.
            if (!self)
                co_return;
        }
        // ended is counted before the optional throw, so a test can see that the body reached its
        // end.
        ++ended;
        if (throwAtEnd)
            throw std::runtime_error("flow failed");
    }

    QCoro::Task<void> runCatching(std::shared_ptr<bool> go)
    {
        // Swallows the exception so runTask sees a normal finish; the test then checks that the
        // mark was released anyway.
        try {
            co_await run(go);
        } catch (const std::exception &) {
        }
    }
};

// One flow's wait under the overlay.
QCoro::Task<void> busyFlow(QPointer<clsprogressbar> bar, QPointer<QWidget> over, std::shared_ptr<bool> go)
{
    // Shows the overlay with this text for as long as this coroutine frame lives; two such frames
    // on one bar count as two holders.
    BusyGuard busy(bar, over, QStringLiteral("Trabajando..."));
    while (!*go)
        co_await async::pause(5);
}

} // namespace

class TstGuards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        initResources();
        registerAllViews();
    }

    void cleanup()
    {
        // Closing every box left open keeps a failing test from leaving a box behind for the next
        // one. Clearing the history makes history().last() refer only to the current test.
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
        MsgBox::clearHistory();
    }

    // ------------------------------------------------------------ tickets

    void ticketsSupersede()
    {
        TicketCounter counter;
        // A fresh counter has handed out nothing, so its latest id is 0.
        QCOMPARE(counter.latest(), quint64(0));
        const Ticket a = counter.next();
        QVERIFY(a.current());
        const Ticket b = counter.next();
        // Drawing b makes a stale, and b gets the larger id.
        QVERIFY(!a.current());
        QVERIFY(b.current());
        QVERIFY(b.id() > a.id());
        // A copy shares b's id, so it stays current exactly as long as b does.
        const Ticket copy = b;
        QVERIFY(copy.current());
        // reset() makes every outstanding ticket stale, copies included, while the counter still
        // hands out current tickets afterwards.
        counter.reset();
        QVERIFY(!b.current());
        QVERIFY(!copy.current());
        QVERIFY(counter.next().current());
    }

    void ticketOfAGoneCounter()
    {
        // A default ticket belongs to no counter: it reports free and counts as current.
        Ticket t;
        QVERIFY(t.isFree());
        QVERIFY(t.current());
        {
            TicketCounter counter;
            t = counter.next();
            QVERIFY(!t.isFree());
            QVERIFY(t.current());
        }
        // The owner of the counter is gone: its work is no longer current.
        QVERIFY(!t.current());
    }

    void lateLoadsAreDropped_data()
    {
        QTest::addColumn<int>("firstWait");
        QTest::addColumn<int>("secondWait");
        // The rows swap which load finishes last. In both, only the later-started "dos" may land,
        // so the order comes from the tickets and not from completion time.
        QTest::newRow("the older answer comes last") << 120 << 10;
        QTest::newRow("the older answer comes first") << 10 << 120;
    }

    void lateLoadsAreDropped()
    {
        QFETCH(int, firstWait);
        QFETCH(int, secondWait);
        Loader loader;
        // Both tasks are created before either is driven, so both tickets are drawn before any
        // pause ends.
        auto first = loader.load(QStringLiteral("uno"), firstWait);
        auto second = loader.load(QStringLiteral("dos"), secondWait);
        runTask(std::move(first), 5000);
        runTask(std::move(second), 5000);
        QCOMPARE(loader.applied, QStringList{QStringLiteral("dos")});
    }

    void loadOfAGoneOwnerChangesNothing()
    {
        auto *loader = new Loader;
        QPointer<Loader> guard(loader);
        // The task draws its ticket and reaches its pause; the owner is then deleted under it, and
        // driving the task afterwards must end at the QPointer check.
        auto task = loader->load(QStringLiteral("uno"), 50);
        delete loader;
        runTask(std::move(task), 5000);
        QVERIFY(!guard);
    }

    // ---------------------------------------------------------- in flight

    void secondStartWhileRunningStartsNothing()
    {
        Flow flow;
        auto go = std::make_shared<bool>(false);
        auto first = flow.run(go);
        // QCoro tasks start running at once, so the first run() already holds the mark when it
        // returns its task.
        QVERIFY(flow.inFlight.running());
        // Started while the first still holds the mark, so it returns at once and started stays
        // unchanged.
        auto second = flow.run(go);
        QCOMPARE(flow.started, 1);
        *go = true;
        runTask(std::move(first), 5000);
        runTask(std::move(second), 5000);
        // Only the first flow reached its end; the second left at the guard check.
        QCOMPARE(flow.ended, 1);
        QVERIFY(!flow.inFlight.running());

        // Released: the next start runs.
        auto third = flow.run(go);
        // With go already true, the third flow runs straight through and releases the mark on
        // exit.
        runTask(std::move(third), 5000);
        QCOMPARE(flow.started, 2);
        QVERIFY(!flow.inFlight.running());
    }

    void releasedOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        // Each row leaves the mark by a different route; every route must end with the mark free
        // and startable again.
        QTest::newRow("an exception") << "throw";
        QTest::newRow("explicit release") << "release";
        QTest::newRow("guard moved and dropped") << "move";
    }

    void releasedOnEveryWayOut()
    {
        QFETCH(QString, way);
        Flow flow;
        if (way == QLatin1String("throw")) {
            flow.throwAtEnd = true;
            auto go = std::make_shared<bool>(true);
            // The exception passes through run()'s frame, which destroys its guard, and is caught
            // in runCatching.
            runTask(flow.runCatching(go), 5000);
            QCOMPARE(flow.ended, 1);
        } else if (way == QLatin1String("release")) {
            FlowGuard g = flow.inFlight.tryStart();
            QVERIFY(bool(g));
            // While g holds the mark, a second tryStart returns an empty guard.
            QVERIFY(!flow.inFlight.tryStart());
            g.release();
            // release() empties the guard itself as well as freeing the mark.
            QVERIFY(!bool(g));
        } else {
            FlowGuard g = flow.inFlight.tryStart();
            {
                // Moving hands the hold over: g is emptied, moved holds, and the mark stays
                // running throughout.
                FlowGuard moved = std::move(g);
                QVERIFY(!bool(g));
                QVERIFY(bool(moved));
                QVERIFY(flow.inFlight.running());
                // Releasing the emptied guard releases nothing.
                g.release();
                QVERIFY(flow.inFlight.running());
            }
        }
        // For the move row, the mark was freed when moved went out of scope at the closing brace
        // above.
        QVERIFY(!flow.inFlight.running());
        // A freed mark accepts a new start; the guard made here is destroyed at once.
        QVERIFY(bool(flow.inFlight.tryStart()));
    }

    // A flow ended by its owner: a new one starts at once, and the ended
    // one's guard, going later, releases nothing of the new one.
    void abandonedFlowLeavesTheNextOneHeld()
    {
        InFlight mark;
        FlowGuard first = mark.tryStart();
        QVERIFY(bool(first));
        // abandon() clears the mark and empties the guard that held it, so first no longer holds
        // anything.
        mark.abandon();
        QVERIFY(!mark.running());
        QVERIFY(!bool(first));
        FlowGuard second = mark.tryStart();
        QVERIFY(bool(second));
        QVERIFY(!mark.tryStart());
        // Releasing the abandoned guard must leave second's hold in place; otherwise a third flow
        // could start alongside second.
        first.release();
        QVERIFY(mark.running());
        QVERIFY(!mark.tryStart());
        second.release();
        QVERIFY(!mark.running());
    }

    void guardOutlivingItsFlow()
    {
        FlowGuard g;
        {
            InFlight mark;
            // The guard is made to outlive the InFlight it came from.
            g = mark.tryStart();
            QVERIFY(bool(g));
        }
        // Once its mark is destroyed, the guard reports empty and its release() does nothing.
        QVERIFY(!bool(g));
        g.release(); // nothing left to release
    }

    // ------------------------------------------------------- busy overlay

    void overlayStaysWhileAnotherFlowHoldsIt_data()
    {
        QTest::addColumn<bool>("olderEndsFirst");
        QTest::newRow("the older flow ends first") << true;
        QTest::newRow("the newer flow ends first") << false;
    }

    void overlayStaysWhileAnotherFlowHoldsIt()
    {
        QFETCH(bool, olderEndsFirst);
        QWidget page;
        page.resize(400, 600);
        page.show();
        clsprogressbar pb;
        auto goA = std::make_shared<bool>(false);
        auto goB = std::make_shared<bool>(false);
        // Both flows hold the same bar over the same page; each BusyGuard adds one holder.
        auto a = busyFlow(&pb, &page, goA);
        auto b = busyFlow(&pb, &page, goB);
        // The test waits for the overlay to show instead of checking once, because showing may
        // take event-loop turns.
        QVERIFY(waitUntil([&] { return pb.isShowing(); }, 3000));
        QCOMPARE(pb.holders(), 2);

        *(olderEndsFirst ? goA : goB) = true;
        runTask(olderEndsFirst ? std::move(a) : std::move(b), 5000);
        QCOMPARE(pb.holders(), 1);
        QVERIFY(waitUntil([&] { return pb.isShowing(); }, 3000));
        QCOMPARE(pb.lbmsj()->text(), QStringLiteral("Trabajando..."));

        *(olderEndsFirst ? goB : goA) = true;
        runTask(olderEndsFirst ? std::move(b) : std::move(a), 5000);
        // Only when the last holder goes does the count reach 0 and the overlay hide.
        QCOMPARE(pb.holders(), 0);
        QVERIFY(waitUntil([&] { return !pb.isShowing(); }, 3000));
    }

    void closeOfStartLeavesAHeldOverlay()
    {
        QWidget page;
        page.resize(400, 600);
        page.show();
        clsprogressbar pb;
        {
            // A guard holds the bar with its own text before a direct Start() call shows a
            // different text.
            BusyGuard held(&pb, &page, QStringLiteral("Descargando..."));
            QVERIFY(held.holding());
            pb.Start(&page, QStringLiteral("Otro"));
            QVERIFY(waitUntil([&] { return pb.isShowing() && pb.lbmsj()->text() == QStringLiteral("Otro"); }, 3000));
            // Two close() calls, one more than the Start() calls, still do not take the overlay
            // away from the guard; it comes back with the guard's text.
            pb.close();
            pb.close();
            // The flow that still holds it keeps it, with its own text.
            QVERIFY(waitUntil([&] { return pb.isShowing() && pb.lbmsj() &&
                                           pb.lbmsj()->text() == QStringLiteral("Descargando..."); }, 3000));
        }
        // Leaving the scope above dropped the guard, which was the last holder.
        QCOMPARE(pb.holders(), 0);
        QVERIFY(waitUntil([&] { return !pb.isShowing(); }, 3000));
    }

    void guardOfAGoneOverlay()
    {
        QWidget page;
        BusyGuard g;
        {
            clsprogressbar pb;
            // Move-assigned from a temporary guard that was built without a text argument.
            g = BusyGuard(&pb, &page);
            QVERIFY(g.holding());
        }
        // Once the bar is destroyed, the guard stops holding and release() on it does nothing.
        QVERIFY(!g.holding());
        g.release();
    }

    // -------------------------------------------------------- long texts

    void readableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A text of exactly the maximum length is the limit that must pass unchanged.
        const QString max(MsgBox::kMaxShownChars, QLatin1Char('a'));
        // U+2026 is the horizontal ellipsis, added wherever the text is cut.
        const QString ell(QChar(0x2026));
        QTest::newRow("short") << QStringLiteral("Usuario o clave incorrectos.") << QStringLiteral("Usuario o clave incorrectos.");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("exactly the most") << max << max;
        // One character over the limit: the text is cut to kMaxShownChars and gets the ellipsis,
        // so the shown size is kMaxShownChars + 1.
        QTest::newRow("one more") << max + QLatin1Char('b') << max + ell;
        QTest::newRow("many more") << max + QString(50000, QLatin1Char('c')) << max + ell;
        QString lines;
        for (int i = 0; i < 100; ++i)
            lines += QStringLiteral("línea %1\n").arg(i);
        QString firstLines;
        // Expected result for the 100 lines: the first kMaxShownLines lines, without the final
        // newline, followed by the ellipsis.
        for (int i = 0; i < MsgBox::kMaxShownLines; ++i)
            firstLines += QStringLiteral("línea %1\n").arg(i);
        firstLines.chop(1);
        QTest::newRow("many lines") << lines << firstLines + ell;
        // A character outside the basic plane across the cut is not split.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        // The emoji takes two UTF-16 units, at positions kMaxShownChars - 1 and kMaxShownChars, so
        // a plain cut would keep only its first half. The expected text drops the whole pair and
        // is one unit shorter than the limit.
        const QString pair = QString(MsgBox::kMaxShownChars - 1, QLatin1Char('a')) + emoji + QStringLiteral("zz");
        QTest::newRow("surrogate pair at the cut") << pair << QString(MsgBox::kMaxShownChars - 1, QLatin1Char('a')) + ell;
    }

    void readableText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(MsgBox::readableText(text), shown);
    }

    void hugeTextShowsAtOnceAndGoesWholeToTheLog()
    {
        LogCapture log;
        QWidget window;
        window.resize(400, 600);
        window.show();
        // About 20 million characters, far over kMaxShownChars. Showing it exercises the cut,
        // while the full text must still reach the log and the history.
        const QString huge = QStringLiteral("Ocurrió un error\n") + QString(20 * 1024 * 1024, QLatin1Char('x'));
        QElapsedTimer timer;
        timer.start();
        // Returns a task that resolves when a button is clicked, so the test keeps driving the
        // event loop while the box is open.
        auto task = MsgBox::show(QStringLiteral("¡Alerta!"), huge, QStringLiteral("Ok"), QString(), QString(), &window);
        // Allows up to 90 s for the box to appear, but the timer check below demands that
        // everything took under 60 s.
        QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty() && MsgBox::openBoxes().first()->isVisible(); },
                          90000));
        // The window still answers: a zero timer fires.
        bool turned = false;
        // A zero-delay timer fires only when the event loop turns, so its firing shows that the
        // box did not block the thread.
        QTimer::singleShot(0, &window, [&] { turned = true; });
        QVERIFY(waitUntil([&] { return turned; }, 5000));
        // Generous for a loaded machine: laying out the whole text took minutes.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));

        QMessageBox *box = MsgBox::openBoxes().first();
        QCOMPARE(box->text(), MsgBox::readableText(huge));
        // At most the cap plus the one ellipsis character.
        QVERIFY(box->text().size() <= MsgBox::kMaxShownChars + 1);
        QVERIFY(box->text().startsWith(QStringLiteral("Ocurrió un error\nxxx")));
        QVERIFY(box->text().endsWith(QChar(0x2026)));
        // The history keeps the uncut text even though the box shows the shortened one.
        QCOMPARE(MsgBox::history().last().fullText.size(), huge.size());
        bool whole = false;
        // A log line may carry a prefix, so a match needs a line at least as long as the text that
        // ends with the whole text.
        for (const QString &line : log.lines())
            if (line.size() >= huge.size() && line.endsWith(huge))
                whole = true;
        QVERIFY(whole);

        // Clicking the first button, labelled Ok, resolves the task, which must report
        // answer::Positive.
        box->buttons().first()->click();
        QCOMPARE(runTask(std::move(task), 5000), answer::Positive);
    }
};

QTEST_MAIN(TstGuards)
#include "tst_guards.moc"
