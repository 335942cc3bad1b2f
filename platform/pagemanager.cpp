/*
 * Keeps pages by lower-cased id in m_pages, their registration order in m_order, and the
 * navigation stack in m_stack, all as guarded pointers so a deleted page reads as null. Every
 * stack change goes through setStack(), which pushes the pages' root views and the top title to
 * the navigation controller. Showing, closing, replacing and removing pages call Page_Disappear on
 * the leaving top page, change the stack, then queue Page_Appear for the new top through
 * queueAppear(). Resize events reach pages through an event filter on each root view installed in
 * createPage().
 */
#include "platform/pagemanager.h"

#include "platform/log.h"
#include "platform/navigation.h"
#include "platform/page.h"

#include <QEvent>
#include <QResizeEvent>

namespace vorn {

// The most recently constructed manager; the destructor clears it only when it still points at
// that manager.
static PageManager *g_instance = nullptr;

PageManager::PageManager(NavigationController *nav, const QString &mainId, std::function<Page *()> makeMain,
                         std::function<void(Page *)> initialize, QObject *parent)
    : QObject(parent), m_nav(nav)
{
    g_instance = this;
    connect(m_nav, &NavigationController::backRequested, this, &PageManager::backRequested);
    m_foreground = true;
    m_main = makeMain();
    if (initialize)
        initialize(m_main);
    // A new manager has m_anyRegistered false, so this registration always shows the main page at
    // once.
    AddPage(mainId, m_main);
}

PageManager::~PageManager()
{
    // The manager made the main page and owns it; other pages belong to it.
    delete m_main.data();
    if (g_instance == this)
        g_instance = nullptr;
}

PageManager *PageManager::instance()
{
    return g_instance;
}

QString PageManager::idOf(const Page *page) const
{
    // Linear scan of the registry; an unregistered page gives an empty id.
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        if (it.value() == page)
            return it.key();
    }
    return QString();
}

void PageManager::logEvent(Page *page, const char *event)
{
    // With logging off, idOf() is not run, so event logging costs nothing.
    if (m_logEvents)
        log::line(QStringLiteral("PageManager: %1 %2").arg(QLatin1String(event), idOf(page)));
}

void PageManager::AddPage(const QString &id, Page *page)
{
    const QString key = id.toLower();
    // A key whose page was deleted holds a null pointer, so that id can be registered again.
    if (m_pages.contains(key) && m_pages.value(key)) {
        log::line(QStringLiteral("Page with this id already exists: ") + key + QStringLiteral("!"));
        return;
    }
    registerPage(key, page);
}

void PageManager::registerPage(const QString &key, Page *page)
{
    m_pages.insert(key, page);
    // Removing first keeps each key once in m_order and moves a re-registered key to the end.
    m_order.removeAll(key);
    m_order.append(key);
    // Only the manager's first registration is shown; later pages wait for ShowPage().
    if (!m_anyRegistered) {
        m_anyRegistered = true;
        ShowPage(key);
    }
}

void PageManager::AddPageAndCreate(const QString &id, Page *page)
{
    AddPage(id, page);
    // The check against GetPage() skips creation when AddPage refused the id and kept a different
    // page there.
    Page *registered = GetPage(id);
    if (registered == page && !page->isCreated())
        createPage(id, page);
}

void PageManager::ReplacePageAndCreate(const QString &id, Page *page)
{
    const QString key = id.toLower();
    // Guarded, so a page under the key that was already deleted counts as absent.
    QPointer<Page> old = m_pages.value(key);
    if (old && old != page) {
        // Computed before the registry and stack change, because the later steps depend on whether
        // the old page was on top.
        const bool wasTop = GetTopPage() == old;
        QList<Page *> rest;
        // The new stack keeps the order of the other live pages, so the old page leaves from
        // wherever it stood, not only from the top.
        for (const auto &p : std::as_const(m_stack))
            if (p && p != old)
                rest.append(p);
        if (wasTop) {
            logEvent(old, "Page_Disappear");
            old->Page_Disappear();
        }
        m_pages.remove(key);
        setStack(rest);
        // deleteLater rather than delete, since this call may run inside the old page's own code.
        old->deleteLater();
        if (wasTop && !rest.isEmpty())
            queueAppear(rest.last());
    }
    registerPage(key, page);
    // registerPage() runs after the old entry was removed, so the new page always takes the key,
    // unlike AddPage.
    if (!page->isCreated())
        createPage(key, page);
}

void PageManager::createPage(const QString &id, Page *page)
{
    auto *root = new QWidget();
    root->setObjectName(id.toLower());
    // The filter lets eventFilter() turn the root's Resize events into Page_Resize.
    root->installEventFilter(this);
    // Set before Page_Created so root() and isCreated() already hold inside that callback.
    page->m_root = root;
    logEvent(page, "Page_Created");
    page->Page_Created(root);
}

Page *PageManager::GetPage(const QString &id) const
{
    return m_pages.value(id.toLower());
}

bool PageManager::hasPage(const QString &id) const
{
    return !m_pages.value(id.toLower()).isNull();
}

QStringList PageManager::ids() const
{
    QStringList out;
    // Keys whose page was deleted are skipped, so callers get only live pages, in registration
    // order.
    for (const QString &key : m_order)
        if (m_pages.value(key))
            out.append(key);
    return out;
}

Page *PageManager::GetTopPage() const
{
    // Searches from the end past null entries, so a deleted top page yields the highest live page
    // below it.
    for (int i = m_stack.size() - 1; i >= 0; --i)
        if (m_stack.at(i))
            return m_stack.at(i);
    return nullptr;
}

QList<Page *> PageManager::stack() const
{
    QList<Page *> out;
    // Null entries are left out, which makes stack().size() count only live pages.
    for (const auto &p : m_stack)
        if (p)
            out.append(p);
    return out;
}

void PageManager::setStack(const QList<Page *> &pages)
{
    m_stack.clear();
    QList<QWidget *> views;
    for (Page *p : pages) {
        m_stack.append(p);
        // Each page given here must already be created, or a null view reaches the navigation
        // controller.
        views.append(p->root());
    }
    m_nav->setViews(views);
    Page *top = GetTopPage();
    // An empty stack clears the title.
    m_nav->setTitle(top ? top->title() : QString());
}

void PageManager::queueAppear(Page *page)
{
    // The guard lets the queued call notice a page deleted before it runs.
    QPointer<Page> guard(page);
    QMetaObject::invokeMethod(
        this,
        [this, guard]() {
            // Dropped when the page is gone or is no longer on top by then, e.g. when another
            // ShowPage ran on the same turn.
            if (!guard || GetTopPage() != guard)
                return;
            logEvent(guard, "Page_Appear");
            guard->Page_Appear();
        },
        Qt::QueuedConnection);
}

void PageManager::ShowPage(const QString &id)
{
    Page *page = GetPage(id);
    if (!page) {
        log::line(QStringLiteral("Page not found: ") + id.toLower());
        return;
    }
    if (!page->isCreated())
        createPage(id, page);
    Page *top = GetTopPage();
    if (top == page)
        return;
    // E.g. stack [a, b, c]: ShowPage("b") gives at = 1 and stack [a, b], with c getting
    // Page_Disappear; ShowPage("d") gives [a, b, c, d]. Pages removed from between, like none
    // here, get no Page_Disappear, only the old top does.
    QList<Page *> pages = stack();
    const int at = pages.indexOf(page);
    if (top) {
        logEvent(top, "Page_Disappear");
        top->Page_Disappear();
    }
    if (at >= 0)
        pages = pages.mid(0, at + 1);
    else
        pages.append(page);
    setStack(pages);
    queueAppear(page);
}

void PageManager::ShowPageAndRemovePreviousPages(const QString &id)
{
    Page *page = GetPage(id);
    if (!page) {
        log::line(QStringLiteral("Page not found: ") + id.toLower());
        return;
    }
    if (!page->isCreated())
        createPage(id, page);
    Page *top = GetTopPage();
    // The page is shown even when it is already on top; then it gets neither Page_Disappear nor a
    // new Page_Appear, and only the pages under it leave the stack.
    if (top && top != page) {
        logEvent(top, "Page_Disappear");
        top->Page_Disappear();
    }
    setStack({page});
    if (top != page)
        queueAppear(page);
}

void PageManager::ClosePage(Page *page)
{
    const QList<Page *> pages = stack();
    const int at = pages.indexOf(page);
    // A page not on the stack is ignored without a log line.
    if (at < 0)
        return;
    if (pages.size() == 1) {
        log::line(QStringLiteral("First page cannot be closed"));
        return;
    }
    // E.g. stack [a, b, c]: ClosePage(b) is refused, ClosePage(c) leaves [a, b] and queues
    // Page_Appear for b.
    if (at != pages.size() - 1) {
        log::line(QStringLiteral("Only top page can be closed"));
        return;
    }
    logEvent(page, "Page_Disappear");
    page->Page_Disappear();
    setStack(pages.mid(0, at));
    queueAppear(GetTopPage());
}

void PageManager::RemovePage(const QString &id)
{
    const QString key = id.toLower();
    QPointer<Page> page = m_pages.value(key);
    // A key with a deleted page is only cleaned out of the registry and the order.
    if (!page) {
        m_pages.remove(key);
        m_order.removeAll(key);
        return;
    }
    const bool onStack = stack().contains(page);
    const bool wasTop = GetTopPage() == page;
    // Only the top page gets Page_Disappear; a lower page leaves the stack silently.
    if (wasTop) {
        // Logged while the page is still registered, so the line names it.
        logEvent(page, "Page_Disappear");
        page->Page_Disappear();
    }
    m_pages.remove(key);
    m_order.removeAll(key);
    // Page_Disappear may have destroyed the page, and the guarded pointer shows it here.
    if (!page)
        return;
    if (onStack) {
        QList<Page *> rest = stack();
        rest.removeAll(page);
        setStack(rest);
        if (wasTop && !rest.isEmpty())
            queueAppear(rest.last());
    }
    // The main page is taken off the registry and stack but never deleted here; the destructor
    // deletes it.
    if (page != m_main)
        page->deleteLater();
}

void PageManager::SetTitle(Page *page, const QString &title)
{
    if (!page)
        return;
    page->m_title = title;
    // The title is stored on any page, and shown only when that page is on top; setStack() shows
    // it later.
    if (GetTopPage() == page)
        m_nav->setTitle(title);
}

void PageManager::Pause()
{
    // The shown page disappears before every page, it included, goes to the background.
    if (Page *top = GetTopPage()) {
        logEvent(top, "Page_Disappear");
        top->Page_Disappear();
    }
    // Runs in registration order over live pages only.
    for (const QString &key : ids()) {
        Page *p = m_pages.value(key);
        logEvent(p, "Page_Background");
        p->Page_Background();
    }
    m_foreground = false;
}

void PageManager::Resume()
{
    // Read before m_foreground is set, so a Resume without an earlier Pause queues no Page_Appear.
    const bool wasBackground = !m_foreground;
    m_foreground = true;
    for (const QString &key : ids()) {
        QPointer<Page> guard = m_pages.value(key);
        // Each Page_Foreground is queued before the Page_Appear below, so on the next turn every
        // page is foregrounded before the top one appears.
        QMetaObject::invokeMethod(
            this,
            [this, guard]() {
                if (!guard)
                    return;
                logEvent(guard, "Page_Foreground");
                guard->Page_Foreground();
            },
            Qt::QueuedConnection);
    }
    if (wasBackground) {
        if (Page *top = GetTopPage())
            queueAppear(top);
    }
}

void PageManager::backRequested()
{
    Page *top = GetTopPage();
    // With a single page there is nothing to go back to, so Page_CloseRequest is not even asked.
    if (!top || stack().size() < 2)
        return;
    logEvent(top, "Page_CloseRequest");
    if (!top->Page_CloseRequest())
        return;
    // ClosePage() only accepts the top page, which top is by construction here.
    ClosePage(top);
}

bool PageManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // Matches the watched object against each live page's root; stops at the first match.
        for (const auto &p : std::as_const(m_pages)) {
            if (p && p->root() == watched) {
                const QSize size = static_cast<QResizeEvent *>(event)->size();
                logEvent(p, "Page_Resize");
                p->Page_Resize(size.width(), size.height());
                break;
            }
        }
    }
    // The event is never consumed, so the root view still handles its own resize.
    return QObject::eventFilter(watched, event);
}

} // namespace vorn
