// The local stores when the disk does not do what they ask: a documents
// folder that exists already with wider permissions, a server address that
// the store refuses, a session file that cannot be removed; and the one
// notification of a change of the logged-in user.

#include "core/local/clsaccesos.h"
#include "core/local/clsservidor.h"
#include "core/local/shared.h"
#include "core/util/base64.h"
#include "platform/files.h"
#include "testenv.h"

#include "vorn_settings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <sys/stat.h>

using namespace vorn;

namespace {

// Returns only the permission bits of the path, with the file-type bits masked off by 0777, or -1
// when stat fails. For example, a folder made with 0755 reads back as 0755, which is 493 in
// decimal.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Runs statements on the store file through a connection of the test's own.
bool execOn(const QString &file, const QStringList &statements)
{
    const QString name = QStringLiteral("tst-stores-side");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &sql : statements) {
            // Once the open or any statement fails, the remaining statements are skipped and false
            // is returned.
            if (!ok)
                break;
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok)
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        }
        db.close();
    }
    // The connection is removed only after the block has destroyed db, because Qt warns when a
    // connection that is still referenced is removed.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A complete session record, written straight to the session file by the logout test so that
// getstate reads a logged-in user without any server.
Map sessionRecord()
{
    Map m;
    m.put(QStringLiteral("cod_vn"), QStringLiteral("VN-1"));
    m.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
    m.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
    m.put(QStringLiteral("nom_em"), QStringLiteral("Tienda Sol"));
    m.put(QStringLiteral("pass"), QStringLiteral("clave"));
    m.put(QStringLiteral("rango"), 1);
    return m;
}

} // namespace

class TstStores : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }

    // Three rows start wider than owner-only; the 0700 row checks that an already correct folder
    // stays as it is.
    void existingDocumentsFolderBecomesOwnerOnly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("made by a script (0755)") << 0755;
        QTest::newRow("open to everyone (0777)") << 0777;
        QTest::newRow("readable by the group (0750)") << 0750;
        QTest::newRow("owner-only already") << 0700;
    }

    void existingDocumentsFolderBecomesOwnerOnly()
    {
        QFETCH(int, mode);
        test::TempDocuments docs;
        const QString dir = docs.documents();
        QVERIFY(QDir().mkpath(dir));
        // chmod sets the mode explicitly because mkpath is subject to the umask, and the next
        // check confirms the starting mode took effect.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
        QCOMPARE(modeOf(dir), mode);

        // The first store the application opens there.
        clsservidor store;
        // Opening the store is what must tighten the existing folder to 0700 and create
        // server.properties as 0600. The mode is checked again after documentsDir() to show that
        // the lookup leaves it unchanged.
        store.initialize();
        QVERIFY(store.db.isOpen());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(files::documentsDir(), dir);
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(QDir(dir).filePath(QStringLiteral("server.properties"))), 0600);
    }

    void refusedServerAddressIsReported_data()
    {
        // storedBefore decides whether the refused seturl would have to update an existing row or
        // insert the first one, and a trigger guards each case.
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("first address (insert)") << false;
        QTest::newRow("later address (update)") << true;
    }

    void refusedServerAddressIsReported()
    {
        QFETCH(bool, storedBefore);
        test::TempDocuments docs;
        const QString before = QStringLiteral("http://antes.example.com");
        {
            // The setup store lives only in this block, so the triggers are added after it is gone
            // and the next store opens a file that already has them.
            clsservidor setup;
            setup.initialize();
            if (storedBefore)
                QVERIFY(setup.seturl(before));
        }
        const QString file = files::docPath(QStringLiteral("server.properties"));
        // The file itself refuses every change of its table.
        QVERIFY(execOn(file, {QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON serv BEGIN SELECT "
                                             "RAISE(ABORT, 'disco protegido'); END"),
                              QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON serv BEGIN SELECT "
                                             "RAISE(ABORT, 'disco protegido'); END")}));

        clsservidor store;
        store.initialize();
        QString error;
        // The abort message from the trigger has to reach the caller through error. geturl must
        // then still give the earlier address, or the default when none was stored.
        QCOMPARE(store.seturl(QStringLiteral("http://nuevo.example.com"), &error), false);
        QVERIFY2(error.contains(QStringLiteral("disco protegido")), qPrintable(error));
        QCOMPARE(store.geturl(), storedBefore ? before : QString::fromUtf8(settings::DefaultServerUrl));
    }

    void storeThatCannotOpenRefusesAddresses()
    {
        test::TempDocuments docs;
        // A folder where the store's file must go.
        QVERIFY(QDir().mkpath(files::docPath(QStringLiteral("server.properties"))));
        clsservidor store;
        store.initialize();
        QString error;
        QCOMPARE(store.seturl(QStringLiteral("http://nuevo.example.com"), &error), false);
        QVERIFY(!error.isEmpty());
        QCOMPARE(store.geturl(), QString::fromUtf8(settings::DefaultServerUrl));
    }

    void logoutThatCannotRemoveTheSessionFails()
    {
        test::TempDocuments docs;
        clsaccesos accesos;
        accesos.initialize();
        // The spy is attached after initialize, so only changes made by Close are counted.
        QSignalSpy changes(&accesos, &clsaccesos::sessionChanged);
        // A folder (with something in it) stands where the session file goes:
        // the removal fails for real.
        const QString path = accesos.sessionPath();
        QVERIFY(QDir().mkpath(path));
        QFile inside(QDir(path).filePath(QStringLiteral("x")));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();

        // Close reports false, the path survives and no change is signalled, so a failed removal
        // is not treated as a logout.
        QCOMPARE(test::runTask(accesos.Close()), false);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(changes.count(), 0);
    }

    void logoutRaisesOneSessionChange()
    {
        test::TempDocuments docs;
        clsaccesos accesos;
        accesos.initialize();
        // The session is written directly and confirmed through getstate before the spy starts, so
        // the first Close has a real session to end.
        QVERIFY(files::writeAtomic(accesos.sessionPath(), base64::createjson(sessionRecord(), true).toUtf8()));
        QVERIFY(accesos.getstate());
        QSignalSpy changes(&accesos, &clsaccesos::sessionChanged);

        // The first Close ends the session with exactly one notification. The second finds none,
        // returns true and leaves the count at 1.
        QCOMPARE(test::runTask(accesos.Close()), true);
        QCOMPARE(changes.count(), 1);
        QVERIFY(!accesos.getstate());

        // Without a session there is nothing to change: true, no notification.
        QCOMPARE(test::runTask(accesos.Close()), true);
        QCOMPARE(changes.count(), 1);
    }

    void refusedLoginRaisesNoSessionChange_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        // One row has an empty e-mail and the other a password made only of spaces; Acceder must
        // refuse both.
        QTest::newRow("no e-mail") << "" << "clave";
        QTest::newRow("no password") << "ana@example.com" << "   ";
    }

    void refusedLoginRaisesNoSessionChange()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        test::TempDocuments docs;
        clsaccesos accesos;
        accesos.initialize();
        QSignalSpy changes(&accesos, &clsaccesos::sessionChanged);
        const Map result = test::runTask(accesos.Acceder(correo, pass));
        // The refusal is reported through err, and no session change may be signalled.
        QVERIFY(values::toBool(result.get(QStringLiteral("err"))));
        QCOMPARE(changes.count(), 0);
    }
};

QTEST_MAIN(TstStores)
#include "tst_stores.moc"
