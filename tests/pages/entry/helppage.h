// What tests of the help page outside its own test share: the application
// with the page made, and the catalogue cache "tutos.dll" written beside the
// page through a connection of the test's own.
#pragma once
#include "appharness.h"
#include "testenv.h"

#include "core/net/clsplataforma.h"
#include "pages/entry/mainpage.h"
#include "pages/entry/pghelp.h"
#include "platform/files.h"
#include "platform/pagemanager.h"
#include "platform/views.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace helptest {

class CacheFile
{
public:
    CacheFile() : m_name(QStringLiteral("helptest-cache-%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(vorn::files::docPath(QStringLiteral("tutos.dll")));
        db.open();
    }
    ~CacheFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &sql, const QVariantList &args = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (int i = 0; i < args.size(); ++i)
            q.bindValue(i, args.at(i));
        if (!q.exec()) {
            qWarning("cache: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }
    int count()
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(QStringLiteral("select count(*) from videos")) && q.next() ? q.value(0).toInt() : -1;
    }
    // One video of the category; its url is the given one or a watch address.
    bool insert(const QString &title, int tp, int orden, const QString &url = QString())
    {
        return exec(QStringLiteral("INSERT INTO videos VALUES (?,?,?,?,?,?,?,?,0)"),
                    {title, QStringLiteral("Info de ") + title, tp, orden,
                     url.isEmpty() ? QStringLiteral("https://www.youtube.com/watch?v=") + title : url, 1, orden * 10,
                     title.toLower()});
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};

// The application with the help page made (Initialize, Page_Created).
struct HelpApp {
    vorn::test::AppHarness app;
    vorn::pghelp *page = nullptr;

    bool prepare()
    {
        app.start();
        if (!app.main() || !vorn::test::runTask(app.main()->startHelp()))
            return false;
        page = app.main()->help;
        page->plataforma->tesmar1_server =
            QString::fromStdString(app.server().baseUrl()) + QStringLiteral("/tesmar1");
        return page && page->initialized;
    }
    bool show()
    {
        app.pm()->ShowPage(QStringLiteral("Help"));
        return vorn::test::waitUntil([&] { return app.topId() == QStringLiteral("help"); });
    }
    bool busy() { return app.main()->progressbar.isShowing(); }
    // The list holds n items, no overlay turns, and it stays so a moment.
    bool settle(int n, int ms = 20000)
    {
        if (!vorn::test::waitUntil([&] { return page->listvideos->count() == n && !busy(); }, ms))
            return false;
        vorn::test::AppHarness::spin(150);
        return page->listvideos->count() == n && !busy();
    }
};

} // namespace helptest
