#include "platform/webview.h"

#include "platform/async.h"
#include "platform/log.h"
#include "platform/workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMetaObject>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QStackedLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <coroutine>
#include <utility>

namespace vorn {

// The engine's page: its navigation requests go to the owning view.
class WebViewPage : public QWebEnginePage
{
public:
    WebViewPage(WebView *owner, QWebEngineProfile *profile) : QWebEnginePage(profile, owner), m_owner(owner) {}

    // Set while an inline HTML text is on its way in: the engine loads it as
    // a data: address, which belongs to that load and is not a navigation of
    // the page.
    bool inlinePending = false;
    // Set while the blank page that starts the engine's work ahead of time
    // loads (prepareFront); its load is nobody's. warmUrl: the address of
    // that page when it is not inline.
    bool warming = false;
    QUrl warmUrl;
    QString warmFile; // removed once that page is in

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (inlinePending && isMainFrame && url.scheme() == QLatin1String("data")) {
            inlinePending = false;
            return true;
        }
        if (warming && isMainFrame && !warmUrl.isEmpty() && url == warmUrl) {
            warmUrl = QUrl();
            return true;
        }
        return m_owner->navigationRequested(this, url);
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    // A page's script dialogs and file choosers would open modal dialogs
    // that block the UI: the view shows none (as the phone's web view does
    // without a handler). Alerts go to the log; confirmations and prompts
    // are answered no.
    void javaScriptAlert(const QUrl &, const QString &msg) override
    {
        log::line(QStringLiteral("web view: page alert not shown: %1").arg(msg.left(200)));
    }
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }

private:
    WebView *m_owner;
};

namespace {

// Size of the data: address the engine makes of an inline HTML text: the
// bytes percent-encoded (all but the unreserved characters take three).
qsizetype inlineEncodedSize(const QByteArray &utf8)
{
    static const char kPrefix[] = "data:text/html;charset=UTF-8,";
    qsizetype size = qsizetype(sizeof(kPrefix) - 1);
    for (const char c : utf8) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        size += unreserved ? 1 : 3;
    }
    return size;
}

// The parts of a page one after the other.
QByteArray joined(const QList<QByteArray> &parts)
{
    if (parts.size() == 1)
        return parts.first();
    QByteArray utf8;
    for (const QByteArray &part : parts)
        utf8.append(part);
    return utf8;
}

void applySettings(QWebEngineSettings *s)
{
    // Our long pages are files that refer to no other file; nothing local
    // reads other files or remote addresses.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
}

// Result of one script run, shared between the awaiting coroutine and the
// engine's callback.
struct ScriptRun {
    QVariant result;
    QMetaObject::Connection gone;
};

class ScriptAwaiter
{
public:
    ScriptAwaiter(QWebEnginePage *page, QString code) : m_page(page), m_code(std::move(code)) {}

    bool await_ready() const noexcept { return m_page.isNull() || async::endingWaits(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_run = std::make_shared<ScriptRun>();
        m_wait = async::detail::Suspension::suspend(h);
        std::weak_ptr<ScriptRun> weakRun = m_run;
        std::weak_ptr<async::detail::Suspension> weakWait = m_wait;
        // Resumed from the event loop, never inside the engine's callback.
        auto finish = [weakRun, weakWait](const QVariant &value) {
            auto run = weakRun.lock();
            auto wait = weakWait.lock();
            if (!run || !wait || !wait->open())
                return;
            run->result = value;
            QObject::disconnect(run->gone);
            wait->complete();
        };
        m_run->gone = QObject::connect(m_page.data(), &QObject::destroyed, async::detail::dispatcher(),
                                       [finish]() { finish(QVariant()); });
        m_wait->setRelease([weakRun]() {
            if (auto run = weakRun.lock())
                QObject::disconnect(run->gone);
        });
        m_page->runJavaScript(m_code, finish);
    }

    QVariant await_resume() const { return m_run ? m_run->result : QVariant(); }

private:
    QPointer<QWebEnginePage> m_page;
    QString m_code;
    std::shared_ptr<ScriptRun> m_run;
    std::shared_ptr<async::detail::Suspension> m_wait;
};

} // namespace

WebView::WebView(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Contenido web"));
    // The engine views lie on one another: the one shown on top, a page
    // loading behind it while it stays in view.
    m_stack = new QStackedLayout(this);
    m_stack->setStackingMode(QStackedLayout::StackAll);
    m_stack->setContentsMargins(0, 0, 0, 0);
    createEngine(&m_view, &m_page);
}

void WebView::createEngine(QWebEngineView **view, WebViewPage **page)
{
    auto *v = new QWebEngineView(this);
    v->setAccessibleName(QStringLiteral("Contenido web"));
    // The default profile keeps nothing on disk (no cache, no cookies).
    auto *p = new WebViewPage(this, QWebEngineProfile::defaultProfile());
    applySettings(p->settings());
    v->setPage(p);
    m_stack->addWidget(v);
    // A navigation the hook cancelled ends as a stopped load (as does a load
    // that a newer one replaced): neither is reported.
    connect(p, &QWebEnginePage::loadingChanged, this,
            [this, p](const QWebEngineLoadingInfo &info) { loadingChanged(p, info); });
    *view = v;
    *page = p;
}

void WebView::loadingChanged(WebViewPage *page, const QWebEngineLoadingInfo &info)
{
    if (page->warming) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
            page->warming = false;
            if (!page->warmFile.isEmpty())
                QFile::remove(page->warmFile);
            page->warmFile.clear();
        }
        return;
    }
    const bool succeeded = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
    if (page == m_page) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
            m_pageLoading = false;
            startStage();
        }
        if (succeeded)
            Q_EMIT pageFinished(info.url().toString());
        else if (failed)
            Q_EMIT pageFailed(info.url().toString());
    } else if (page == m_back.page) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            m_back.loading = false;
    } else if (page == m_stagePage) {
        if (succeeded) {
            showStage();
        } else if (failed) {
            dropStage();
            Q_EMIT pageFailed(info.url().toString());
        }
    }
}

bool WebView::loadHtmlFileBehind(const QString &path)
{
    const QString target = moveInPageFile(path);
    if (target.isEmpty())
        return false;
    keepFront();
    dropStage();
    m_stageFile = target;
    m_stageUrl = QUrl::fromLocalFile(target);
    // The engine reads the long page once the page shown has ended its
    // load: both at once would make the shown one wait.
    m_stageWaiting = true;
    if (!m_pageLoading)
        startStage();
    return true;
}

void WebView::startStage()
{
    if (!m_stageWaiting)
        return;
    m_stageWaiting = false;
    // The page made ahead, once its blank page is in (a load still on its
    // way would be taken for this one's).
    if (m_stageSpareView && !m_stageSparePage->warming) {
        m_stageView = m_stageSpareView;
        m_stagePage = m_stageSparePage;
        m_stageSpareView = nullptr;
        m_stageSparePage = nullptr;
    } else {
        discardSpare(&m_stageSpareView, &m_stageSparePage);
        createEngine(&m_stageView, &m_stagePage);
    }
    // Behind the page shown, and hidden while it loads: the engine paints
    // nothing of it meanwhile (a long page painted as it is read costs time
    // and memory beside the page shown). A hidden view follows no layout:
    // it takes the shown one's size here, so that the page is laid out as
    // it will be shown.
    m_stack->setCurrentWidget(m_view);
    m_stageView->hide();
    m_stageView->setGeometry(m_view->geometry());
    if (m_stageView->layout())
        m_stageView->layout()->activate();
    m_stagePage->setUrl(m_stageUrl);
}

void WebView::showStage()
{
    // The body's scroll offsets of the page shown go over to the new page
    // (the grid pages scroll their body), then the new page comes on top.
    QPointer<WebView> self(this);
    QPointer<WebViewPage> stage = m_stagePage;
    // Shown (still behind) while the offsets go over, so that it has
    // painted by the time it comes on top.
    m_stageView->show();
    m_stack->setCurrentWidget(m_view);
    m_page->runJavaScript(
        QStringLiteral("document.body ? [document.body.scrollLeft, document.body.scrollTop] : [0, 0]"),
        [self, stage](const QVariant &offsets) {
            if (!self || !stage || stage != self->m_stagePage)
                return;
            const QVariantList xy = offsets.toList();
            const QString code = QStringLiteral("if (document.body) { document.body.scrollLeft = %1; "
                                                "document.body.scrollTop = %2; } 1")
                                     .arg(xy.value(0).toDouble())
                                     .arg(xy.value(1).toDouble());
            stage->runJavaScript(code, [self, stage](const QVariant &) {
                if (!self || !stage || stage != self->m_stagePage)
                    return;
                self->swapStage();
            });
        });
}

void WebView::swapStage()
{
    const Held old = takeShown();
    putShown({std::exchange(m_stageView, nullptr), std::exchange(m_stagePage, nullptr),
              std::exchange(m_stageUrl, QUrl()), std::exchange(m_stageFile, QString()), false});
    // The old page may be inside one of its own callbacks: it goes later.
    discardEngine(old.view, old.page, old.file);
    Q_EMIT pageFinished(m_pageUrl.toString());
}

void WebView::dropStage()
{
    m_stageWaiting = false;
    if (m_stageView) {
        m_stack->removeWidget(m_stageView);
        m_stageView->deleteLater();
        m_stagePage->deleteLater();
        m_stageView = nullptr;
        m_stagePage = nullptr;
    }
    m_stageUrl = QUrl();
    if (!m_stageFile.isEmpty())
        QFile::remove(m_stageFile);
    m_stageFile.clear();
}

void WebView::discardEngine(QWebEngineView *view, WebViewPage *page, const QString &file)
{
    m_stack->removeWidget(view);
    view->deleteLater();
    page->deleteLater();
    if (!file.isEmpty() && file != m_pageFile)
        QFile::remove(file);
}

void WebView::discardSpare(QWebEngineView **view, WebViewPage **page)
{
    if (!*view)
        return;
    discardEngine(*view, *page, (*page)->warmFile);
    *view = nullptr;
    *page = nullptr;
}

void WebView::prepareFront()
{
    static const QString blank = QStringLiteral("<!DOCTYPE html><html><body></body></html>");
    if (!m_spareView) {
        // Inline, as the page shown in front; shown under the page shown
        // (which covers it) and taking no input: a page the engine already
        // shows paints sooner once it is on top than one it must first show.
        createEngine(&m_spareView, &m_sparePage);
        m_spareView->setEnabled(false);
        m_spareView->setGeometry(m_view->geometry());
        m_sparePage->warming = true;
        m_sparePage->inlinePending = true;
        m_sparePage->setHtml(blank, assetsBaseUrl());
    }
    if (!m_stageSpareView) {
        // A file of the view's folder, as the long pages (gone once read).
        const QByteArray utf8 = blank.toUtf8();
        const QString path = writePageFile(QString(), utf8);
        if (!path.isEmpty()) {
            createEngine(&m_stageSpareView, &m_stageSparePage);
            m_stageSpareView->hide();
            m_stageSpareView->setGeometry(m_view->geometry());
            m_stageSparePage->warming = true;
            m_stageSparePage->warmFile = path;
            m_stageSparePage->warmUrl = QUrl::fromLocalFile(path);
            m_stageSparePage->setUrl(m_stageSparePage->warmUrl);
        }
    }
    m_stack->setCurrentWidget(m_view);
}

bool WebView::frontPrepared() const
{
    return m_sparePage && !m_sparePage->warming && m_stageSparePage && !m_stageSparePage->warming;
}

void WebView::releaseFront()
{
    discardSpare(&m_spareView, &m_sparePage);
    // A long page waiting to be loaded behind takes the one made for it.
    if (!m_stageWaiting)
        discardSpare(&m_stageSpareView, &m_stageSparePage);
}

WebView::Held WebView::takeShown()
{
    Held held{m_view, m_page, m_pageUrl, m_pageFile, m_pageLoading};
    m_view = nullptr;
    m_page = nullptr;
    m_pageUrl = QUrl();
    m_pageFile.clear();
    m_pageLoading = false;
    return held;
}

void WebView::putShown(Held held)
{
    m_view = held.view;
    m_page = held.page;
    m_pageUrl = held.url;
    m_pageFile = held.file;
    m_pageLoading = held.loading;
    m_view->show();
    m_stack->setCurrentWidget(m_view);
}

void WebView::showInFront(const QList<QByteArray> &parts)
{
    // The page is made ready first: one that cannot be written changes
    // nothing.
    const Prepared page = prepareUtf8(joined(parts));
    if (!page.ok) {
        QMetaObject::invokeMethod(this, [this]() { Q_EMIT pageFailed(QString()); }, Qt::QueuedConnection);
        return;
    }
    dropStage();
    if (m_back.view) {
        // The page behind stays; the one in front goes.
        const Held front = takeShown();
        discardEngine(front.view, front.page, front.file);
    } else {
        m_back = takeShown();
    }
    // A page made ahead whose blank page is still on its way in is not
    // taken: its load would be taken for the new one's.
    if (m_spareView && m_sparePage->warming)
        discardSpare(&m_spareView, &m_sparePage);
    if (!m_spareView)
        createEngine(&m_spareView, &m_sparePage);
    QWebEngineView *view = std::exchange(m_spareView, nullptr);
    view->setGeometry(m_back.view->geometry());
    view->setEnabled(true);
    putShown({view, std::exchange(m_sparePage, nullptr), QUrl(), QString(), false});
    m_back.view->hide();
    showPrepared(page);
}

void WebView::keepFront()
{
    if (!m_back.view)
        return;
    const Held back = std::exchange(m_back, Held());
    discardEngine(back.view, back.page, back.file);
}

bool WebView::dropFront()
{
    if (!m_back.view)
        return false;
    dropStage();
    const Held front = takeShown();
    discardEngine(front.view, front.page, front.file);
    putShown(std::exchange(m_back, Held()));
    return true;
}

WebView::~WebView()
{
    // The views and their pages go before the page's files.
    delete m_spareView;
    m_spareView = nullptr;
    delete m_sparePage;
    m_sparePage = nullptr;
    delete m_stageSpareView;
    m_stageSpareView = nullptr;
    delete m_stageSparePage;
    m_stageSparePage = nullptr;
    delete m_back.view;
    delete m_back.page;
    if (!m_back.file.isEmpty())
        QFile::remove(m_back.file);
    m_back = Held();
    delete m_stageView;
    m_stageView = nullptr;
    delete m_stagePage;
    m_stagePage = nullptr;
    if (!m_stageFile.isEmpty())
        QFile::remove(m_stageFile);
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    dropPageFile();
    m_fileDir.reset();
}

QUrl WebView::assetsBaseUrl()
{
    return QUrl(QStringLiteral("qrc:/assets/"));
}

bool WebView::fitsInline(const QByteArray &utf8)
{
    // Every byte takes at least one character, so a long text needs no count.
    if (utf8.size() >= kInlineLimit)
        return false;
    return inlineEncodedSize(utf8) <= kInlineLimit;
}

QString WebView::pageFileDir() const
{
    return m_fileDir ? m_fileDir->path() : QString();
}

bool WebView::loadHtml(const QString &html)
{
    return loadPrepared(prepareHtml(html));
}

bool WebView::loadPrepared(const Prepared &page)
{
    // Written first: a page that cannot be written changes nothing.
    if (!page.ok)
        return false;
    keepFront();
    dropStage();
    showPrepared(page);
    return true;
}

bool WebView::loadHtmlUtf8(const QList<QByteArray> &parts)
{
    return loadHtmlUtf8(joined(parts));
}

bool WebView::loadHtmlUtf8(const QByteArray &utf8)
{
    return loadPrepared(prepareUtf8(utf8));
}

WebView::Prepared WebView::prepareHtml(const QString &html)
{
    // A text of kInlineLimit characters or more has at least as many UTF-8
    // bytes: it goes to its file without a whole UTF-8 copy in memory.
    QByteArray utf8;
    if (html.size() < kInlineLimit)
        utf8 = html.toUtf8();
    Prepared page;
    if (!utf8.isNull() && fitsInline(utf8)) {
        page.ok = true;
        page.inlineHtml = html;
        return page;
    }
    page.file = writePageFile(html, utf8);
    page.ok = !page.file.isEmpty();
    return page;
}

WebView::Prepared WebView::prepareUtf8(const QByteArray &utf8)
{
    Prepared page;
    if (fitsInline(utf8)) {
        page.ok = true;
        page.inlineHtml = QString::fromUtf8(utf8);
        return page;
    }
    page.file = writePageFile(QString(), utf8.isNull() ? QByteArray("") : utf8);
    page.ok = !page.file.isEmpty();
    return page;
}

void WebView::showPrepared(const Prepared &page)
{
    if (!page.file.isEmpty()) {
        showWrittenFile(page.file);
        return;
    }
    const QString previousFile = m_pageFile;
    m_pageFile.clear();
    m_pageUrl = assetsBaseUrl();
    m_page->inlinePending = true;
    m_pageLoading = true;
    m_page->setHtml(page.inlineHtml, m_pageUrl);
    if (!previousFile.isEmpty())
        QFile::remove(previousFile);
}

void WebView::showWrittenFile(const QString &path)
{
    const QString previousFile = m_pageFile;
    m_pageFile = path;
    m_pageUrl = QUrl::fromLocalFile(path);
    m_page->inlinePending = false;
    m_pageLoading = true;
    m_page->setUrl(m_pageUrl);
    if (!previousFile.isEmpty() && previousFile != m_pageFile)
        QFile::remove(previousFile);
}

void WebView::loadUrl(const QString &url)
{
    keepFront();
    dropStage();
    const QString previousFile = m_pageFile;
    m_pageFile.clear();
    m_pageUrl = QUrl(url);
    m_page->inlinePending = false;
    m_pageLoading = true;
    m_page->setUrl(m_pageUrl);
    if (!previousFile.isEmpty())
        QFile::remove(previousFile);
}

void WebView::setOverrideUrl(std::function<bool(const QString &)> hook)
{
    m_hook = std::move(hook);
}

bool WebView::navigationRequested(WebViewPage *page, const QUrl &url)
{
    const QUrl &own = page == m_stagePage ? m_stageUrl : page == m_back.page ? m_back.url : m_pageUrl;
    if (url == own)
        return true;
    if (!m_hook)
        return true;
    const bool cancel = m_hook(url.toString(QUrl::FullyEncoded));
    return !cancel;
}

QCoro::Task<QVariant> WebView::runJavaScript(const QString &code)
{
    // Nothing of this object is touched after the wait: the view may be gone.
    QPointer<QWebEnginePage> page = m_page;
    const QVariant result = co_await ScriptAwaiter(page.data(), code);
    co_return result;
}

void WebView::dropPageFile()
{
    if (!m_pageFile.isEmpty()) {
        QFile::remove(m_pageFile);
        m_pageFile.clear();
    }
}

bool WebView::ensureFileDir()
{
    // The run's working files may have been removed (the application
    // quitting): the view then takes a new folder. The old one is kept
    // until a new one is there (its files, if any, are the pages shown).
    if (m_fileDir && QFileInfo::exists(m_fileDir->path()))
        return true;
    std::unique_ptr<QTemporaryDir> dir = workfolder::makeTemporaryDir(QStringLiteral("web"));
    if (!dir) {
        m_fileError = QStringLiteral("no folder for the page's file");
        return false;
    }
    m_fileDir = std::move(dir);
    return true;
}

QString WebView::moveInPageFile(const QString &path)
{
    if (!ensureFileDir()) {
        log::line(QStringLiteral("web view: the page's file could not be moved in: ") + m_fileError);
        return QString();
    }
    const QString target = m_fileDir->filePath(QStringLiteral("page-%1.html").arg(++m_fileCounter));
    QFile file(path);
    if (!file.rename(target)) {
        m_fileError = file.errorString();
        log::line(QStringLiteral("web view: the page's file could not be moved in: ") + m_fileError);
        return QString();
    }
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_fileError.clear();
    return target;
}

bool WebView::loadHtmlFile(const QString &path)
{
    const QString target = moveInPageFile(path);
    if (target.isEmpty())
        return false;
    keepFront();
    dropStage();
    showWrittenFile(target);
    return true;
}

QString WebView::writePageFile(const QString &html, const QByteArray &utf8)
{
    const QString written = writeNewPageFile(html, utf8);
    if (written.isEmpty())
        log::line(QStringLiteral("web view: the page could not be written to its file: ") + m_fileError);
    else
        m_fileError.clear();
    return written;
}

QString WebView::writeNewPageFile(const QString &html, const QByteArray &utf8)
{
    if (!ensureFileDir())
        return QString();
    const QString path = m_fileDir->filePath(QStringLiteral("page-%1.html").arg(++m_fileCounter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_fileError = file.errorString();
        return QString();
    }
    bool ok = true;
    if (!utf8.isNull()) {
        ok = file.write(utf8) == utf8.size();
    } else {
        // In chunks; the encoder keeps a surrogate pair split between two
        // chunks whole.
        constexpr qsizetype kChunk = 256 * 1024;
        QStringEncoder encoder(QStringEncoder::Utf8);
        for (qsizetype at = 0; ok && at < html.size(); at += kChunk) {
            const QByteArray bytes = encoder.encode(QStringView(html).mid(at, kChunk));
            ok = file.write(bytes) == bytes.size();
        }
        ok = ok && !encoder.hasError();
    }
    ok = ok && file.flush();
    if (!ok)
        m_fileError = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the text could not be encoded");
    file.close();
    if (!ok) {
        QFile::remove(path);
        return QString();
    }
    return path;
}

} // namespace vorn
