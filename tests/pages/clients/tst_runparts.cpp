// The clients build's parts runner when memory runs out while it starts its
// threads: an allocation that fails on the starting thread, at each of its
// allocations in turn, never ends the program; a thread that cannot be made
// leaves its part to the starting thread, and every part runs once.
#include "pages/clients/clientsgrid.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

namespace {

// Allocations counted, and one made to fail, on the thread that asks for it
// only (the workers' own allocations are left alone).
thread_local int t_counting = 0; // allocations seen while counting
thread_local bool t_count = false;
thread_local int t_failIn = 0;   // the n-th allocation from now fails (0: none)
thread_local bool t_failed = false;

void *allocate(std::size_t size)
{
    if (t_count)
        ++t_counting;
    if (t_failIn > 0 && --t_failIn == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}

void *operator new[](std::size_t size)
{
    return allocate(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

using vorn::clientsgrid::runParts;

class TstRunParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failedAllocationWhileStartingThreads_data();
    void failedAllocationWhileStartingThreads();
};

void TstRunParts::failedAllocationWhileStartingThreads_data()
{
    QTest::addColumn<int>("parts");
    QTest::newRow("two parts") << 2;
    QTest::newRow("four parts") << 4;
    QTest::newRow("eight parts") << 8;
}

void TstRunParts::failedAllocationWhileStartingThreads()
{
    QFETCH(int, parts);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
    const std::function<void(qsizetype)> work = [&runs](qsizetype part) { runs[size_t(part)].fetch_add(1); };

    // The allocations the runner makes on this thread when nothing fails:
    // its own bookkeeping, then one state for each thread it starts.
    t_counting = 0;
    t_count = true;
    runParts(parts, work);
    t_count = false;
    const int allocations = t_counting;
    for (auto &r : runs)
        QCOMPARE(r.exchange(0), 1);
    QVERIFY2(allocations >= parts - 1, qPrintable(QString::number(allocations)));
    const int threadStates = parts - 1; // the last ones

    for (int n = 1; n <= allocations; ++n) {
        const QByteArray where = "allocation " + QByteArray::number(n) + " of " + QByteArray::number(allocations);
        t_failed = false;
        t_failIn = n;
        bool raised = false;
        try {
            runParts(parts, work);
        } catch (const std::bad_alloc &) {
            raised = true;
        }
        t_failIn = 0;
        QVERIFY2(t_failed, where.constData());
        int ranOnce = 0;
        for (auto &r : runs) {
            const int count = r.exchange(0);
            QVERIFY2(count <= 1, where.constData()); // never twice
            ranOnce += count;
        }
        if (n > allocations - threadStates) {
            // A thread's state: its part runs here instead, nothing is lost.
            QVERIFY2(!raised, where.constData());
            QCOMPARE(ranOnce, parts);
        } else {
            // The runner's own bookkeeping: out of memory before any part
            // ran, told to the caller.
            QVERIFY2(raised, where.constData());
            QCOMPARE(ranOnce, 0);
        }
    }
}

QTEST_GUILESS_MAIN(TstRunParts)
#include "tst_runparts.moc"
