#pragma once
// A runtime folder that cannot hold the run's working files, for the tests
// of what the views and pages do then: the run's folder is closed, and the
// next one is asked for under a runtime folder whose "vorn" is a file. The
// system's temporary folder is then a fresh folder of the test (the private
// folder of the run goes there) or a path under a file (no folder can be
// made at all). At the end the run's folder is closed again and both
// variables are put back.
#include "platform/workfolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vorn::test {

class UnusableRuntime
{
public:
    enum Temp { FreshTemp, TempUnderFile };

    explicit UnusableRuntime(Temp kind)
        : m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")), m_oldTemp(qgetenv("TMPDIR"))
    {
        workfolder::close();
        QDir().mkdir(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkdir(temp());
        for (const QString &path : {runtime() + QStringLiteral("/vorn"), m_dir.filePath(QStringLiteral("archivo"))}) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("no es carpeta");
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        qputenv("TMPDIR", QFile::encodeName(kind == FreshTemp ? temp() : m_dir.filePath(QStringLiteral("archivo/tmp"))));
    }

    ~UnusableRuntime()
    {
        workfolder::close();
        restore("XDG_RUNTIME_DIR", m_oldRuntime);
        restore("TMPDIR", m_oldTemp);
    }

    UnusableRuntime(const UnusableRuntime &) = delete;
    UnusableRuntime &operator=(const UnusableRuntime &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString runtime() const { return m_dir.filePath(QStringLiteral("runtime")); }
    // The fresh temporary folder (FreshTemp).
    QString temp() const { return m_dir.filePath(QStringLiteral("tmp")); }

private:
    static void restore(const char *name, const QByteArray &old)
    {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldRuntime;
    QByteArray m_oldTemp;
};

} // namespace vorn::test
