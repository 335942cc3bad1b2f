#pragma once
// The built application run as a process of its own, headless, in folders
// of the test's own: a documents folder (XDG_DATA_HOME) and a runtime
// folder for its run folders. What it writes on its console (the log) is
// kept, so that a test can wait for a line it prints.
#include "testenv.h"

#include "core/util/map.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vorn::test {

// The folders of one account: a documents folder and a runtime folder, and
// the environment that points the application at them. Made, the test's own
// documents folder (XDG_DATA_HOME) is that one too, so that the
// application's stores written from the test land where the process reads
// them.
class AccountFolders
{
public:
    AccountFolders();

    // The application's documents folder.
    QString documents() const { return m_docs.documents(); }
    // The folder of the application's run folders.
    QString runBase() const { return m_runtime + QStringLiteral("/vorn"); }
    QProcessEnvironment environment() const { return m_env; }

    // Stores the server address the application will use.
    void storeServer(const QString &address);
    // Writes a session file holding this record (the application starts on
    // the menu of that user).
    void writeSession(const Map &session);

private:
    TempDocuments m_docs;
    QTemporaryDir m_other;
    QString m_runtime;
    QProcessEnvironment m_env;
};

class AppProcess
{
public:
    AppProcess(const QString &program, const QProcessEnvironment &environment);
    ~AppProcess();
    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    bool start();
    // Waits until the application has printed a line holding the text;
    // false when it ended first or after the time-out.
    bool waitForLine(const QString &text, int timeoutMs = 60000);
    bool printed(const QString &text) const;
    QString output() const { return QString::fromUtf8(m_output); }
    // Sends the signal to the process.
    bool signal(int number);
    // Waits for the end of the process; false after the time-out.
    bool waitForEnd(int timeoutMs = 60000);
    QProcess &process() { return m_process; }

private:
    void readOutput();

    QString m_program;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace vorn::test
