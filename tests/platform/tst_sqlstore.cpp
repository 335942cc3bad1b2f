// The SQLite layer on real files in a temporary documents folder: several
// statements as one transaction (kept whole on commit, gone on any other way
// out), the busy time-out of every connection, and the work off the UI
// thread that the application's quit waits for.

#include "app/appdelegate.h"
#include "platform/files.h"
#include "platform/sqlstore.h"
#include "sqlgate.h"
#include "testenv.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTest>

#include <stdexcept>
#include <thread>

using namespace vorn;

class TstSqlStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void committedTransactionKeepsEveryStatement();
    void transactionLeftWithoutCommitRollsBack_data();
    void transactionLeftWithoutCommitRollsBack();
    void otherConnectionSeesRowsOnlyAfterCommit();
    void secondTransactionOnSameStoreIsRefused();
    void transactionOnClosedStoreIsInactive();
    void everyConnectionHasBusyTimeout();
    void writerWaitsForLockHeldByAnotherConnection();
    void stepsOffThreadAreOneUnit_data();
    void stepsOffThreadAreOneUnit();
    void forEachReadsRowsByPosition();
    void quitWaitsForBackgroundSave();

private:
    std::unique_ptr<test::TempDocuments> m_docs;
    QString m_path;

    QStringList names(SqlStore &store)
    {
        QStringList out;
        for (const QVariantMap &r : store.rows(QStringLiteral("select nom from t order by nom")))
            out << r.value(QStringLiteral("nom")).toString();
        return out;
    }
};

void TstSqlStore::init()
{
    m_docs = std::make_unique<test::TempDocuments>();
    m_path = files::docPath(QStringLiteral("prueba.dll"));
    SqlStore s;
    QVERIFY(s.open(m_path));
    QVERIFY(s.exec(QStringLiteral("create table t(nom TEXT NOT NULL, n INTEGER)")));
    QVERIFY(s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("viejo"), 1}));
}

void TstSqlStore::cleanup()
{
    m_docs.reset();
}

void TstSqlStore::committedTransactionKeepsEveryStatement()
{
    SqlStore s;
    QVERIFY(s.open(m_path));
    {
        SqlStore::Transaction tx(s);
        QVERIFY(tx.active());
        QVERIFY(s.exec(QStringLiteral("delete from t")));
        QVERIFY(s.execEach(QStringLiteral("insert into t(nom, n) values(?, ?)"),
                           {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}}));
        QVERIFY(tx.commit());
        QVERIFY(!tx.active());
    }
    QCOMPARE(names(s), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// How a unit of several statements is left without its commit.
void TstSqlStore::transactionLeftWithoutCommitRollsBack_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("scope ends") << QStringLiteral("scope");
    QTest::newRow("exception") << QStringLiteral("throw");
    QTest::newRow("failing insert in the middle") << QStringLiteral("fail");
    QTest::newRow("explicit rollback") << QStringLiteral("rollback");
}

void TstSqlStore::transactionLeftWithoutCommitRollsBack()
{
    QFETCH(QString, way);
    SqlStore s;
    QVERIFY(s.open(m_path));
    try {
        SqlStore::Transaction tx(s);
        QVERIFY(tx.active());
        QVERIFY(s.exec(QStringLiteral("delete from t")));
        QVERIFY(s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("nuevo"), 2}));
        if (way == QLatin1String("throw"))
            throw std::runtime_error("stop");
        if (way == QLatin1String("fail")) {
            // NOT NULL refuses the second row: the unit must not be committed.
            const bool ok = s.execEach(QStringLiteral("insert into t(nom, n) values(?, ?)"),
                                       {{QStringLiteral("x"), 3}, {QVariant(), 4}, {QStringLiteral("y"), 5}});
            QVERIFY(!ok);
            QVERIFY(!s.lastError().isEmpty());
        }
        if (way == QLatin1String("rollback")) {
            tx.rollback();
            QVERIFY(!tx.active());
            QVERIFY(!tx.commit());
        }
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(names(s), QStringList{QStringLiteral("viejo")});
    // The store is usable again afterwards.
    QVERIFY(s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("z"), 9}));
    QCOMPARE(names(s).size(), 2);
}

void TstSqlStore::otherConnectionSeesRowsOnlyAfterCommit()
{
    SqlStore writer;
    SqlStore reader;
    QVERIFY(writer.open(m_path));
    QVERIFY(reader.open(m_path));
    SqlStore::Transaction tx(writer);
    QVERIFY(writer.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("nuevo"), 2}));
    QCOMPARE(names(reader), QStringList{QStringLiteral("viejo")});
    QVERIFY(tx.commit());
    QCOMPARE(names(reader), (QStringList{QStringLiteral("nuevo"), QStringLiteral("viejo")}));
}

void TstSqlStore::secondTransactionOnSameStoreIsRefused()
{
    SqlStore s;
    QVERIFY(s.open(m_path));
    SqlStore::Transaction outer(s);
    QVERIFY(outer.active());
    {
        SqlStore::Transaction inner(s);
        QVERIFY(!inner.active());
        QVERIFY(!inner.commit());
    }
    // The inner object's end did not roll back the outer unit.
    QVERIFY(s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("dentro"), 2}));
    QVERIFY(outer.commit());
    QCOMPARE(names(s), (QStringList{QStringLiteral("dentro"), QStringLiteral("viejo")}));
}

void TstSqlStore::transactionOnClosedStoreIsInactive()
{
    SqlStore s;
    SqlStore::Transaction tx(s);
    QVERIFY(!tx.active());
    QVERIFY(!tx.commit());
    QCOMPARE(s.lastError(), QStringLiteral("store not open"));
}

void TstSqlStore::everyConnectionHasBusyTimeout()
{
    SqlStore a;
    SqlStore b;
    QVERIFY(a.open(m_path));
    QVERIFY(b.open(files::docPath(QStringLiteral("otro.dll"))));
    QCOMPARE(a.scalar(QStringLiteral("PRAGMA busy_timeout")).value_or(QVariant()).toInt(), SqlStore::busyTimeoutMs);
    QCOMPARE(b.scalar(QStringLiteral("PRAGMA busy_timeout")).value_or(QVariant()).toInt(), SqlStore::busyTimeoutMs);
}

// Another connection (here on another thread) holds the write lock for a
// moment: a write through the store waits for it instead of failing with
// "database is locked".
void TstSqlStore::writerWaitsForLockHeldByAnotherConnection()
{
    SqlStore s;
    QVERIFY(s.open(m_path));
    QSemaphore locked;
    QSemaphore release;
    bool holderOk = false;
    const QString path = m_path;
    std::thread holder([&]() {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery q(db);
                holderOk = q.exec(QStringLiteral("BEGIN EXCLUSIVE")) &&
                           q.exec(QStringLiteral("insert into t(nom, n) values('del otro', 7)"));
                locked.release();
                // Keeps the lock until the main thread has started its write.
                release.tryAcquire(1, 3000);
                QThread::msleep(300);
                q.exec(QStringLiteral("COMMIT"));
                db.close();
            } else {
                locked.release();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    });
    locked.acquire();
    QVERIFY(holderOk);
    release.release();
    const bool written = s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("mío"), 8});
    holder.join();
    QVERIFY2(written, qPrintable(s.lastError()));
    QCOMPARE(names(s), (QStringList{QStringLiteral("del otro"), QStringLiteral("mío"), QStringLiteral("viejo")}));
}

void TstSqlStore::stepsOffThreadAreOneUnit_data()
{
    QTest::addColumn<QVariantList>("second");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("every step runs") << QVariantList{QStringLiteral("b"), 2} << false << true
                                     << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // The second insert breaks the NOT NULL rule: the delete and the first
    // insert go too.
    QTest::newRow("a failing step") << QVariantList{QVariant(), 2} << false << false
                                    << QStringList{QStringLiteral("viejo")};
    QTest::newRow("cancelled") << QVariantList{QStringLiteral("b"), 2} << true << false
                               << QStringList{QStringLiteral("viejo")};
}

void TstSqlStore::stepsOffThreadAreOneUnit()
{
    QFETCH(QVariantList, second);
    QFETCH(bool, cancelled);
    QFETCH(bool, ok);
    QFETCH(QStringList, after);
    SqlStore s;
    QVERIFY(s.open(m_path));
    auto cancel = std::make_shared<std::atomic<bool>>(cancelled);
    QList<SqlStore::Step> steps;
    steps.append({QStringLiteral("delete from t"), {QVariantList()}});
    // No argument lists: the statement does not run.
    steps.append({QStringLiteral("insert into t(nom, n) values('nunca', 0)"), {}});
    steps.append({QStringLiteral("insert into t(nom, n) values(?, ?)"), {{QStringLiteral("a"), 1}, second}});
    QCOMPARE(test::runTask(s.stepsAsync(steps, cancel)), ok);
    QCOMPARE(names(s), after);
    if (!ok)
        QVERIFY(!s.lastError().isEmpty());
}

void TstSqlStore::forEachReadsRowsByPosition()
{
    SqlStore s;
    QVERIFY(s.open(m_path));
    QVERIFY(s.exec(QStringLiteral("insert into t(nom, n) values(?, ?)"), {QStringLiteral("nuevo"), 2.5}));
    QStringList seen;
    QVERIFY(s.forEach(QStringLiteral("select n, nom from t where n > ? order by n"), {0}, [&](const QSqlQuery &q) {
        seen.append(q.value(1).toString() + QLatin1Char('=') + q.value(0).toString());
    }));
    QCOMPARE(seen, (QStringList{QStringLiteral("viejo=1"), QStringLiteral("nuevo=2.5")}));
    QVERIFY(!s.forEach(QStringLiteral("select nada from t"), {}, [&](const QSqlQuery &) { seen.clear(); }));
    QCOMPARE(seen.size(), 2);
    QVERIFY(!s.lastError().isEmpty());
}

namespace {

// Opens the SQL gate when the log says the text.
QString g_gateLine;
QtMessageHandler g_nextHandler = nullptr;

void openGateOnLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!g_gateLine.isEmpty() && message.contains(g_gateLine))
        test::sqlgate::open();
    if (g_nextHandler)
        g_nextHandler(type, context, message);
}

} // namespace

void TstSqlStore::quitWaitsForBackgroundSave()
{
    SqlStore s;
    QVERIFY(s.open(m_path));
    test::sqlgate::install();
    const auto cleanup = qScopeGuard([] {
        g_gateLine.clear();
        test::sqlgate::open();
        SqlStore::waitForBackgroundWork(QDeadlineTimer(test::kMinWaitMs));
    });
    QList<QVariantList> rows;
    for (int i = 0; i < 3; ++i)
        rows.append({QStringLiteral("n%1").arg(i), i});
    // Every row passes the gate: the save holds in its transaction until the
    // gate opens.
    QCoro::Task<bool> saving = s.batchAsync(QStringLiteral("insert into t(nom, n) values(?, held(?))"), rows);
    QVERIFY(test::waitUntil([] { return test::sqlgate::waiting() == 1; }));

    // The application quits while its rows are being saved: the quit ends
    // after the save has committed and closed its connection, however long
    // the save takes. The gate opens only once the quit says it waits.
    g_gateLine = QStringLiteral("the quit waits for the work still running");
    g_nextHandler = qInstallMessageHandler(openGateOnLine);
    const bool ended = finishApplication(nullptr);
    qInstallMessageHandler(g_nextHandler);
    QVERIFY(ended);
    QCOMPARE(s.scalar(QStringLiteral("select count(*) from t")).value_or(QVariant()).toInt(), 4);
    QVERIFY(test::runTask(std::move(saving)));
}

QTEST_GUILESS_MAIN(TstSqlStore)
#include "tst_sqlstore.moc"
