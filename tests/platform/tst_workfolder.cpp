// The folder of a run's working files: where it is, that it is owner-only,
// that closing it removes everything in it, and that opening one removes
// what ended runs left while a live run's folder stays. Links planted among
// the run folders, or put in place of the run's folder, are removed as
// links and never followed; a base folder that is not the user's own real
// folder is not used, and a private folder under the temporary folder
// serves instead.
#include "answers.h"
#include "testenv.h"

#include "platform/workfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::LogCapture;
using vorn::test::modeOf;
using vorn::test::readBytes;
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
    void nothingMadeAfterTheQuit();
    void plantedLinksNotFollowed_data();
    void plantedLinksNotFollowed();
    void unusableBaseGivesPrivateFolder_data();
    void unusableBaseGivesPrivateFolder();
    void looseModeOfOwnBaseMadeOwnerOnly();
    void foreignBaseNotUsedNorTouched();
    void runFolderSwappedBeforeClose_data();
    void runFolderSwappedBeforeClose();
    void privateFoldersOfEndedRunsRemoved();
    void noFolderAnywhere();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_oldTmp;
    QString runtimeDir() const { return m_root->filePath(QStringLiteral("run")); }
    QString cacheDir() const { return m_root->filePath(QStringLiteral("cache")); }
    QString tempDir() const { return m_root->filePath(QStringLiteral("tmp")); }
    // Files of the user's that must outlive everything here.
    QString victimDir() const { return m_root->filePath(QStringLiteral("documentos")); }
    QString victimFile() const { return m_root->filePath(QStringLiteral("nota.txt")); }
    void makeVictims()
    {
        QVERIFY(QDir().mkpath(victimDir() + QStringLiteral("/sub")));
        writeBytes(victimDir() + QStringLiteral("/clientes.db"), "clientes");
        writeBytes(victimDir() + QStringLiteral("/sub/caja.db"), "caja");
        writeBytes(victimFile(), "nota");
    }
    void checkVictims()
    {
        QCOMPARE(readBytes(victimDir() + QStringLiteral("/clientes.db")), QByteArray("clientes"));
        QCOMPARE(readBytes(victimDir() + QStringLiteral("/sub/caja.db")), QByteArray("caja"));
        QCOMPARE(readBytes(victimFile()), QByteArray("nota"));
    }
    static QStringList entries(const QString &dir)
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Whether the path is a symbolic link (not followed).
    static bool isLink(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // The run's folder is in a private folder of the temporary folder.
    void checkPrivate(const QString &run)
    {
        QVERIFY(!run.isEmpty());
        const QString privateDir = QFileInfo(run).absolutePath();
        QCOMPARE(QFileInfo(privateDir).absolutePath(), tempDir());
        QVERIFY2(QFileInfo(privateDir).fileName().startsWith(QLatin1String("vorn-work-")), qPrintable(run));
        QCOMPARE(modeOf(privateDir), 0700);
        QCOMPARE(modeOf(run), 0700);
        QVERIFY(!isLink(privateDir));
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
    QVERIFY(QDir().mkdir(tempDir()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir()));
    // The system's temporary folder is one of the test's, to see what goes
    // there.
    m_oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
}

void TstWorkFolder::cleanup()
{
    workfolder::close();
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");
    if (m_oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_oldTmp);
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

// After the application's quit, work still running (a page still being
// built) asks for a folder in vain: nothing is made again until the next
// start opens one.
void TstWorkFolder::nothingMadeAfterTheQuit()
{
    const QString base = workfolder::baseDir();
    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    workfolder::finish();
    QCOMPARE(entries(base), QStringList());
    QCOMPARE(workfolder::path(), QString());
    QVERIFY(!workfolder::makeTemporaryDir(QStringLiteral("grid")));
    QCOMPARE(entries(base), QStringList());
    QCOMPARE(entries(tempDir()), QStringList());
    // The next start.
    const QString next = workfolder::open();
    QVERIFY(!next.isEmpty());
    QCOMPARE(workfolder::path(), next);
    QVERIFY(workfolder::makeTemporaryDir(QStringLiteral("grid")));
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

void TstWorkFolder::plantedLinksNotFollowed_data()
{
    QTest::addColumn<QString>("planted"); // what is put in the base folder
    QTest::newRow("run folder: a link to a folder") << QStringLiteral("run-link-folder");
    QTest::newRow("run folder: a link to a file") << QStringLiteral("run-link-file");
    QTest::newRow("lock file: a link to a file") << QStringLiteral("lock-link-file");
    QTest::newRow("in a run folder: a link to a folder") << QStringLiteral("inner-link-folder");
    QTest::newRow("in a run folder: a link to a file") << QStringLiteral("inner-link-file");
}

void TstWorkFolder::plantedLinksNotFollowed()
{
    QFETCH(QString, planted);
    makeVictims();
    const QString base = workfolder::baseDir();
    QVERIFY(QDir().mkpath(base));
    const QString run = base + QStringLiteral("/run-plantado");
    if (planted == QLatin1String("run-link-folder")) {
        QVERIFY(QFile::link(victimDir(), run));
    } else if (planted == QLatin1String("run-link-file")) {
        QVERIFY(QFile::link(victimFile(), run));
    } else if (planted == QLatin1String("lock-link-file")) {
        QVERIFY(QDir().mkdir(run));
        QVERIFY(QFile::link(victimFile(), run + QStringLiteral(".lock")));
    } else {
        QVERIFY(QDir().mkdir(run));
        writeBytes(run + QStringLiteral("/page-1.html"), "<html></html>");
        QVERIFY(QFile::link(planted == QLatin1String("inner-link-folder") ? victimDir() : victimFile(),
                            run + QStringLiteral("/enlace")));
    }

    const QString own = workfolder::open();
    QVERIFY(!own.isEmpty());
    QCOMPARE(QFileInfo(own).absolutePath(), base);
    checkVictims();
    // What was planted went, as itself.
    QStringList expected{QFileInfo(own).fileName(), QFileInfo(own).fileName() + QStringLiteral(".lock")};
    expected.sort();
    QStringList found = entries(base);
    found.sort();
    QCOMPARE(found, expected);
    workfolder::close();
    checkVictims();
}

void TstWorkFolder::unusableBaseGivesPrivateFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a folder") << QStringLiteral("link");
    QTest::newRow("a link to a file") << QStringLiteral("link-file");
}

void TstWorkFolder::unusableBaseGivesPrivateFolder()
{
    QFETCH(QString, kind);
    makeVictims();
    const QString base = workfolder::baseDir();
    if (kind == QLatin1String("file"))
        writeBytes(base, "no es carpeta");
    else
        QVERIFY(QFile::link(kind == QLatin1String("link") ? victimDir() : victimFile(), base));
    LogCapture log;
    const QString run = workfolder::open();
    checkPrivate(run);
    QCOMPARE(workfolder::path(), run);
    QVERIFY(log.contains(QStringLiteral("not used")));
    // Working files go there as they would go to the base.
    std::unique_ptr<QTemporaryDir> pages = workfolder::makeTemporaryDir(QStringLiteral("web"));
    QVERIFY(pages);
    QCOMPARE(QFileInfo(pages->path()).absolutePath(), run);
    writeBytes(pages->filePath(QStringLiteral("page-1.html")), "<html></html>");
    pages.reset();
    checkVictims();
    if (kind == QLatin1String("file"))
        QCOMPARE(readBytes(base), QByteArray("no es carpeta"));
    else
        QVERIFY(isLink(base));
    QCOMPARE(entries(victimDir()), (QStringList{QStringLiteral("clientes.db"), QStringLiteral("sub")}));
    // Closed: the private folder goes with the run's.
    workfolder::close();
    QCOMPARE(entries(tempDir()), QStringList());
    checkVictims();
}

void TstWorkFolder::looseModeOfOwnBaseMadeOwnerOnly()
{
    const QString base = workfolder::baseDir();
    QVERIFY(QDir().mkpath(base));
    QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    QCOMPARE(QFileInfo(run).absolutePath(), base);
    QCOMPARE(modeOf(base), 0700);
    QCOMPARE(entries(tempDir()), QStringList());
}

void TstWorkFolder::foreignBaseNotUsedNorTouched()
{
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const QString base = workfolder::baseDir();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/run-ajeno")));
    writeBytes(base + QStringLiteral("/run-ajeno/datos.txt"), "ajeno");
    const QByteArray native = QFile::encodeName(base);
    for (const QString &path : {base, base + QStringLiteral("/run-ajeno"), base + QStringLiteral("/run-ajeno/datos.txt")})
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(native.constData(), 0777) == 0);

    LogCapture log;
    const QString run = workfolder::open();
    checkPrivate(run);
    QVERIFY(log.contains(QStringLiteral("belongs to another user")));
    // Nothing of the other user's folder changed: its mode, its owner, its
    // entries.
    struct stat st {};
    QVERIFY(::stat(native.constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0777);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(entries(base), QStringList{QStringLiteral("run-ajeno")});
    QCOMPARE(readBytes(base + QStringLiteral("/run-ajeno/datos.txt")), QByteArray("ajeno"));
    workfolder::close();
    QCOMPARE(entries(base), QStringList{QStringLiteral("run-ajeno")});
    QCOMPARE(entries(tempDir()), QStringList());
}

void TstWorkFolder::runFolderSwappedBeforeClose_data()
{
    QTest::addColumn<bool>("link"); // else another folder
    QTest::newRow("a link to a folder") << true;
    QTest::newRow("another folder") << false;
}

void TstWorkFolder::runFolderSwappedBeforeClose()
{
    QFETCH(bool, link);
    makeVictims();
    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    writeBytes(run + QStringLiteral("/page-1.html"), "<html></html>");
    // The run's folder moves away and something else takes its name.
    const QString moved = m_root->filePath(QStringLiteral("movida"));
    QVERIFY(QDir().rename(run, moved));
    if (link) {
        QVERIFY(QFile::link(victimDir(), run));
    } else {
        QVERIFY(QDir().mkdir(run));
        writeBytes(run + QStringLiteral("/otro.txt"), "otro");
    }
    const QString base = QFileInfo(run).absolutePath();
    LogCapture log;
    workfolder::close();
    checkVictims();
    QVERIFY(log.contains(QStringLiteral("replaced")));
    if (link) {
        // The link itself went, and the run's lock.
        QCOMPARE(entries(base), QStringList());
    } else {
        QCOMPARE(readBytes(run + QStringLiteral("/otro.txt")), QByteArray("otro"));
        QCOMPARE(entries(base), QStringList{QFileInfo(run).fileName()});
    }
}

void TstWorkFolder::privateFoldersOfEndedRunsRemoved()
{
    // A run that used a private folder and was killed; one that lives on;
    // folders of that kind of name that are not a run's private folder.
    const QString ended = tempDir() + QStringLiteral("/vorn-work-aaaaaa");
    const QString live = tempDir() + QStringLiteral("/vorn-work-bbbbbb");
    const QString loose = tempDir() + QStringLiteral("/vorn-work-cccccc");
    const QString other = tempDir() + QStringLiteral("/vorn-dddddd");
    for (const QString &dir : {ended, live, loose, other}) {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/run-1")));
        writeBytes(dir + QStringLiteral("/run-1/page-1.html"), "<html></html>");
        writeBytes(dir + QStringLiteral("/run-1.lock"), "");
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(loose).constData(), 0755) == 0);
    const int liveLock = ::open(QFile::encodeName(live + QStringLiteral("/run-1.lock")).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(liveLock >= 0);
    QCOMPARE(::flock(liveLock, LOCK_EX | LOCK_NB), 0);

    const QString run = workfolder::open();
    QVERIFY(!run.isEmpty());
    QCOMPARE(QFileInfo(run).absolutePath(), workfolder::baseDir());
    QStringList found = entries(tempDir());
    found.sort();
    QCOMPARE(found, (QStringList{QStringLiteral("vorn-dddddd"), QStringLiteral("vorn-work-bbbbbb"),
                                 QStringLiteral("vorn-work-cccccc")}));
    for (const QString &dir : {live, loose, other})
        QCOMPARE(entries(dir), (QStringList{QStringLiteral("run-1"), QStringLiteral("run-1.lock")}));
    ::close(liveLock);
}

void TstWorkFolder::noFolderAnywhere()
{
    // The base is a file, and the temporary folder lies under a file.
    writeBytes(workfolder::baseDir(), "no es carpeta");
    const QString tempFile = m_root->filePath(QStringLiteral("archivo"));
    writeBytes(tempFile, "no es carpeta");
    qputenv("TMPDIR", QFile::encodeName(tempFile + QStringLiteral("/tmp")));
    QCOMPARE(workfolder::open(), QString());
    QVERIFY(!workfolder::makeTemporaryDir(QStringLiteral("web")));
    QCOMPARE(readBytes(workfolder::baseDir()), QByteArray("no es carpeta"));
    // Once a folder can be made again, it is.
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    checkPrivate(workfolder::open());
}

QTEST_GUILESS_MAIN(TstWorkFolder)
#include "tst_workfolder.moc"
