// The folder of a run's working files: where it is, that it is owner-only,
// that closing it removes everything in it, and that opening one removes
// what ended runs left while a live run's folder stays.
#include "answers.h"

#include "platform/workfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::modeOf;
using vorn::test::writeBytes;

class TstWorkFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void ownerOnlyAndRemovedAtClose_data();
    void ownerOnlyAndRemovedAtClose();
    void endedRunsRemovedLiveKept();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString runtimeDir() const { return m_root->filePath(QStringLiteral("run")); }
    QString cacheDir() const { return m_root->filePath(QStringLiteral("cache")); }
    static QStringList entries(const QString &dir)
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

void TstWorkFolder::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstWorkFolder::init()
{
    workfolder::close();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkdir(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir()));
}

void TstWorkFolder::cleanup()
{
    workfolder::close();
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");
    m_root.reset();
}

void TstWorkFolder::ownerOnlyAndRemovedAtClose_data()
{
    QTest::addColumn<bool>("runtime");
    QTest::newRow("runtime folder") << true;
    QTest::newRow("no runtime folder: cache folder") << false;
}

void TstWorkFolder::ownerOnlyAndRemovedAtClose()
{
    QFETCH(bool, runtime);
    if (!runtime)
        qunsetenv("XDG_RUNTIME_DIR");
    const QString base = (runtime ? runtimeDir() : cacheDir()) + QStringLiteral("/vorn");
    QCOMPARE(workfolder::baseDir(), base);

    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    QCOMPARE(QFileInfo(run).absolutePath(), base);
    QCOMPARE(workfolder::path(), run);
    QCOMPARE(workfolder::open(), run);
    QCOMPARE(modeOf(base), 0700);
    QCOMPARE(modeOf(run), 0700);

    std::unique_ptr<QTemporaryDir> pages = workfolder::makeTemporaryDir(QStringLiteral("grid"));
    QVERIFY(pages);
    QCOMPARE(QFileInfo(pages->path()).absolutePath(), run);
    QVERIFY(QFileInfo(pages->path()).fileName().startsWith(QLatin1String("grid-")));
    QCOMPARE(modeOf(pages->path()), 0700);
    writeBytes(pages->filePath(QStringLiteral("clientes.html")), "<html>Cliente 1</html>");
    writeBytes(QDir(run).filePath(QStringLiteral("page-1.html")), "<html>Cliente 2</html>");

    workfolder::close();
    QCOMPARE(entries(base), QStringList());
    // A folder asked for afterwards is a new one, removed again at close.
    const QString next = workfolder::path();
    QVERIFY(!next.isEmpty());
    QVERIFY(next != run);
    workfolder::close();
    QCOMPARE(entries(base), QStringList());
}

void TstWorkFolder::endedRunsRemovedLiveKept()
{
    const QString base = workfolder::baseDir();
    QVERIFY(QDir().mkpath(base));
    // A run that was killed: its folder and its lock file, which nobody
    // holds any more.
    QVERIFY(QDir(base).mkdir(QStringLiteral("run-killed")));
    writeBytes(base + QStringLiteral("/run-killed/clientes.html"), "<html>Cliente</html>");
    writeBytes(base + QStringLiteral("/run-killed.lock"), "");
    // A run stopped while it removed its own: a folder without a lock.
    QVERIFY(QDir(base).mkpath(QStringLiteral("run-halfgone/web-1")));
    writeBytes(base + QStringLiteral("/run-halfgone/web-1/page-1.html"), "<html>Cliente</html>");
    // A run that lives on: its lock is held.
    QVERIFY(QDir(base).mkdir(QStringLiteral("run-live")));
    writeBytes(base + QStringLiteral("/run-live/page-1.html"), "<html>Cliente</html>");
    writeBytes(base + QStringLiteral("/run-live.lock"), "");
    const int liveLock = ::open(QFile::encodeName(base + QStringLiteral("/run-live.lock")).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(liveLock >= 0);
    QCOMPARE(::flock(liveLock, LOCK_EX | LOCK_NB), 0);

    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    const QString own = QFileInfo(run).fileName();
    QStringList expected{QStringLiteral("run-live"), QStringLiteral("run-live.lock"), own, own + QStringLiteral(".lock")};
    expected.sort();
    QStringList found = entries(base);
    found.sort();
    QCOMPARE(found, expected);
    QVERIFY(QFileInfo::exists(base + QStringLiteral("/run-live/page-1.html")));

    workfolder::close();
    found = entries(base);
    found.sort();
    QCOMPARE(found, (QStringList{QStringLiteral("run-live"), QStringLiteral("run-live.lock")}));
    ::close(liveLock);
}

QTEST_GUILESS_MAIN(TstWorkFolder)
#include "tst_workfolder.moc"
