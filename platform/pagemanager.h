#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace vorn {

class NavigationController;
class Page;

// Pages registered under string ids over the navigation controller. Ids are
// matched ignoring letter case. Page_Created, Page_Disappear and
// Page_Background run at once, inside the call that causes them;
// Page_Appear and Page_Foreground are queued to the event loop.
class PageManager : public QObject
{
    Q_OBJECT
public:
    // Creates the manager over the navigation controller and makes it
    // reachable through instance(). Then, in this order: sets the foreground
    // mark, makes the main page with the factory and runs the initialiser on
    // it (code inside can already reach it through mainPage()), and registers
    // it under mainId, which shows it as the first page.
    PageManager(NavigationController *nav, const QString &mainId, std::function<Page *()> makeMain,
                std::function<void(Page *)> initialize, QObject *parent = nullptr);
    ~PageManager() override;

    static PageManager *instance();

    Page *mainPage() const { return m_main; }
    NavigationController *navigation() const { return m_nav; }

    // Registers a page; the first page registered in the process is shown at
    // once. An id registered already is only logged.
    void AddPage(const QString &id, Page *page);
    // Registers the page and creates it when it has not been created yet.
    void AddPageAndCreate(const QString &id, Page *page);
    // Puts the page under the id in place of the one registered there, which
    // leaves the navigation stack and is released.
    void ReplacePageAndCreate(const QString &id, Page *page);
    // Shows a registered page (creating it when needed); pages above it on the
    // stack are removed; nothing happens when it is the top page already.
    void ShowPage(const QString &id);
    // Shows the page as the only page on the navigation stack.
    void ShowPageAndRemovePreviousPages(const QString &id);
    // Takes the top page off the stack (not the only page, not a lower one).
    void ClosePage(Page *page);
    // Takes a page out of the registry and releases it.
    void RemovePage(const QString &id);
    void SetTitle(Page *page, const QString &title);

    Page *GetPage(const QString &id) const;
    Page *GetTopPage() const;
    QList<Page *> stack() const;
    QStringList ids() const;
    bool hasPage(const QString &id) const;

    void setLogEvents(bool on) { m_logEvents = on; }
    bool logEvents() const { return m_logEvents; }

    // Application to the background and back.
    void Pause();
    void Resume();
    bool inForeground() const { return m_foreground; }

    // The back control of the navigation bar.
    void backRequested();

private:
    struct Entry {
        QString id;
        QPointer<Page> page;
    };
    void registerPage(const QString &key, Page *page);
    void createPage(const QString &id, Page *page);
    void setStack(const QList<Page *> &pages);
    void queueAppear(Page *page);
    void logEvent(Page *page, const char *event);
    QString idOf(const Page *page) const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    NavigationController *m_nav = nullptr;
    QPointer<Page> m_main;
    QHash<QString, QPointer<Page>> m_pages; // by lower-cased id
    QList<QString> m_order;                 // registration order
    QList<QPointer<Page>> m_stack;
    bool m_logEvents = false;
    bool m_foreground = false;
    bool m_anyRegistered = false;
};

} // namespace vorn
