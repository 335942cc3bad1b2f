// The web view of the pages: HTML texts with the assets folder as base
// address, long pages through an owner-only file, the URL hook (the page's own
// load passes, every other navigation is asked about and true cancels it),
// scripts, and what a page may not do.
#include "testenv.h"

#include "platform/webview.h"
#include "platform/workfolder.h"
#include "answers.h"
#include "runfolders.h"
#include "standin.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace vorn;
using vorn::test::modeOf;

namespace {

// A page with a marker element at its end and the given filler in between,
// so that a page that did not load completely is seen.
QString pageWithFiller(const QString &title, const QString &filler)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body>"
                          "<p id=\"first\">primero</p><div>%2</div><p id=\"last\">último</p></body></html>")
        .arg(title, filler);
}

// About n bytes of filler inside a comment: it counts for the size of the
// page (and, being all markup characters, three times for its inline form)
// but costs the engine next to nothing to show.
QString filler(qsizetype bytes)
{
    const QString chunk = QStringLiteral("<fila \"dato\" & otro>\n");
    QString out = QStringLiteral("<!--");
    out.reserve(bytes + chunk.size() + 8);
    while (out.size() < bytes)
        out += chunk.left(std::min<qsizetype>(chunk.size(), bytes - out.size()));
    out += QStringLiteral("-->");
    return out;
}

} // namespace

class TestWebView : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;

    // A view shown at a fixed size, with a hook that records every address it
    // is asked about and answers `cancel`.
    struct Fixture {
        std::unique_ptr<WebView> view;
        QStringList asked;
        bool cancel = true;
    };

    std::unique_ptr<Fixture> makeView()
    {
        auto f = std::make_unique<Fixture>();
        f->view = std::make_unique<WebView>();
        f->view->resize(800, 600);
        f->view->show();
        Fixture *raw = f.get();
        f->view->setOverrideUrl([raw](const QString &url) {
            raw->asked.append(url);
            return raw->cancel;
        });
        return f;
    }

    static bool loadHtml(WebView &view, const QString &html, QString *finishedUrl = nullptr)
    {
        QSignalSpy finished(&view, &WebView::pageFinished);
        view.loadHtml(html);
        // The bound only stops a hang: a loaded machine may take long.
        if (!finished.wait(600000))
            return false;
        if (finishedUrl)
            *finishedUrl = finished.first().first().toString();
        return true;
    }

    static QVariant js(WebView &view, const QString &code)
    {
        return vorn::test::runTask(view.runJavaScript(code), 60000);
    }

    // Entries of the view's private folder.
    static QStringList filesIn(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }


    // A page written by the caller to a file of a private folder.
    QString writeOwnFile(const QString &name, const QString &html)
    {
        const QString dir = m_tmp.filePath(QStringLiteral("own-") + name);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString path = dir + QStringLiteral("/page.html");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return QString();
        file.write(html.toUtf8());
        return path;
    }

    // A page whose body scrolls (as the grid pages' does), with a marker.
    static QString scrollingPage(const QString &title, int rows)
    {
        QString body;
        for (int i = 0; i < rows; ++i)
            body += QStringLiteral("<p style=\"height:40px;margin:0\">fila %1</p>").arg(i);
        return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
                              "html{overflow:hidden} body{margin:0;height:500px;overflow:auto}</style></head>"
                              "<body>%2<p id=\"last\">último</p></body></html>")
            .arg(title, body);
    }

private Q_SLOTS:
    // The caller's file moves into the view's folder and is shown.
    void ownFileShown()
    {
        auto f = makeView();
        const QString html = pageWithFiller(QStringLiteral("propia"), filler(3 * 1024 * 1024));
        const QString path = writeOwnFile(QStringLiteral("shown"), html);
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        QVERIFY(f->view->loadHtmlFile(path));
        QVERIFY(finished.wait(600000));
        QVERIFY(!QFileInfo::exists(path));
        const QString moved = f->view->pageFilePath();
        QCOMPARE(QFileInfo(moved).absolutePath(), f->view->pageFileDir());
        QCOMPARE(modeOf(moved), 0600);
        QCOMPARE(finished.first().first().toString(), QUrl::fromLocalFile(moved).toString());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("propia"));
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last') !== null")).toBool(), true);
        QCOMPARE(f->asked, QStringList());
        // A file that is not there changes nothing.
        QVERIFY(!f->view->loadHtmlFile(path));
        QCOMPARE(f->view->pageFilePath(), moved);
    }

    // A long page whose file cannot be written (the runtime folder cannot
    // hold the run's folder, nor can the temporary folder a private one) is
    // not loaded: the load says so, the page shown and the page in front of
    // it stay as they were, and no failed page is reported. With a place
    // for the file again, the same load goes through.
    void unwritablePageChangesNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << 0;
        QTest::newRow("UTF-8") << 1;
        QTest::newRow("UTF-8 in parts") << 2;
    }
    void unwritablePageChangesNothing()
    {
        QFETCH(int, kind);
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("primera"), 200)));
        QCOMPARE(js(*f->view, QStringLiteral("window.marca = 'a'; document.body.scrollTop = 1234; "
                                             "document.body.scrollTop")).toInt(), 1234);
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        f->view->showInFront({scrollingPage(QStringLiteral("frente"), 30).toUtf8()});
        QVERIFY(finished.wait(600000));
        QCOMPARE(js(*f->view, QStringLiteral("window.frente = 'b'; document.title")).toString(), QStringLiteral("frente"));

        const QString html = pageWithFiller(QStringLiteral("larga"), filler(3 * 1024 * 1024));
        auto load = [&] {
            const QByteArray utf8 = html.toUtf8();
            if (kind == 0)
                return f->view->loadHtml(html);
            if (kind == 1)
                return f->view->loadHtmlUtf8(utf8);
            return f->view->loadHtmlUtf8(QList<QByteArray>{utf8.left(1000), utf8.mid(1000)});
        };
        finished.clear();
        QSignalSpy failed(f->view.get(), &WebView::pageFailed);
        {
            vorn::test::UnusableRuntime unusable(vorn::test::UnusableRuntime::TempUnderFile);
            QVERIFY(unusable.isValid());
            QVERIFY(!load());
            QVERIFY(!f->view->pageFileError().isEmpty());
            // Whatever the load had posted is delivered by now.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(failed.size(), 0);
            QCOMPARE(finished.size(), 0);
            QVERIFY(f->view->hasBehind());
            QVERIFY(f->view->pageFilePath().isEmpty());
            QCOMPARE(js(*f->view, QStringLiteral("document.title + ' ' + window.frente")).toString(),
                     QStringLiteral("frente b"));
        }
        QVERIFY(f->view->dropFront());
        QCOMPARE(js(*f->view, QStringLiteral("document.title + ' ' + window.marca + ' ' + document.body.scrollTop"))
                     .toString(),
                 QStringLiteral("primera a 1234"));
        QVERIFY(load());
        QVERIFY(f->view->pageFileError().isEmpty());
        QVERIFY(finished.wait(600000));
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("larga"));
        QCOMPARE(failed.size(), 0);
    }

    // A page loaded behind the shown one takes its place once loaded,
    // scrolled as the shown page's body was; a navigation the shown page
    // starts meanwhile goes to the hook and does not stop it. While it loads
    // it is hidden (nothing of it is painted) and laid out at the view's
    // size.
    void pageLoadedBehind()
    {
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("primera"), 200)));
        QCOMPARE(js(*f->view, QStringLiteral("document.body.scrollTop = 1234; document.body.scrollTop")).toInt(), 1234);
        const QString size = js(*f->view, QStringLiteral("window.innerWidth + 'x' + window.innerHeight")).toString();
        QCOMPARE(size, QStringLiteral("800x600"));
        // What the page behind sees as it is read, at its end.
        const QString seen = QStringLiteral("<script>window.seen = document.visibilityState + ' ' + "
                                            "window.innerWidth + 'x' + window.innerHeight;</script>");
        const QString path = writeOwnFile(QStringLiteral("behind"),
                                          scrollingPage(QStringLiteral("segunda"), 60000).replace(
                                              QStringLiteral("</body>"), seen + QStringLiteral("</body>")));
        QVERIFY(QFileInfo(path).size() >= WebView::kInlineLimit);
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        QVERIFY(f->view->loadHtmlFileBehind(path));
        // A tap on the shown page while the other one loads.
        QCOMPARE(js(*f->view, QStringLiteral("window.location.href = window.location + 'INI_B64eA=='; 1")).toInt(), 1);
        QVERIFY(finished.wait(600000));
        QCOMPARE(finished.size(), 1);
        const QString moved = f->view->pageFilePath();
        QCOMPARE(finished.first().first().toString(), QUrl::fromLocalFile(moved).toString());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("segunda"));
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last') !== null")).toBool(), true);
        QCOMPARE(js(*f->view, QStringLiteral("document.body.scrollTop")).toInt(), 1234);
        QCOMPARE(js(*f->view, QStringLiteral("window.seen")).toString(), QStringLiteral("hidden ") + size);
        QTRY_COMPARE_WITH_TIMEOUT(js(*f->view, QStringLiteral("document.visibilityState")).toString(),
                                  QStringLiteral("visible"), 600000);
        QCOMPARE(f->asked.size(), 1);
        QVERIFY(f->asked.first().endsWith(QStringLiteral("INI_B64eA==")));
    }

    // Any other load drops a page waiting or loading behind, and its file.
    void otherLoadDropsPageBehind()
    {
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("primera"), 10)));
        const QString path = writeOwnFile(QStringLiteral("dropped"), scrollingPage(QStringLiteral("segunda"), 40000));
        QVERIFY(f->view->loadHtmlFileBehind(path));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(filesIn(f->view->pageFileDir()).size(), 1);
        QString finishedUrl;
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("tercera"), 10), &finishedUrl));
        QCOMPARE(finishedUrl, WebView::assetsBaseUrl().toString());
        QCOMPARE(filesIn(f->view->pageFileDir()), QStringList());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("tercera"));
    }

    // A page shown in front of the shown one, which stays behind it as it
    // was (its document, its scroll) until the front page is dropped, which
    // shows it again, or kept, which lets it go; a second page in front
    // replaces the first and the same page stays behind. Any other load lets
    // the page behind go. The page in front answers taps through the hook.
    void pageInFront()
    {
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("primera"), 200)));
        QCOMPARE(js(*f->view, QStringLiteral("window.marca = 'a'; document.body.scrollTop = 1234; "
                                             "document.body.scrollTop")).toInt(), 1234);
        auto showInFront = [&](const QString &title) {
            QSignalSpy finished(f->view.get(), &WebView::pageFinished);
            f->view->showInFront({scrollingPage(title, 30).toUtf8()});
            return finished.wait(600000) && js(*f->view, QStringLiteral("document.title")).toString() == title;
        };
        auto shownAgain = [&] {
            return js(*f->view, QStringLiteral("document.title + ' ' + window.marca + ' ' + document.body.scrollTop"))
                .toString();
        };
        // The page made ahead is the one shown in front (beside it, one is
        // made for a long page behind).
        f->view->prepareFront();
        QTRY_VERIFY_WITH_TIMEOUT(f->view->frontPrepared(), 600000);
        QCOMPARE(f->view->findChildren<QWebEngineView *>().size(), 3);
        // Nothing made ahead covers the page shown.
        auto onTop = [&] {
            QWidget *top = f->view->childAt(f->view->width() / 2, f->view->height() / 2);
            return top && (top == f->view->engineView() || f->view->engineView()->isAncestorOf(top));
        };
        QVERIFY(onTop());
        QCOMPARE(filesIn(f->view->pageFileDir()), QStringList());
        QVERIFY(showInFront(QStringLiteral("segunda")));
        QVERIFY(onTop());
        QVERIFY(!f->view->frontPrepared());
        QCOMPARE(f->view->findChildren<QWebEngineView *>().size(), 3);
        QVERIFY(f->view->hasBehind());
        QCOMPARE(js(*f->view, QStringLiteral("document.visibilityState")).toString(), QStringLiteral("visible"));
        QCOMPARE(js(*f->view, QStringLiteral("window.location.href = window.location + 'INI_B64eA=='; 1")).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f->asked.size(), 1, 600000);
        QVERIFY(f->asked.first().endsWith(QStringLiteral("INI_B64eA==")));
        QVERIFY(f->view->dropFront());
        QVERIFY(!f->view->hasBehind());
        QVERIFY(onTop());
        QCOMPARE(shownAgain(), QStringLiteral("primera a 1234"));
        QVERIFY(!f->view->dropFront());
        QCOMPARE(shownAgain(), QStringLiteral("primera a 1234"));

        // A second page in front: the first page stays behind.
        QVERIFY(showInFront(QStringLiteral("segunda")));
        QVERIFY(showInFront(QStringLiteral("tercera")));
        QVERIFY(f->view->dropFront());
        QCOMPARE(shownAgain(), QStringLiteral("primera a 1234"));

        // Kept: the page behind is gone for good.
        QVERIFY(showInFront(QStringLiteral("segunda")));
        f->view->keepFront();
        QVERIFY(!f->view->hasBehind());
        QVERIFY(!f->view->dropFront());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("segunda"));

        // Another load lets the page behind go.
        QVERIFY(showInFront(QStringLiteral("tercera")));
        QVERIFY(loadHtml(*f->view, scrollingPage(QStringLiteral("cuarta"), 10)));
        QVERIFY(!f->view->hasBehind());
        QVERIFY(!f->view->dropFront());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("cuarta"));
        // Made ahead and not taken: let go. Shown in front while the page
        // made ahead is still on its way: shown all the same.
        f->view->prepareFront();
        f->view->releaseFront();
        QVERIFY(!f->view->frontPrepared());
        f->view->prepareFront();
        QVERIFY(showInFront(QStringLiteral("quinta")));
        f->view->keepFront();
        f->view->releaseFront();
        QTRY_COMPARE_WITH_TIMEOUT(f->view->findChildren<QWebEngineView *>().size(), 1, 600000);
        QCOMPARE(filesIn(f->view->pageFileDir()), QStringList());
    }

    // A long page (its file) behind a page in front keeps its file until it
    // is let go; a long page loaded behind the page in front takes its
    // place (in the engine page made ahead for it) and lets the first one
    // go.
    void pageFileBehindFront()
    {
        auto f = makeView();
        const QString path = writeOwnFile(QStringLiteral("front"), scrollingPage(QStringLiteral("larga"), 40000));
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        QVERIFY(f->view->loadHtmlFile(path));
        QVERIFY(finished.wait(600000));
        const QString longFile = f->view->pageFilePath();
        QVERIFY(QFileInfo::exists(longFile));
        f->view->prepareFront();
        QTRY_VERIFY_WITH_TIMEOUT(f->view->frontPrepared(), 600000);
        finished.clear();
        f->view->showInFront({scrollingPage(QStringLiteral("corta"), 30).toUtf8()});
        QVERIFY(finished.wait(600000));
        QCOMPARE(f->view->pageFilePath(), QString());
        QVERIFY(QFileInfo::exists(longFile));
        QVERIFY(f->view->dropFront());
        QCOMPARE(f->view->pageFilePath(), longFile);
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("larga"));

        finished.clear();
        f->view->showInFront({scrollingPage(QStringLiteral("corta"), 30).toUtf8()});
        QVERIFY(finished.wait(600000));
        const QString next = writeOwnFile(QStringLiteral("front-next"), scrollingPage(QStringLiteral("otra"), 40000));
        finished.clear();
        QVERIFY(f->view->loadHtmlFileBehind(next));
        QVERIFY(!f->view->hasBehind());
        QVERIFY(!QFileInfo::exists(longFile));
        QVERIFY(finished.wait(600000));
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("otra"));
        QCOMPARE(filesIn(f->view->pageFileDir()), QStringList{QFileInfo(f->view->pageFilePath()).fileName()});
        QTRY_COMPARE_WITH_TIMEOUT(f->view->findChildren<QWebEngineView *>().size(), 1, 600000);
    }

    // A page whose load ends while it waits behind the page in front is
    // known loaded once it is shown again: a long page then loads behind it.
    void loadEndedBehindFront()
    {
        auto f = makeView();
        QWebEnginePage *first = f->view->engineView()->page();
        QSignalSpy firstLoaded(first, &QWebEnginePage::loadFinished);
        f->view->loadHtml(scrollingPage(QStringLiteral("larga"), 40000));
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        f->view->showInFront({scrollingPage(QStringLiteral("corta"), 30).toUtf8()});
        QVERIFY(finished.wait(600000));
        QVERIFY(firstLoaded.size() == 1 || firstLoaded.wait(600000));
        QVERIFY(f->view->dropFront());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("larga"));
        finished.clear();
        const QString path = writeOwnFile(QStringLiteral("after-front"), scrollingPage(QStringLiteral("otra"), 40000));
        QVERIFY(f->view->loadHtmlFileBehind(path));
        QVERIFY(finished.wait(600000));
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("otra"));
    }

    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        QVERIFY(m_tmp.isValid());
        // The system's temporary folder points at a folder of the test, to
        // see what is left behind there.
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_tmp.path().toUtf8());
        QCOMPARE(QDir::tempPath(), QDir(m_tmp.path()).canonicalPath());
    }

    void cleanupTestCase()
    {
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }

    void accessibleName()
    {
        WebView view;
        QVERIFY(!view.accessibleName().isEmpty());
        QVERIFY(!view.engineView()->accessibleName().isEmpty());
    }

    // A short page goes inline (setHtml) with the assets folder as its
    // address; its own load is not handed to the hook, even a hook that
    // cancels everything.
    void smallPageInline()
    {
        auto f = makeView();
        QString finishedUrl;
        const QString html = pageWithFiller(QStringLiteral("pequeña"), filler(100 * 1024));
        QVERIFY(WebView::fitsInline(html.toUtf8()));
        QVERIFY(loadHtml(*f->view, html, &finishedUrl));
        QCOMPARE(finishedUrl, QStringLiteral("qrc:/assets/"));
        QCOMPARE(f->view->pageUrl(), WebView::assetsBaseUrl());
        QVERIFY(f->view->pageFilePath().isEmpty());
        QVERIFY(f->view->pageFileDir().isEmpty());
        QCOMPARE(f->asked, QStringList());
        QCOMPARE(js(*f->view, QStringLiteral("window.location.href")).toString(), QStringLiteral("qrc:/assets/"));
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last').textContent")).toString(),
                 QStringLiteral("último"));
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("pequeña"));
    }

    // The inline limit is the engine's: the text percent-encoded into a data:
    // address of at most 2 MB.
    void inlineLimit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("inlined");
        const qsizetype prefix = qsizetype(strlen("data:text/html;charset=UTF-8,"));
        const qsizetype limit = WebView::kInlineLimit;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("plain at the limit") << QByteArray(limit - prefix, 'a') << true;
        QTest::newRow("plain one over") << QByteArray(limit - prefix + 1, 'a') << false;
        QTest::newRow("2 MB") << QByteArray(limit, 'a') << false;
        // Characters that the address carries as %XX take three.
        QTest::newRow("markup at the limit") << QByteArray((limit - prefix) / 3, '<') << true;
        QTest::newRow("markup one over") << QByteArray((limit - prefix) / 3 + 1, '<') << false;
        QTest::newRow("unreserved kept") << QByteArray(limit - prefix, '~') << true;
        QTest::newRow("non-ASCII bytes") << QByteArray((limit - prefix) / 3 + 1, '\xc3') << false;
    }
    void inlineLimit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, inlined);
        QCOMPARE(WebView::fitsInline(bytes), inlined);
    }

    // Pages right at the engine's limit: the last one that fits is shown
    // inline and whole, one character more goes through the file.
    void pagesAtTheLimit_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("inlined");
        QTest::newRow("at the limit") << 0 << true;
        QTest::newRow("one character over") << 1 << false;
    }
    void pagesAtTheLimit()
    {
        QFETCH(int, extra);
        QFETCH(bool, inlined);
        // RFC 3986 unreserved characters stay as they are in the data:
        // address, every other byte becomes %XX.
        auto encoded = [](const QByteArray &bytes) {
            qsizetype n = qsizetype(strlen("data:text/html;charset=UTF-8,"));
            for (const char c : bytes)
                n += (QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 128) || c == '-' || c == '.' || c == '_'
                        || c == '~'
                    ? 1
                    : 3;
            return n;
        };
        const QByteArray head = "<!DOCTYPE html><title>l\xc3\xadmite</title><!--";
        const QByteArray tail = "--><p id=\"last\">fin</p>";
        const qsizetype room = WebView::kInlineLimit - encoded(head + tail);
        QVERIFY(room > 0);
        const QByteArray html = head + QByteArray(room + extra, 'a') + tail;
        QCOMPARE(encoded(html), WebView::kInlineLimit + extra);

        auto f = makeView();
        QVERIFY(loadHtml(*f->view, QString::fromUtf8(html)));
        QCOMPARE(f->view->pageFilePath().isEmpty(), inlined);
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("límite"));
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last').textContent")).toString(),
                 QStringLiteral("fin"));
    }

    // A page under 2 MB whose encoded form passes the engine's limit is shown
    // whole from its file (inline, the engine would show a blank page).
    void markupHeavyPageBelow2MB()
    {
        auto f = makeView();
        const QString html = pageWithFiller(QStringLiteral("densa"), filler(1200 * 1024));
        QVERIFY(html.toUtf8().size() < WebView::kInlineLimit);
        QVERIFY(!WebView::fitsInline(html.toUtf8()));
        QVERIFY(loadHtml(*f->view, html));
        QVERIFY(!f->view->pageFilePath().isEmpty());
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last').textContent")).toString(),
                 QStringLiteral("último"));
        QCOMPARE(f->asked, QStringList());
    }

    // A long page is written to an owner-only file in a private folder among
    // the run's working files and shown from there; the file goes when the next page comes, the folder
    // when the view goes.
    void bigPageThroughPrivateFile()
    {
        auto f = makeView();
        const QString html = pageWithFiller(QStringLiteral("grande"), filler(3 * 1024 * 1024));
        QVERIFY(html.toUtf8().size() >= WebView::kInlineLimit);
        QString finishedUrl;
        QVERIFY(loadHtml(*f->view, html, &finishedUrl));

        const QString path = f->view->pageFilePath();
        const QString dir = f->view->pageFileDir();
        QVERIFY(!path.isEmpty());
        QCOMPARE(QFileInfo(path).absolutePath(), dir);
        QCOMPARE(QFileInfo(dir).absolutePath(), workfolder::path());
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(dir), 0700);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), html.toUtf8());
        file.close();
        QCOMPARE(finishedUrl, QUrl::fromLocalFile(path).toString());
        QCOMPARE(f->view->pageUrl(), QUrl::fromLocalFile(path));

        // Shown whole, and its own load not handed to the cancelling hook.
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last').textContent")).toString(),
                 QStringLiteral("último"));
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("grande"));
        QCOMPARE(f->asked, QStringList());

        // Another long page: a new file, the old one gone.
        const QString html2 = pageWithFiller(QStringLiteral("grande2"), filler(2 * 1024 * 1024 + 10));
        QVERIFY(loadHtml(*f->view, html2));
        const QString path2 = f->view->pageFilePath();
        QVERIFY(!path2.isEmpty());
        QVERIFY(path2 != path);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(filesIn(dir), QStringList{QFileInfo(path2).fileName()});
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("grande2"));

        // A short page: inline, and no file left.
        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("corta"), QStringLiteral("x"))));
        QVERIFY(f->view->pageFilePath().isEmpty());
        QVERIFY(!QFileInfo::exists(path2));
        QCOMPARE(filesIn(dir), QStringList());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("corta"));

        // Long again, then the view goes: file and folder removed.
        QVERIFY(loadHtml(*f->view, html));
        const QString path3 = f->view->pageFilePath();
        QVERIFY(QFileInfo::exists(path3));
        f->view.reset();
        QVERIFY(!QFileInfo::exists(path3));
        QVERIFY(!QFileInfo::exists(dir));
    }

    // A long page of characters outside the BMP (two UTF-16 units each) is
    // written byte for byte, also where a pair straddles a write.
    void bigPageOutsideBmp()
    {
        QString head = QStringLiteral("<!DOCTYPE html><title>emoji</title><!--");
        if (head.size() % 2 == 0)
            head += QLatin1Char(' ');
        QString body;
        const QString pair = QString::fromUtf8("\xf0\x9f\x98\x80");
        QCOMPARE(pair.size(), 2);
        body.reserve(2 * 1100 * 1024);
        for (int i = 0; i < 1100 * 1024; ++i)
            body += pair;
        const QString html = head + body + QStringLiteral("--><p id=\"last\">fin</p>");
        QVERIFY(html.size() >= WebView::kInlineLimit);

        auto f = makeView();
        QVERIFY(loadHtml(*f->view, html));
        QFile file(f->view->pageFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), html.toUtf8());
        QCOMPARE(js(*f->view, QStringLiteral("document.getElementById('last').textContent")).toString(),
                 QStringLiteral("fin"));
    }

    // Loading an address after a long page removes the page's file.
    void loadUrlDropsPageFile()
    {
        standin::Server server;
        server.on("/pagina", [](const standin::Request &) {
            standin::Reply r; r.body = "<html><head><title>remota</title></head><body>ok</body></html>"; return r;
        });
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("grande"), filler(2 * 1024 * 1024))));
        const QString path = f->view->pageFilePath();
        QVERIFY(QFileInfo::exists(path));

        const QString url = QString::fromStdString(server.baseUrl()) + QStringLiteral("/pagina");
        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        f->view->loadUrl(url);
        QVERIFY(finished.wait(600000));
        QCOMPARE(finished.first().first().toString(), url);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(f->view->pageFilePath().isEmpty());
        // The address itself is the page's own load: not handed to the hook.
        QCOMPARE(f->asked, QStringList());
        QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("remota"));
        QCOMPARE(server.requests("/pagina").size(), size_t(1));

        // A remote page cannot read local files.
        const QString local = m_tmp.filePath(QStringLiteral("local.txt"));
        {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("local");
        }
        const QString read = js(*f->view, QStringLiteral("(function(){ try { var x = new XMLHttpRequest();"
                                                         " x.open('GET', '%1', false); x.send(); return 'leído:' + "
                                                         "x.responseText; } catch (e) { return 'bloqueado'; } })()")
                                              .arg(QUrl::fromLocalFile(local).toString()))
                                 .toString();
        QCOMPARE(read, QStringLiteral("bloqueado"));
    }

    // Every navigation the page starts goes to the hook with its absolute
    // address; true cancels it (the page stays), false lets it through.
    void navigationAskedAbout_data()
    {
        QTest::addColumn<bool>("bigPage");
        QTest::addColumn<QString>("target");   // as the page's script writes it
        QTest::addColumn<QString>("absolute"); // relative to the page's address; %P = page address
        QTest::addColumn<bool>("cancel");

        for (const bool big : {false, true}) {
            const QByteArray k = big ? "file page, " : "inline page, ";
            QTest::newRow(k + "tap cancelled") << big << QStringLiteral("window.location + 'INI_B64eyJhIjoxfQ=='")
                                               << QStringLiteral("%PINI_B64eyJhIjoxfQ==") << true;
            QTest::newRow(k + "relative cancelled") << big << QStringLiteral("'otra.html'")
                                                    << QStringLiteral("otra.html") << true;
            QTest::newRow(k + "tap let through") << big << QStringLiteral("window.location + 'INI_B64eyJhIjoxfQ=='")
                                                 << QStringLiteral("%PINI_B64eyJhIjoxfQ==") << false;
        }
        QTest::newRow("remote address cancelled")
            << false << QStringLiteral("'https://example.invalid/x?a=1'")
            << QStringLiteral("https://example.invalid/x?a=1") << true;
    }
    void navigationAskedAbout()
    {
        QFETCH(bool, bigPage);
        QFETCH(QString, target);
        QFETCH(QString, absolute);
        QFETCH(bool, cancel);

        auto f = makeView();
        f->cancel = cancel;
        const QString html = pageWithFiller(QStringLiteral("origen"), bigPage ? filler(2200 * 1024) : QString());
        QVERIFY(loadHtml(*f->view, html));
        QCOMPARE(f->view->pageFilePath().isEmpty(), !bigPage);
        QCOMPARE(f->asked, QStringList());
        js(*f->view, QStringLiteral("window.marca = 42;"));

        const QUrl pageUrl = f->view->pageUrl();
        const QString expected = absolute.startsWith(QLatin1String("%P"))
            ? pageUrl.toString() + absolute.mid(2)
            : (absolute.contains(QLatin1String("://")) ? absolute : pageUrl.resolved(QUrl(absolute)).toString());

        QSignalSpy finished(f->view.get(), &WebView::pageFinished);
        QSignalSpy failed(f->view.get(), &WebView::pageFailed);
        js(*f->view, QStringLiteral("window.location.href = %1; 1").arg(target));
        QVERIFY(vorn::test::waitUntil([&] { return !f->asked.isEmpty(); }, 10000));
        QCOMPARE(f->asked, QStringList{expected});

        if (cancel) {
            // The page is still there with its script state.
            QTest::qWait(200);
            QCOMPARE(js(*f->view, QStringLiteral("window.marca")).toInt(), 42);
            QCOMPARE(js(*f->view, QStringLiteral("document.title")).toString(), QStringLiteral("origen"));
            QCOMPARE(f->view->engineView()->url(), pageUrl);
            // A cancelled navigation is no load of a page.
            QCOMPARE(finished.count(), 0);
            QCOMPARE(failed.count(), 0);
        } else {
            // The navigation went ahead (to an address that does not exist).
            QVERIFY(vorn::test::waitUntil([&] { return finished.count() + failed.count() > 0; }, 10000));
            QVERIFY(vorn::test::waitUntil(
                [&] { return js(*f->view, QStringLiteral("window.marca === undefined")).toBool(); }, 10000));
        }
        QCOMPARE(f->asked.size(), 1);
    }

    // Without a hook every navigation goes ahead.
    void noHookLetsThrough()
    {
        WebView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(loadHtml(view, pageWithFiller(QStringLiteral("uno"), QString())));
        js(view, QStringLiteral("window.marca = 1; window.location.href = 'otra.html'; 1"));
        QVERIFY(vorn::test::waitUntil(
            [&] { return js(view, QStringLiteral("window.marca === undefined")).toBool(); }, 10000));
        QCOMPARE(view.engineView()->url().toString(), QStringLiteral("qrc:/assets/otra.html"));
    }

    // The hook set later replaces the earlier one.
    void hookReplaced()
    {
        auto f = makeView();
        QStringList second;
        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("uno"), QString())));
        f->view->setOverrideUrl([&second](const QString &url) {
            second.append(url);
            return true;
        });
        js(*f->view, QStringLiteral("window.location.href = 'b.html'; 1"));
        QVERIFY(vorn::test::waitUntil([&] { return !second.isEmpty(); }, 10000));
        QCOMPARE(second, QStringList{QStringLiteral("qrc:/assets/b.html")});
        QCOMPARE(f->asked, QStringList());
    }

    void runJavaScriptResults()
    {
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("js"), QString())));
        QCOMPARE(js(*f->view, QStringLiteral("6 * 7")).toInt(), 42);
        QCOMPARE(js(*f->view, QStringLiteral("'a' + 'ñ'")).toString(), QStringLiteral("añ"));
        const QVariantList list = js(*f->view, QStringLiteral("[1, 'dos']")).toList();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).toString(), QStringLiteral("dos"));
        QVERIFY(!js(*f->view, QStringLiteral("undefined")).isValid());
    }

    // A page's alert, confirmation and prompt open no dialog (a modal one
    // would hold the UI): the script goes on with "no" for an answer.
    void scriptDialogsDoNotBlock()
    {
        vorn::test::LogCapture log;
        auto f = makeView();
        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("dialogos"), QString())));
        QCOMPARE(js(*f->view, QStringLiteral("alert('aviso 1'); [confirm('¿seguro?'), prompt('nombre', 'x')]"))
                     .toList(),
                 (QVariantList{false, QVariant()}));
        QVERIFY(log.contains(QStringLiteral("aviso 1")));
        QCOMPARE(QApplication::topLevelWidgets().size(), 1);
    }

    // A script still running when the view goes completes with no value
    // instead of leaving its caller waiting.
    void runJavaScriptViewGone()
    {
        auto view = std::make_unique<WebView>();
        view->show();
        QVERIFY(loadHtml(*view, pageWithFiller(QStringLiteral("js"), QString())));
        QCoro::Task<QVariant> task = view->runJavaScript(QStringLiteral("1 + 1"));
        view.reset();
        const QVariant result = vorn::test::runTask(std::move(task), 5000);
        QVERIFY(!result.isValid());
    }

    // A page cannot open windows, has no channel into the application, and
    // local content reaches neither other files nor remote addresses.
    void pageConfinement()
    {
        auto f = makeView();
        const QWebEngineSettings *s = f->view->engineView()->page()->settings();
        QVERIFY(!s->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
        QVERIFY(!s->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        QVERIFY(!s->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        // Nothing of what pages store outlives the process.
        QVERIFY(f->view->engineView()->page()->profile()->isOffTheRecord());

        QVERIFY(loadHtml(*f->view, pageWithFiller(QStringLiteral("aislada"), filler(2200 * 1024))));
        QVERIFY(!f->view->pageFilePath().isEmpty());
        QCOMPARE(js(*f->view, QStringLiteral("window.open('otra.html') === null")).toBool(), true);
        QCOMPARE(js(*f->view, QStringLiteral("typeof qt === 'undefined' && typeof QWebChannel === 'undefined'"))
                     .toBool(),
                 true);

        // A file next to the page's own file cannot be read from the page.
        const QString secret = QFileInfo(f->view->pageFilePath()).absolutePath() + QStringLiteral("/secreto.txt");
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("clave");
        }
        const QString read = js(*f->view, QStringLiteral("(function(){ try { var x = new XMLHttpRequest();"
                                                         " x.open('GET', '%1', false); x.send(); return 'leído:' + "
                                                         "x.responseText; } catch (e) { return 'bloqueado'; } })()")
                                              .arg(QUrl::fromLocalFile(secret).toString()))
                                 .toString();
        QCOMPARE(read, QStringLiteral("bloqueado"));
        QFile::remove(secret);

        // A remote address is not reached from the page.
        standin::Server server;
        server.on("/dato", [](const standin::Request &) { standin::Reply r; r.body = "dato"; return r; });
        const QString remote = QString::fromStdString(server.baseUrl()) + QStringLiteral("/dato");
        const QString fetched = js(*f->view, QStringLiteral("(function(){ try { var x = new XMLHttpRequest();"
                                                            " x.open('GET', '%1', false); x.send(); return 'leído:' + "
                                                            "x.responseText; } catch (e) { return 'bloqueado'; } })()")
                                                 .arg(remote))
                                    .toString();
        QCOMPARE(fetched, QStringLiteral("bloqueado"));
        QTest::qWait(100);
        QCOMPARE(server.requests("/dato").size(), size_t(0));
    }
};

QTEST_MAIN(TestWebView)
#include "tst_webview.moc"
