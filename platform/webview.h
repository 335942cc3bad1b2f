#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QStackedLayout;
class QTemporaryDir;
class QWebEngineLoadingInfo;
class QWebEngineView;

namespace vorn {

class WebViewPage;

// The web view of the pages. It shows an HTML text (with the application's
// assets folder as base address) or a URL, reports the end of each load, and
// hands every navigation the shown page starts to the page's URL hook, which
// may cancel it.
//
// Rules:
// - A navigation to exactly the address of the page being shown (the load of
//   the page itself) passes without asking the hook. Every other navigation
//   is handed to the hook as its absolute address; an answer of true cancels
//   it. Without a hook every navigation passes.
// - An HTML text short enough for the engine's inline loading goes through
//   QWebEnginePage::setHtml. A longer one (the engine refuses inline content
//   whose encoded form passes 2 MB) is written to an owner-only (0600) file in
//   a private (0700) folder of the view and loaded by its file address; the
//   file is removed when the view loads another page and the folder when the
//   view is destroyed. The folder is made among the run's working files
//   (workfolder); when the file cannot be written (no folder, no space) the
//   load says so and changes nothing of the view.
// - Pages cannot call into the application (no web channel), cannot open
//   windows, and local content cannot reach remote addresses.
class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // Base address of HTML texts: the application's assets folder.
    static QUrl assetsBaseUrl();
    // Largest encoded size of an inline HTML text (the engine's URL limit).
    static constexpr qsizetype kInlineLimit = 2 * 1024 * 1024;
    // True when the HTML text can be shown through setHtml.
    static bool fitsInline(const QByteArray &utf8);

    // Shows an HTML text with the assets folder as base address. True when
    // the page was handed to the engine (inline, or its file written);
    // false when its file could not be written: then nothing of the view
    // changed (the page shown, a page in front and the page behind it, a
    // page loading behind all stay as they were), no pageFailed is raised
    // for it, and pageFileError tells why.
    bool loadHtml(const QString &html);
    // The same for a page already in UTF-8 (written to its file as it is
    // when it does not fit inline).
    bool loadHtmlUtf8(const QByteArray &utf8);
    bool loadHtmlUtf8(const QList<QByteArray> &parts);
    // Why the last page file of the view could not be written or moved in
    // (empty when it was).
    QString pageFileError() const { return m_fileError; }
    // Shows a long page that the caller wrote to a file (owner-only, of a
    // private folder): the file is moved into the view's folder and is then
    // the view's like the files it writes itself. False (nothing changed)
    // when it cannot be moved.
    bool loadHtmlFile(const QString &path);
    // The same, loaded behind the page shown now, which stays in view (and
    // answers as before) until the new page has ended its load; then the
    // new page, scrolled as the shown page's body was, takes its place and
    // pageFinished reports it. The engine starts on it once the shown page
    // has ended its own load, hidden (laid out at the view's size, nothing
    // of it painted) until it has loaded. Any other load drops it.
    bool loadHtmlFileBehind(const QString &path);
    // Shows the page at the address.
    void loadUrl(const QString &url);

    // A page shown in front of the one shown now, which stays behind it,
    // alive and as it was (its scroll, the taps it answers once it is in
    // view again), until keepFront lets it go or dropFront shows it again.
    // Any other load lets it go too.
    // prepareFront makes the engine pages for the next showInFront and for
    // the next long page loaded behind ahead of time (their engine
    // processes start now rather than when the pages are to show): call it
    // well before, e.g. when a request starts.
    void prepareFront();
    // Shows the HTML text (UTF-8) in front of the page shown now; a second
    // one replaces the first, the page behind stays the same. A text whose
    // file cannot be written changes nothing and is reported by pageFailed
    // (with an empty address).
    void showInFront(const QList<QByteArray> &parts);
    // Whether the pages prepareFront made are ready (their engine processes
    // have started and their blank pages are in).
    bool frontPrepared() const;
    // Lets go of the pages prepareFront made that have not been taken (nor
    // are about to be, by a long page waiting to load behind).
    void releaseFront();
    // The page behind the one in front goes.
    void keepFront();
    // The page in front goes and the one behind it is shown again; false
    // (nothing changed) when no page is behind.
    bool dropFront();
    // Whether a page waits behind the one in front.
    bool hasBehind() const { return m_back.view != nullptr; }
    // The URL hook: called with the absolute address of every navigation other
    // than the load of the shown page itself; true cancels the navigation.
    void setOverrideUrl(std::function<bool(const QString &url)> hook);

    // Runs a script in the shown page and gives its result (an invalid
    // QVariant when the view goes away first).
    QCoro::Task<QVariant> runJavaScript(const QString &code);

    // Address of the page being shown (the assets base for an inline HTML
    // text, the file address for a long one).
    QUrl pageUrl() const { return m_pageUrl; }
    // Path of the file holding the shown HTML text; empty when the text was
    // loaded inline or a URL is shown.
    QString pageFilePath() const { return m_pageFile; }
    // The folder of the view's page files; empty until a long page is shown.
    QString pageFileDir() const;

    QWebEngineView *engineView() const { return m_view; }

Q_SIGNALS:
    // A page has loaded; the address of the shown page. A navigation that the
    // hook cancelled raises nothing.
    void pageFinished(QString url);
    // A load has failed; the address it was for.
    void pageFailed(QString url);

private:
    friend class WebViewPage;
    // A page made ready to be shown: an inline text, or the file it was
    // written to. Nothing of the view changes while it is made.
    struct Prepared {
        bool ok = false;
        QString inlineHtml; // when not in a file
        QString file;
    };
    Prepared prepareHtml(const QString &html);
    Prepared prepareUtf8(const QByteArray &utf8);
    // Shows a prepared page in the page shown and removes the file of the
    // page before.
    void showPrepared(const Prepared &page);
    // A load of a prepared page: the pages behind go and it is shown; false
    // (nothing changed) when it could not be prepared.
    bool loadPrepared(const Prepared &page);
    // Shows the page file just written (or moved) into the page folder and
    // removes the file of the page before.
    void showWrittenFile(const QString &path);
    // Moves the caller's page file into the view's folder; its new path,
    // or empty (nothing changed) when it cannot.
    QString moveInPageFile(const QString &path);
    bool navigationRequested(WebViewPage *page, const QUrl &url);
    void createEngine(QWebEngineView **view, WebViewPage **page);
    void loadingChanged(WebViewPage *page, const QWebEngineLoadingInfo &info);
    void startStage();
    void showStage();
    void swapStage();
    void dropStage();
    void dropPageFile();
    // The view and page out of the stack, gone later (they may be inside
    // one of their own callbacks), and the file of their page removed.
    void discardEngine(QWebEngineView *view, WebViewPage *page, const QString &file);
    // The same for a page made ahead (and its blank page's file), then
    // forgotten.
    void discardSpare(QWebEngineView **view, WebViewPage **page);
    // Writes the page to a new file of the view's folder (from utf8 when it
    // is not null); its path, or empty on failure (m_fileError tells why,
    // nothing is left of the file). writePageFile logs a failure and
    // clears m_fileError on success; writeNewPageFile does the writing.
    QString writePageFile(const QString &html, const QByteArray &utf8);
    QString writeNewPageFile(const QString &html, const QByteArray &utf8);
    // Makes the view's folder of page files when it has none (or its folder
    // is gone); false when it cannot, the folder it had kept.
    bool ensureFileDir();

    QStackedLayout *m_stack = nullptr;
    QWebEngineView *m_view = nullptr;
    WebViewPage *m_page = nullptr;
    // The page loading behind the shown one.
    QWebEngineView *m_stageView = nullptr;
    WebViewPage *m_stagePage = nullptr;
    QUrl m_stageUrl;
    QString m_stageFile;
    bool m_stageWaiting = false;
    // The pages made ahead for showInFront and for a long page behind, and
    // the page behind the one in front.
    QWebEngineView *m_spareView = nullptr;
    WebViewPage *m_sparePage = nullptr;
    QWebEngineView *m_stageSpareView = nullptr;
    WebViewPage *m_stageSparePage = nullptr;
    // A page of the view that is not the one shown: its engine view and
    // page, its address, its file and whether its load has ended.
    struct Held {
        QWebEngineView *view = nullptr;
        WebViewPage *page = nullptr;
        QUrl url;
        QString file;
        bool loading = false;
    };
    Held m_back;
    // The page shown, taken out of its place (which then holds nothing);
    // a held page put in its place, on top.
    Held takeShown();
    void putShown(Held held);
    bool m_pageLoading = false; // the shown page's load has not ended
    std::function<bool(const QString &)> m_hook;
    QUrl m_pageUrl;
    QString m_pageFile;
    std::unique_ptr<QTemporaryDir> m_fileDir;
    quint64 m_fileCounter = 0;
    QString m_fileError;
};

} // namespace vorn
