// The clients grid page built in the background when memory or threads run
// out: under a lowered address-space limit a big list either gives the same
// page as without the limit or ends in a failure with its reason, and the
// program goes on. (An executable of its own: the limit is the whole
// process's while it is in force.)
#include "pages/clients/clientsfast.h"
#include "tst_clientsfast_credits.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/resource.h>

using namespace vorn;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's address space in use now (bytes).
qint64 addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

QByteArray digestOf(const clientsgrid::GridPage &page)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &part : page.parts)
        hash.addData(part);
    return hash.result();
}

} // namespace

class TstClientsMemory : public QObject
{
    Q_OBJECT

    QString m_answer;
    QByteArray m_expected;
    qsizetype m_rows = 0;
    int m_failures = 0;

private Q_SLOTS:
    void initTestCase()
    {
        if (kAddressSanitizer)
            QSKIP("the address sanitizer reserves more address space than any limit leaves");
        // 200,000 credits as the demo server writes them, some read by the
        // general reader.
        const QStringList credits = awkwardCredits();
        QString list = QStringLiteral("[");
        for (int i = 0; i < 200000; ++i) {
            if (i > 0)
                list += QLatin1Char(',');
            list += i % 50 == 7 ? credits.at((i / 50) % credits.size()) : credits.first();
        }
        list += QLatin1Char(']');
        QJsonObject o;
        o.insert(QStringLiteral("listCred"), list);
        o.insert(QStringLiteral("cant"), 200000);
        o.insert(QStringLiteral("sumaSald"), 12345);
        m_answer = QString::fromLatin1(QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64());
        // Without a limit (and the pool's thread made).
        clientsgrid::GridBuild build = clientsgrid::buildGridPageInBackground(m_answer, 600);
        build.whole.waitForFinished();
        const clientsgrid::GridPageResult result = build.whole.result();
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        m_expected = digestOf(result.page);
        m_rows = result.page.rows;
        QCOMPARE(m_rows, qsizetype(200000));
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
    }

    void underLimit_data()
    {
        QTest::addColumn<int>("extraMb");
        for (const int mb : {30, 60, 100, 150, 200, 300, 400})
            QTest::addRow("+%d MB", mb) << mb;
    }
    void underLimit()
    {
        QFETCH(int, extraMb);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        const qint64 used = addressSpace();
        QVERIFY(used > 0);
        rlimit lowered = old;
        lowered.rlim_cur = rlim_t(used + qint64(extraMb) * 1024 * 1024);
        if (old.rlim_max != RLIM_INFINITY && lowered.rlim_cur > old.rlim_max)
            QSKIP("the hard limit is lower");
        clientsgrid::GridBuild build;
        {
            QCOMPARE(setrlimit(RLIMIT_AS, &lowered), 0);
            build = clientsgrid::buildGridPageInBackground(m_answer, 600);
            build.whole.waitForFinished();
            QCOMPARE(setrlimit(RLIMIT_AS, &old), 0);
        }
        QVERIFY(build.firstRows.isFinished());
        QCOMPARE(build.firstRows.resultCount(), 1);
        QCOMPARE(build.whole.resultCount(), 1);
        const clientsgrid::GridPageResult result = build.whole.result();
        if (result.failure.isEmpty()) {
            QCOMPARE(result.page.rows, m_rows);
            QVERIFY(digestOf(result.page) == m_expected);
        } else {
            ++m_failures;
            QCOMPARE(result.failure, QStringLiteral("no hay memoria suficiente para la lista de clientes"));
            QVERIFY(result.page.parts.isEmpty());
        }
    }

    // The limits above are low enough that some builds ran out.
    void someRanOut()
    {
        QVERIFY(m_failures > 0);
    }
};

QTEST_MAIN(TstClientsMemory)
#include "tst_clientsmemory.moc"
