// One copy of the built application per documents folder: a second copy
// started on the folder of a running one says so and ends with its own exit
// code, without touching that folder or making working files; a copy that
// was killed outright does not block the next start. And, in this process,
// the box of a second copy: closing it ends the copy with that exit code.
#include "answers.h"
#include "appprocess.h"
#include "boxes.h"
#include "testenv.h"

#include "app/appdelegate.h"
#include "platform/doclock.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VORN_EXE
#error "VORN_EXE must name the built application (tests/CMakeLists.txt sets it)"
#endif

using namespace vorn;
using vorn::test::AccountFolders;
using vorn::test::AppProcess;
using vorn::test::waitUntil;

namespace {

const QString kLaunched = QStringLiteral("mainpage: Page_Appear");
const QString kRefused = QStringLiteral("vorn is already open on this documents folder");

QString times(const struct stat &st)
{
    return QStringLiteral("m%1.%2 c%3.%4 mode%5")
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec)
        .arg(st.st_mode, 0, 8);
}

// Every entry of the folder (the folder too), with its times of change,
// its mode, and for a file its size and the digest of its bytes.
QStringList snapshot(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{folder};
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : std::as_const(paths)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            out.append(path + QStringLiteral(" gone"));
            continue;
        }
        QString line = path + QLatin1Char(' ') + times(st);
        if (S_ISREG(st.st_mode)) {
            line += QStringLiteral(" size%1 ").arg(st.st_size);
            line += QString::fromLatin1(
                QCryptographicHash::hash(test::readBytes(path), QCryptographicHash::Sha256).toHex());
        }
        out.append(line);
    }
    out.sort();
    return out;
}

// Every thread of the process is stopped.
bool stopped(qint64 pid)
{
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return false;
    for (const QString &task : tasks) {
        const QByteArray stat = test::readBytes(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(task));
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size() || stat.at(close + 2) != 'T')
            return false;
    }
    return true;
}

QStringList runFolders(const QString &base)
{
    return QDir(base).entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

class TstOneCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondCopyOnOneDocumentsFolder();
    void closingTheBoxEndsTheCopy();
};

void TstOneCopy::secondCopyOnOneDocumentsFolder()
{
    AccountFolders account;
    AppProcess first(QStringLiteral(VORN_EXE), account.environment());
    QVERIFY(first.start());
    QVERIFY(first.waitForLine(kLaunched));
    QVERIFY(!first.printed(kRefused));
    QCOMPARE(runFolders(account.runBase()).size(), 1);

    // The first copy holds still while the second runs: whatever changes
    // in the folder meanwhile is the second copy's doing.
    QVERIFY(first.signal(SIGSTOP));
    QVERIFY(waitUntil([&] { return stopped(first.process().processId()); }, 60000));
    const QStringList documents = snapshot(account.documents());
    const QStringList runs = runFolders(account.runBase());
    QVERIFY(documents.size() > 1);
    {
        AppProcess second(QStringLiteral(VORN_EXE), account.environment());
        QVERIFY(second.start());
        QVERIFY(second.waitForLine(kRefused));
        // It tells the user in a box; closing the box, or a quit signal,
        // ends it.
        QVERIFY(second.waitForLine(QStringLiteral("message box open: Vorn")));
        QVERIFY(second.signal(SIGTERM));
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), kAlreadyOpenExitCode);
        QVERIFY(!second.printed(QStringLiteral("didFinishLaunchingWithOptions")));
    }
    QCOMPARE(snapshot(account.documents()), documents);
    QCOMPARE(runFolders(account.runBase()), runs);

    // Killed outright, the first copy leaves its lock behind it: the system
    // lets it go, and the next start runs.
    QVERIFY(first.signal(SIGKILL));
    QVERIFY(first.waitForEnd());
    AppProcess third(QStringLiteral(VORN_EXE), account.environment());
    QVERIFY(third.start());
    QVERIFY(third.waitForLine(kLaunched));
    QVERIFY(!third.printed(kRefused));
    QVERIFY(third.signal(SIGTERM));
    QVERIFY(third.waitForEnd());
    QCOMPARE(third.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.process().exitCode(), 0);
}

void TstOneCopy::closingTheBoxEndsTheCopy()
{
    AccountFolders account;
    // Another copy holds the folder: here a lock of the test's own, on a
    // file description of its own.
    QVERIFY(QDir().mkpath(account.documents()));
    const int holder =
        ::open(QFile::encodeName(doclock::lockPath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    QVERIFY(!prepareApplication());
    tellAlreadyOpen();
    QMessageBox *box =
        test::waitForBox(QStringLiteral("Vorn"), QStringLiteral("Vorn ya está abierto en esta cuenta."));
    QVERIFY(box);
    QCOMPARE(test::buttonTexts(box), QStringList{QStringLiteral("Ok")});
    // The user closes the box once the event loop runs; a box that does not
    // end it is stopped after a bound that only ends a hang.
    QTimer::singleShot(0, box, [box] { box->buttons().first()->click(); });
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hang.start(2 * test::kMinWaitMs);
    QCOMPARE(QCoreApplication::exec(), kAlreadyOpenExitCode);
    QVERIFY(finishApplication(nullptr));
    QVERIFY(!QFileInfo::exists(account.documents() + QStringLiteral("/server.properties")));
}

QTEST_MAIN(TstOneCopy)
#include "tst_onecopy.moc"
