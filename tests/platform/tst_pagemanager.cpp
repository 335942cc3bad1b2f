// The page manager over the navigation controller: registry, stack, titles,
// lifecycle callbacks (raised inside the causing call or queued to the event
// loop), the back control and the event log.
#include "testenv.h"

#include "platform/navigation.h"
#include "platform/page.h"
#include "platform/pagemanager.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace vorn;

namespace {

// Every callback a test page receives, as "name:event:direct" when it ran
// inside a manager call made through inCall(), "name:event:queued" when it
// ran later on the event loop.
QStringList g_events;
// Above zero while a test runs a manager call through inCall. record reads it to tell a callback
// raised inside that call from one delivered later by the event loop.
int g_callDepth = 0;

// Runs f with g_callDepth raised, so every callback raised synchronously within it records as
// direct. Calls may nest, since the depth is counted rather than flagged.
template <typename F>
void inCall(F f)
{
    ++g_callDepth;
    f();
    --g_callDepth;
}

// A page that records every lifecycle callback into g_events. It also keeps what tests inspect:
// the root it was created with, the sizes it was given and how many close requests it answered.
class RecPage : public Page
{
public:
    explicit RecPage(const QString &name, QObject *parent = nullptr) : Page(parent), name(name) {}

    QString name;
    // The answer given to Page_CloseRequest; tests set it false to refuse the back control.
    bool allowClose = true;
    int closeRequests = 0;
    // The root passed at creation, compared with root() to show that the manager hands the page
    // its own view.
    QWidget *createdRoot = nullptr;
    QList<QSize> resizes;

    void Page_Created(QWidget *root) override
    {
        createdRoot = root;
        record("Page_Created");
    }
    void Page_Appear() override { record("Page_Appear"); }
    void Page_Disappear() override { record("Page_Disappear"); }
    void Page_Resize(int width, int height) override
    {
        resizes.append(QSize(width, height));
        record("Page_Resize");
    }
    void Page_Background() override { record("Page_Background"); }
    void Page_Foreground() override { record("Page_Foreground"); }
    bool Page_CloseRequest() override
    {
        ++closeRequests;
        record("Page_CloseRequest");
        return allowClose;
    }

private:
    // Builds entries like a:Page_Appear:queued: the page name, the event, then direct or queued
    // according to g_callDepth at the moment of the callback.
    void record(const char *event)
    {
        g_events.append(name + QLatin1Char(':') + QLatin1String(event)
                        + (g_callDepth > 0 ? QStringLiteral(":direct") : QStringLiteral(":queued")));
    }
};

// Returns to the event loop long enough for queued callbacks and deferred
// deletions to run.
void spin()
{
    // qWait processes events while it waits, so callbacks posted before the call are delivered
    // during the 30 ms.
    QTest::qWait(30);
}

// The recorded events without the resize ones (those depend on the window
// system and have their own test).
QStringList lifecycle()
{
    QStringList out;
    // Matches on :Page_Resize: with both colons, so only the event field can match.
    for (const QString &e : std::as_const(g_events))
        if (!e.contains(QLatin1String(":Page_Resize:")))
            out.append(e);
    return out;
}

// Counts captured lines equal to exact in full, so a line that merely contains it does not count.
// Used to prove that a message appears exactly once or not at all.
int countLines(const test::LogCapture &log, const QString &exact)
{
    int n = 0;
    for (const QString &l : log.lines())
        if (l == exact)
            ++n;
    return n;
}

// A navigation controller with a page manager over it whose main page is a
// recording page named "main" under the id "MainPage"; further pages "a",
// "b", "c" are registered (not created) under the ids "PageA", "PageB",
// "PageC" when asked.
struct Harness
{
    // Parent of every RecPage the harness and the tests create, so they are deleted with it unless
    // the manager releases them first.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    std::unique_ptr<NavigationController> nav = std::make_unique<NavigationController>();
    // Owned by the controller, which is passed as its parent.
    PageManager *pm = nullptr;
    RecPage *main = nullptr;
    // Pages by name, main included, so a test reaches a page from a name on the stack.
    QHash<QString, RecPage *> pages;
    // What the initialiser saw while it ran.
    bool initRan = false;
    bool initReachedMain = false;
    // These two start true while the test expects false, so an initialiser that never ran cannot
    // pass by default.
    bool initMainRegistered = true;
    bool initMainCreated = true;

    // registerOthers adds pages a, b and c. show maps the controller on screen and waits for it to
    // be exposed, which the tests relying on real resizes and visible buttons need.
    explicit Harness(bool registerOthers = true, bool show = false)
    {
        g_events.clear();
        nav->resize(480, 360);
        if (show) {
            nav->show();
            QVERIFY(QTest::qWaitForWindowExposed(nav.get()));
        }
        // The constructor runs inside inCall, so callbacks it raises itself, such as the main
        // page's Page_Created, record as direct.
        inCall([&] {
            pm = new PageManager(
                nav.get(), QStringLiteral("MainPage"),
                [&]() -> Page * {
                    main = new RecPage(QStringLiteral("main"), owner.get());
                    return main;
                },
                [&](Page *page) {
                    initRan = true;
                    PageManager *reached = PageManager::instance();
                    initReachedMain = reached && reached->mainPage() == page && page == main;
                    initMainRegistered = reached && reached->hasPage(QStringLiteral("MainPage"));
                    initMainCreated = page->isCreated();
                },
                nav.get());
        });
        pages.insert(QStringLiteral("main"), main);
        // Registered in the order a, b, c under PageA, PageB and PageC. The pause test expects
        // Background callbacks in this order, after main.
        if (registerOthers) {
            for (const char *n : {"a", "b", "c"}) {
                auto *p = new RecPage(QLatin1String(n), owner.get());
                pages.insert(QLatin1String(n), p);
                pm->AddPage(QStringLiteral("Page") + QString(QLatin1String(n)).toUpper(), p);
            }
        }
    }
    // The controller goes first, taking the manager and the root views with it, before the pages
    // under owner are deleted.
    ~Harness()
    {
        // The controller owns the manager and the pages' root views.
        nav.reset();
        owner.reset();
    }

    static QString idOf(const QString &name)
    {
        // For example, a gives PageA and main gives MainPage: the ids the constructor registered.
        return name == QLatin1String("main") ? QStringLiteral("MainPage")
                                             : QStringLiteral("Page") + name.toUpper();
    }

    QStringList stackNames() const
    {
        QStringList out;
        // The cast relies on every page the tests put on the stack being a RecPage.
        for (Page *p : pm->stack())
            out.append(static_cast<RecPage *>(p)->name);
        return out;
    }

    // Brings the stack to main followed by the named pages, then lets the
    // queued callbacks run and forgets the recorded events.
    void pushAll(const QStringList &names)
    {
        // Each id is shown in turn, so a then b leaves the stack as main, a, b.
        for (const QString &n : names)
            pm->ShowPage(idOf(n));
        spin();
        g_events.clear();
    }

    // Reads the label the controller names navtitle.
    QString navTitle() const { return nav->findChild<QLabel *>(QStringLiteral("navtitle"))->text(); }
    QToolButton *backButton() const { return nav->findChild<QToolButton *>(QStringLiteral("navback")); }
};

} // namespace

class TstPageManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void firstPageShownAtStart();
    void idsIgnoreCase_data();
    void idsIgnoreCase();
    void duplicateIdKeepsFirst_data();
    void duplicateIdKeepsFirst();
    void addPageDoesNotCreate();
    void addPageAndCreateCreatesOnce();
    void showOperations_data();
    void showOperations();
    void closePage_data();
    void closePage();
    void removePage_data();
    void removePage();
    void removeUnknownIdIsHarmless();
    void menuReplacedAtEachLogin();
    void replaceWhileBelowTop();
    void titles();
    void pauseGivesDisappearAndBackgroundAtOnce();
    void resumeSequences_data();
    void resumeSequences();
    void resizeGivesRootSize();
    void backControl_data();
    void backControl();
    void backControlWithOnePage();
    void eventLogging_data();
    void eventLogging();
};

void TstPageManager::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // Enables info messages of the vorn category, so the manager's info lines are emitted and
    // LogCapture can see them.
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.info=true"));
}

void TstPageManager::firstPageShownAtStart()
{
    // Only the main page, so the registry holds just one id.
    Harness h(false);
    QVERIFY(h.initRan);
    QVERIFY2(h.initReachedMain, "the initialiser reaches the main page through the manager");
    // The initialiser runs before the main page is registered or created, yet instance() already
    // returns the manager.
    QVERIFY2(!h.initMainRegistered, "the main page is registered only after the initialiser");
    QVERIFY(!h.initMainCreated);
    QCOMPARE(PageManager::instance(), h.pm);
    QCOMPARE(h.pm->mainPage(), h.main);
    QVERIFY(h.pm->inForeground());

    // Created inside the construction, shown at once, appearance still pending.
    QCOMPARE(lifecycle(), QStringList{QStringLiteral("main:Page_Created:direct")});
    QVERIFY(h.main->createdRoot);
    QCOMPARE(h.main->createdRoot, h.main->root());
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
    QCOMPARE(h.nav->views(), QList<QWidget *>{h.main->root()});
    // Ids are stored lower-cased: MainPage is listed as mainpage.
    QCOMPARE(h.pm->ids(), QStringList{QStringLiteral("mainpage")});

    spin();
    QCOMPARE(lifecycle(), (QStringList{QStringLiteral("main:Page_Created:direct"),
                                       QStringLiteral("main:Page_Appear:queued")}));
    // A second pass of the event loop must not repeat Page_Appear.
    spin();
    QCOMPARE(lifecycle().count(QStringLiteral("main:Page_Appear:queued")), 1);
}

void TstPageManager::idsIgnoreCase_data()
{
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("lookup");
    QTest::newRow("same") << "pgMenu" << "pgMenu";
    QTest::newRow("lower") << "pgMenu" << "pgmenu";
    QTest::newRow("upper") << "pgMenu" << "PGMENU";
    QTest::newRow("mixed") << "pgMenu" << "PgMeNu";
    // The registered case does not matter either: RSG_CAJA is found as rsg_caja.
    QTest::newRow("registered upper") << "RSG_CAJA" << "rsg_caja";
}

void TstPageManager::idsIgnoreCase()
{
    QFETCH(QString, registered);
    QFETCH(QString, lookup);
    Harness h(false);
    spin();
    auto *page = new RecPage(QStringLiteral("x"), h.owner.get());
    h.pm->AddPage(registered, page);
    QCOMPARE(h.pm->GetPage(lookup), page);
    QVERIFY(h.pm->hasPage(lookup));
    // ids() lists the lower-cased form, e.g. pgMenu as pgmenu.
    QVERIFY(h.pm->ids().contains(registered.toLower()));
    // A longer id does not match, so lookup uses the whole id, not a prefix.
    QVERIFY(!h.pm->hasPage(lookup + QLatin1Char('x')));
    QCOMPARE(h.pm->GetPage(QStringLiteral("mainpage")), h.main);
    QCOMPARE(h.pm->GetPage(QStringLiteral("MAINPAGE")), h.main);

    g_events.clear();
    // Showing the page by a differently cased id pushes the same page.
    inCall([&] { h.pm->ShowPage(lookup); });
    QCOMPARE(h.stackNames(), (QStringList{QStringLiteral("main"), QStringLiteral("x")}));
    QCOMPARE(h.pm->GetTopPage(), page);
}

void TstPageManager::duplicateIdKeepsFirst_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("viaCreate");
    QTest::newRow("same id") << "Condi" << "Condi" << false;
    QTest::newRow("other case") << "Condi" << "CONDI" << false;
    QTest::newRow("other case, register and create") << "pServ" << "PSERV" << true;
    QTest::newRow("main page id") << "MainPage" << "mainpage" << true;
}

void TstPageManager::duplicateIdKeepsFirst()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, viaCreate);
    Harness h(false);
    spin();
    // For the MainPage row the id already belongs to the main page, which is then the page
    // expected to be kept.
    Page *kept = h.pm->GetPage(first);
    if (!kept) {
        auto *p = new RecPage(QStringLiteral("first"), h.owner.get());
        h.pm->AddPage(first, p);
        kept = p;
    }
    QCOMPARE(h.pm->GetPage(first), kept);
    const QStringList idsBefore = h.pm->ids();
    g_events.clear();

    test::LogCapture log;
    auto *other = new RecPage(QStringLiteral("second"), h.owner.get());
    inCall([&] {
        if (viaCreate)
            h.pm->AddPageAndCreate(second, other);
        else
            h.pm->AddPage(second, other);
    });
    // The log names the rejected id lower-cased, e.g. CONDI as condi, and the line appears exactly
    // once.
    QCOMPARE(countLines(log, QStringLiteral("Page with this id already exists: ") + second.toLower()
                                 + QStringLiteral("!")),
             1);
    QCOMPARE(h.pm->GetPage(second), kept);
    QCOMPARE(h.pm->GetPage(first), kept);
    QCOMPARE(h.pm->ids(), idsBefore);
    // Even AddPageAndCreate leaves the rejected page uncreated.
    QVERIFY(!other->isCreated());
    spin();
    // No callbacks at all, not even queued ones, for either page.
    QVERIFY2(lifecycle().isEmpty(), qPrintable(lifecycle().join(QLatin1Char(','))));
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
}

void TstPageManager::addPageDoesNotCreate()
{
    Harness h(false);
    spin();
    g_events.clear();
    auto *p = new RecPage(QStringLiteral("p"), h.owner.get());
    // Registered as RSMiOS and found as rsmios, with no callback.
    inCall([&] { h.pm->AddPage(QStringLiteral("RSMiOS"), p); });
    QVERIFY(h.pm->hasPage(QStringLiteral("rsmios")));
    QVERIFY(!p->isCreated());
    spin();
    QVERIFY(lifecycle().isEmpty());
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
}

void TstPageManager::addPageAndCreateCreatesOnce()
{
    Harness h(false);
    spin();
    g_events.clear();
    auto *p = new RecPage(QStringLiteral("help"), h.owner.get());
    inCall([&] { h.pm->AddPageAndCreate(QStringLiteral("Help"), p); });
    // Page_Created is raised inside the call itself.
    QCOMPARE(lifecycle(), QStringList{QStringLiteral("help:Page_Created:direct")});
    QVERIFY(p->createdRoot);
    QCOMPARE(p->createdRoot, p->root());
    // Registered and created, but not shown.
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
    spin();
    QCOMPARE(lifecycle().size(), 1);

    // Showing, closing and showing again never creates it a second time.
    inCall([&] { h.pm->ShowPage(QStringLiteral("HELP")); });
    spin();
    inCall([&] { h.pm->ClosePage(p); });
    spin();
    inCall([&] { h.pm->ShowPage(QStringLiteral("help")); });
    spin();
    // Two appearances, one per show, but only one creation.
    QCOMPARE(lifecycle().count(QStringLiteral("help:Page_Created:direct")), 1);
    QCOMPARE(lifecycle().count(QStringLiteral("help:Page_Appear:queued")), 2);
    QCOMPARE(p->root(), p->createdRoot);
}

void TstPageManager::showOperations_data()
{
    QTest::addColumn<QStringList>("before"); // shown above main, in order
    QTest::addColumn<QString>("op");         // "show" or "alone"
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("events"); // all events after the call and the event loop

    // Shorthands: disappearance and creation happen inside the call, while appearance is queued.
    const QString D = QStringLiteral("Page_Disappear:direct");
    const QString C = QStringLiteral("Page_Created:direct");
    const QString A = QStringLiteral("Page_Appear:queued");
    auto ev = [](const char *page, const QString &e) { return QLatin1String(page) + QLatin1Char(':') + e; };

    // Creation of the new page comes first, then the old top's disappearance, then the queued
    // appearance.
    QTest::newRow("push a new page") << QStringList{} << "show" << "a" << QStringList{"main", "a"}
                                     << QStringList{ev("a", C), ev("main", D), ev("a", A)};
    QTest::newRow("push on a pushed page") << QStringList{"a"} << "show" << "b" << QStringList{"main", "a", "b"}
                                           << QStringList{ev("b", C), ev("a", D), ev("b", A)};
    // Popping back to a: only c, the page on top, gets Page_Disappear; b leaves the stack
    // silently.
    QTest::newRow("re-show pops the pages above") << QStringList{"a", "b", "c"} << "show" << "a"
                                                  << QStringList{"main", "a"} << QStringList{ev("c", D), ev("a", A)};
    QTest::newRow("re-show the first page") << QStringList{"a", "b"} << "show" << "main" << QStringList{"main"}
                                            << QStringList{ev("b", D), ev("main", A)};
    // Showing the page already on top changes nothing and raises nothing.
    QTest::newRow("show the top page") << QStringList{"a", "b"} << "show" << "b" << QStringList{"main", "a", "b"}
                                       << QStringList{};
    QTest::newRow("show the only page") << QStringList{} << "show" << "main" << QStringList{"main"} << QStringList{};
    // An unregistered id is ignored.
    QTest::newRow("show an unknown id") << QStringList{"a"} << "show" << "zzz" << QStringList{"main", "a"}
                                        << QStringList{};
    // Alone: the target becomes the only page. Pages removed from beneath raise nothing; only the
    // old top gets Page_Disappear.
    QTest::newRow("alone: new page") << QStringList{"a", "b"} << "alone" << "c" << QStringList{"c"}
                                     << QStringList{ev("c", C), ev("b", D), ev("c", A)};
    QTest::newRow("alone: page lower on the stack") << QStringList{"a", "b"} << "alone" << "a" << QStringList{"a"}
                                                    << QStringList{ev("b", D), ev("a", A)};
    QTest::newRow("alone: first page") << QStringList{"a"} << "alone" << "main" << QStringList{"main"}
                                       << QStringList{ev("a", D), ev("main", A)};
    // b is already on top, so a and main leave the stack with no callbacks at all.
    QTest::newRow("alone: top page over others") << QStringList{"a", "b"} << "alone" << "b" << QStringList{"b"}
                                                 << QStringList{};
    QTest::newRow("alone: the only page") << QStringList{} << "alone" << "main" << QStringList{"main"}
                                          << QStringList{};
}

void TstPageManager::showOperations()
{
    QFETCH(QStringList, before);
    QFETCH(QString, op);
    QFETCH(QString, target);
    QFETCH(QStringList, after);
    QFETCH(QStringList, events);

    Harness h;
    h.pushAll(before);
    // zzz is never registered; Zzz keeps the mixed case the other ids have.
    const QString id = target == QLatin1String("zzz") ? QStringLiteral("Zzz") : Harness::idOf(target);
    inCall([&] {
        // show passes the id lower-cased and alone passes it upper-cased, so both calls are also
        // checked for case-insensitive lookup.
        if (op == QLatin1String("show"))
            h.pm->ShowPage(id.toLower());
        else
            h.pm->ShowPageAndRemovePreviousPages(id.toUpper());
    });
    QCOMPARE(h.stackNames(), after);
    // Nothing queued has run yet.
    QStringList direct;
    // The expected direct events are the ones raised inside the call, and they must be everything
    // recorded before the event loop runs.
    for (const QString &e : events)
        if (e.endsWith(QLatin1String(":direct")))
            direct.append(e);
    QCOMPARE(lifecycle(), direct);
    spin();
    QCOMPARE(lifecycle(), events);
    // The navigation controller shows the same stack.
    QList<QWidget *> views;
    // The controller's view list must match the manager's stack, page for page, by root view.
    for (Page *p : h.pm->stack())
        views.append(p->root());
    QCOMPARE(h.nav->views(), views);
    QCOMPARE(h.nav->topView(), h.pm->GetTopPage()->root());
}

void TstPageManager::closePage_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("close"); // a page name, or "stray" for a page never registered
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("top page") << QStringList{"a", "b"} << "b" << QStringList{"main", "a"} << ""
                              << QStringList{"b:Page_Disappear:direct", "a:Page_Appear:queued"};
    QTest::newRow("top page over the first") << QStringList{"a"} << "a" << QStringList{"main"} << ""
                                             << QStringList{"a:Page_Disappear:direct", "main:Page_Appear:queued"};
    // Closing a page below the top is refused with a log line, and the stack stays as it was.
    QTest::newRow("lower page") << QStringList{"a", "b"} << "a" << QStringList{"main", "a", "b"}
                                << "Only top page can be closed" << QStringList{};
    QTest::newRow("first page under others") << QStringList{"a"} << "main" << QStringList{"main", "a"}
                                             << "Only top page can be closed" << QStringList{};
    // The first page on the stack cannot be closed, even when it is the top.
    QTest::newRow("only page") << QStringList{} << "main" << QStringList{"main"} << "First page cannot be closed"
                               << QStringList{};
    // A page registered but not on the stack, or never registered, is ignored with no log line.
    QTest::newRow("page not on the stack") << QStringList{"a"} << "b" << QStringList{"main", "a"} << ""
                                           << QStringList{};
    QTest::newRow("page never registered") << QStringList{"a"} << "stray" << QStringList{"main", "a"} << ""
                                           << QStringList{};
}

void TstPageManager::closePage()
{
    QFETCH(QStringList, before);
    QFETCH(QString, close);
    QFETCH(QStringList, after);
    QFETCH(QString, logLine);
    QFETCH(QStringList, events);

    Harness h;
    h.pushAll(before);
    // Parented to the harness owner so it is deleted with it; it is never added to the manager.
    auto *stray = new RecPage(QStringLiteral("stray"), h.owner.get());
    Page *target = close == QLatin1String("stray") ? stray : h.pages.value(close);
    QVERIFY(target);

    test::LogCapture log;
    inCall([&] { h.pm->ClosePage(target); });
    QCOMPARE(h.stackNames(), after);
    spin();
    QCOMPARE(lifecycle(), events);
    const QString onlyTop = QStringLiteral("Only top page can be closed");
    const QString first = QStringLiteral("First page cannot be closed");
    // Each refusal message must appear exactly once in its own row and never in the other rows.
    QCOMPARE(countLines(log, onlyTop), logLine == onlyTop ? 1 : 0);
    QCOMPARE(countLines(log, first), logLine == first ? 1 : 0);
    QCOMPARE(h.nav->topView(), h.pm->GetTopPage()->root());
}

void TstPageManager::removePage_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("afterStack");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("registered only") << "registered" << QStringList{"main"} << QStringList{};
    // Created but off the stack: removal raises nothing.
    QTest::newRow("created, not shown") << "created" << QStringList{"main"} << QStringList{};
    // Removing a page under the top drops it from the stack with no callbacks; b stays on top.
    QTest::newRow("shown under the top page") << "under" << QStringList{"main", "b"} << QStringList{};
    // Removing the top page acts as closing it: a disappears inside the call and main appears
    // later.
    QTest::newRow("top page") << "top" << QStringList{"main"}
                              << QStringList{"a:Page_Disappear:direct", "main:Page_Appear:queued"};
}

void TstPageManager::removePage()
{
    QFETCH(QString, state);
    QFETCH(QStringList, afterStack);
    QFETCH(QStringList, events);

    Harness h;
    RecPage *a = h.pages.value(QStringLiteral("a"));
    if (state == QLatin1String("created")) {
        // Created through a show and a close, as a page that was visited.
        h.pushAll({QStringLiteral("a")});
        h.pm->ClosePage(a);
        QVERIFY(a->isCreated());
    }
    if (state == QLatin1String("under"))
        h.pushAll({QStringLiteral("a"), QStringLiteral("b")});
    if (state == QLatin1String("top"))
        h.pushAll({QStringLiteral("a")});
    spin();
    g_events.clear();

    // These guarded pointers turn null once the page and its root are deleted.
    QPointer<RecPage> watch(a);
    QPointer<QWidget> root(a->root());
    // Removed by the lower-cased id of the page registered as PageA.
    inCall([&] { h.pm->RemovePage(QStringLiteral("pagea")); });
    QVERIFY(!h.pm->hasPage(QStringLiteral("PageA")));
    QVERIFY(!h.pm->GetPage(QStringLiteral("PageA")));
    QVERIFY(!h.pm->ids().contains(QStringLiteral("pagea")));
    QCOMPARE(h.stackNames(), afterStack);

    // Released once the event loop runs.
    QTRY_VERIFY(watch.isNull());
    QTRY_VERIFY(root.isNull());
    QCOMPARE(lifecycle(), events);
    // The controller's top view still matches the manager's top page after the removal.
    QCOMPARE(h.pm->GetTopPage()->root(), h.nav->topView());

    // A later registration under the id adds a page anew, without complaint.
    test::LogCapture log;
    auto *again = new RecPage(QStringLiteral("again"), h.owner.get());
    inCall([&] { h.pm->AddPageAndCreate(QStringLiteral("PAGEA"), again); });
    QCOMPARE(h.pm->GetPage(QStringLiteral("pagea")), again);
    QVERIFY(again->isCreated());
    // No duplicate-id line, because the removal freed the id.
    QCOMPARE(countLines(log, QStringLiteral("Page with this id already exists: pagea!")), 0);
    inCall([&] { h.pm->ShowPage(QStringLiteral("PageA")); });
    QCOMPARE(h.pm->GetTopPage(), again);
}

void TstPageManager::removeUnknownIdIsHarmless()
{
    Harness h;
    spin();
    g_events.clear();
    const QStringList ids = h.pm->ids();
    h.pm->RemovePage(QStringLiteral("nothing"));
    spin();
    QCOMPARE(h.pm->ids(), ids);
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
    QVERIFY(lifecycle().isEmpty());
}

void TstPageManager::menuReplacedAtEachLogin()
{
    Harness h(false);
    spin();
    g_events.clear();
    test::LogCapture log;

    // First login: a menu page of its own, shown alone.
    QPointer<RecPage> menu1 = new RecPage(QStringLiteral("menu1"), h.owner.get());
    // ReplacePageAndCreate on an id not yet registered simply adds and creates the page, without
    // showing it.
    inCall([&] { h.pm->ReplacePageAndCreate(QStringLiteral("pgMenu"), menu1); });
    QCOMPARE(lifecycle(), QStringList{QStringLiteral("menu1:Page_Created:direct")});
    // Shown alone: main leaves the stack and gets Page_Disappear as the old top.
    inCall([&] { h.pm->ShowPageAndRemovePreviousPages(QStringLiteral("pgMenu")); });
    spin();
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("menu1")});
    QCOMPARE(lifecycle(), (QStringList{QStringLiteral("menu1:Page_Created:direct"),
                                       QStringLiteral("main:Page_Disappear:direct"),
                                       QStringLiteral("menu1:Page_Appear:queued")}));
    // With a single page, the back control is hidden.
    QVERIFY(h.backButton()->isHidden());
    g_events.clear();

    // A new login while that menu is registered: the new page takes its place.
    QPointer<RecPage> menu2 = new RecPage(QStringLiteral("menu2"), h.owner.get());
    // The id passes from menu1 to menu2 without a duplicate warning. menu1, on top at this point,
    // gets Page_Disappear before menu2 is created.
    inCall([&] { h.pm->ReplacePageAndCreate(QStringLiteral("PGMENU"), menu2); });
    QCOMPARE(h.pm->GetPage(QStringLiteral("pgmenu")), menu2.data());
    QVERIFY(menu2->isCreated());
    inCall([&] { h.pm->ShowPageAndRemovePreviousPages(QStringLiteral("pgMenu")); });
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("menu2")});
    // menu1 is released through the event loop.
    QTRY_VERIFY(menu1.isNull());
    spin();
    QCOMPARE(lifecycle(), (QStringList{QStringLiteral("menu1:Page_Disappear:direct"),
                                       QStringLiteral("menu2:Page_Created:direct"),
                                       QStringLiteral("menu2:Page_Appear:queued")}));
    // Still two ids: replacing does not add a second entry.
    QCOMPARE(h.pm->ids(), (QStringList{QStringLiteral("mainpage"), QStringLiteral("pgmenu")}));
    QCOMPARE(countLines(log, QStringLiteral("Page with this id already exists: pgmenu!")), 0);
    g_events.clear();

    // Logout: the main page alone, the menu page removed and released.
    inCall([&] {
        // Both calls run in one inCall: showing main alone pops menu2, which is then removed by
        // id.
        h.pm->ShowPageAndRemovePreviousPages(QStringLiteral("MainPage"));
        h.pm->RemovePage(QStringLiteral("pgMenu"));
    });
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
    QCOMPARE(h.pm->ids(), QStringList{QStringLiteral("mainpage")});
    QTRY_VERIFY(menu2.isNull());
    spin();
    QCOMPARE(lifecycle(), (QStringList{QStringLiteral("menu2:Page_Disappear:direct"),
                                       QStringLiteral("main:Page_Appear:queued")}));
    QCOMPARE(h.pm->mainPage(), h.main);
    g_events.clear();

    // Next login: a third menu page, created afresh.
    auto *menu3 = new RecPage(QStringLiteral("menu3"), h.owner.get());
    inCall([&] {
        // The same id, free again after the removal, is registered afresh.
        h.pm->ReplacePageAndCreate(QStringLiteral("pgMenu"), menu3);
        h.pm->ShowPageAndRemovePreviousPages(QStringLiteral("pgMenu"));
    });
    spin();
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("menu3")});
    QCOMPARE(lifecycle(), (QStringList{QStringLiteral("menu3:Page_Created:direct"),
                                       QStringLiteral("main:Page_Disappear:direct"),
                                       QStringLiteral("menu3:Page_Appear:queued")}));
    QCOMPARE(countLines(log, QStringLiteral("Page with this id already exists: pgmenu!")), 0);
}

void TstPageManager::replaceWhileBelowTop()
{
    // The earlier menu page is on the stack under another page: it leaves the
    // stack and is released; the page above stays where it was.
    Harness h;
    QPointer<RecPage> menu1 = new RecPage(QStringLiteral("menu1"), h.owner.get());
    // Set up outside inCall; pushAll below spins and discards these events.
    h.pm->ReplacePageAndCreate(QStringLiteral("pgMenu"), menu1);
    h.pm->ShowPage(QStringLiteral("pgMenu"));
    h.pushAll({QStringLiteral("a")});
    QCOMPARE(h.stackNames(), (QStringList{QStringLiteral("main"), QStringLiteral("menu1"), QStringLiteral("a")}));

    auto *menu2 = new RecPage(QStringLiteral("menu2"), h.owner.get());
    // Replacing a page that sits below the top drops menu1 from the stack with no Page_Disappear,
    // and a stays on top untouched.
    inCall([&] { h.pm->ReplacePageAndCreate(QStringLiteral("pgMenu"), menu2); });
    QCOMPARE(h.stackNames(), (QStringList{QStringLiteral("main"), QStringLiteral("a")}));
    QTRY_VERIFY(menu1.isNull());
    spin();
    QCOMPARE(lifecycle(), QStringList{QStringLiteral("menu2:Page_Created:direct")});
    // The controller's views drop menu1 as well.
    QCOMPARE(h.nav->views(), (QList<QWidget *>{h.main->root(), h.pages.value(QStringLiteral("a"))->root()}));
}

void TstPageManager::titles()
{
    Harness h;
    spin();
    // No title has been set yet, so the bar is empty.
    QCOMPARE(h.navTitle(), QString());
    h.pm->SetTitle(h.main, QStringLiteral("Accesos Vorn"));
    QCOMPARE(h.navTitle(), QStringLiteral("Accesos Vorn"));
    QCOMPARE(h.main->title(), QStringLiteral("Accesos Vorn"));

    // A page below or off the stack keeps its title for later.
    RecPage *a = h.pages.value(QStringLiteral("a"));
    // Setting the title of a page that is not on top stores it without touching the bar.
    h.pm->SetTitle(a, QStringLiteral("Clientes"));
    QCOMPARE(h.navTitle(), QStringLiteral("Accesos Vorn"));
    h.pm->ShowPage(QStringLiteral("PageA"));
    QCOMPARE(h.navTitle(), QStringLiteral("Clientes"));
    // Changing main's title while it sits under a leaves the bar on a's title.
    h.pm->SetTitle(h.main, QStringLiteral("Inicio"));
    QCOMPARE(h.navTitle(), QStringLiteral("Clientes"));

    // A page without a title leaves the bar empty.
    h.pm->ShowPage(QStringLiteral("PageB"));
    QCOMPARE(h.navTitle(), QString());
    h.pm->SetTitle(h.pages.value(QStringLiteral("b")), QStringLiteral("Boletas"));
    QCOMPARE(h.navTitle(), QStringLiteral("Boletas"));

    // Closing b brings back a's stored title. Showing main alone then shows the title that was set
    // while main was below.
    h.pm->ClosePage(h.pages.value(QStringLiteral("b")));
    QCOMPARE(h.navTitle(), QStringLiteral("Clientes"));
    h.pm->ShowPageAndRemovePreviousPages(QStringLiteral("MainPage"));
    QCOMPARE(h.navTitle(), QStringLiteral("Inicio"));
}

void TstPageManager::pauseGivesDisappearAndBackgroundAtOnce()
{
    Harness h;
    // a and b on the stack, c registered but never shown.
    h.pushAll({QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(h.pm->inForeground());

    // Pause raises the top page's Page_Disappear, then Page_Background for every registered page
    // in registration order, including c, which was never shown. All of these run inside the call.
    inCall([&] { h.pm->Pause(); });
    const QStringList atOnce{QStringLiteral("b:Page_Disappear:direct"), QStringLiteral("main:Page_Background:direct"),
                             QStringLiteral("a:Page_Background:direct"), QStringLiteral("b:Page_Background:direct"),
                             QStringLiteral("c:Page_Background:direct")};
    QCOMPARE(lifecycle(), atOnce);
    QVERIFY(!h.pm->inForeground());
    spin();
    // The event loop adds nothing queued, and the stack is kept as it was.
    QCOMPARE(lifecycle(), atOnce);
    QCOMPARE(h.stackNames(), (QStringList{QStringLiteral("main"), QStringLiteral("a"), QStringLiteral("b")}));
    g_events.clear();

    // Back: every page's Page_Foreground and the top page's Page_Appear,
    // all after the call has returned to the event loop.
    inCall([&] { h.pm->Resume(); });
    // Resume switches inForeground at once but raises no callback inside the call.
    QVERIFY(h.pm->inForeground());
    QVERIFY(lifecycle().isEmpty());
    spin();
    QStringList back = lifecycle();
    // Exactly one Page_Appear, for b on top. The Foreground order is not fixed, so the rest is
    // sorted before comparing.
    QCOMPARE(back.count(QStringLiteral("b:Page_Appear:queued")), 1);
    back.removeAll(QStringLiteral("b:Page_Appear:queued"));
    back.sort();
    QCOMPARE(back, (QStringList{QStringLiteral("a:Page_Foreground:queued"), QStringLiteral("b:Page_Foreground:queued"),
                                QStringLiteral("c:Page_Foreground:queued"),
                                QStringLiteral("main:Page_Foreground:queued")}));
}

void TstPageManager::resumeSequences_data()
{
    QTest::addColumn<QString>("steps"); // P = pause, R = resume; the event loop runs after each
    QTest::addColumn<int>("appears");   // Page_Appear of the top page over the whole sequence
    QTest::newRow("pause, resume") << "PR" << 1;
    // Resume without a pause gives Page_Foreground to every page but no Page_Appear, since the top
    // page never disappeared.
    QTest::newRow("resume at launch") << "R" << 0;
    // A second Resume adds Page_Foreground again but no second Page_Appear: two Foreground and one
    // Appear.
    QTest::newRow("resume twice after one pause") << "PRR" << 1;
    QTest::newRow("two round trips") << "PRPR" << 2;
    // Two pauses give two Background callbacks per page, but the one resume gives only one
    // Page_Appear.
    QTest::newRow("pause twice, resume once") << "PPR" << 1;
    QTest::newRow("pause only") << "P" << 0;
}

void TstPageManager::resumeSequences()
{
    QFETCH(QString, steps);
    QFETCH(int, appears);
    Harness h;
    h.pushAll({QStringLiteral("a")});
    // Each step runs in its own manager call, followed by the event loop.
    for (const QChar s : steps) {
        inCall([&] {
            if (s == QLatin1Char('P'))
                h.pm->Pause();
            else
                h.pm->Resume();
        });
        spin();
    }
    const QStringList ev = lifecycle();
    QCOMPARE(ev.count(QStringLiteral("a:Page_Appear:queued")), appears);
    // main, which sits below a, never appears, and no Page_Appear is ever raised inside a call.
    QCOMPARE(ev.count(QStringLiteral("main:Page_Appear:queued")), 0);
    QCOMPARE(ev.filter(QStringLiteral(":Page_Appear:direct")).size(), 0);
    const int resumes = steps.count(QLatin1Char('R'));
    const int pauses = steps.count(QLatin1Char('P'));
    for (const char *n : {"main", "a", "b", "c"}) {
        // Foreground counts every Resume and Background counts every Pause, for all four pages
        // including c, which was never shown. For example, PRR gives 2 and 1.
        QCOMPARE(ev.count(QLatin1String(n) + QStringLiteral(":Page_Foreground:queued")), resumes);
        QCOMPARE(ev.count(QLatin1String(n) + QStringLiteral(":Page_Background:direct")), pauses);
    }
    // The foreground state follows the last step: PPR ends on R and gives true, while P alone
    // gives false.
    QCOMPARE(h.pm->inForeground(), steps.endsWith(QLatin1Char('R')));
}

void TstPageManager::resizeGivesRootSize()
{
    // Shown on screen, so the window system delivers real resizes.
    Harness h(true, true);
    spin();
    auto *stackView = h.nav->findChild<QStackedWidget *>(QStringLiteral("navstack"));
    QVERIFY(stackView);
    // The resize arrives through the event loop once the window is exposed. The size reported is
    // the root's, which fills the controller's stack view.
    QTRY_VERIFY(!h.main->resizes.isEmpty());
    QCOMPARE(h.main->resizes.last(), h.main->root()->size());
    QCOMPARE(h.main->root()->size(), stackView->size());
    QVERIFY(h.main->root()->width() > 0 && h.main->root()->height() > 0);

    const QSize before = h.main->root()->size();
    // Resizing the controller changes the stack view and so the root, and the last reported size
    // must follow.
    h.nav->resize(700, 520);
    QTRY_COMPARE(h.main->resizes.last(), h.main->root()->size());
    QVERIFY(h.main->root()->size() != before);
    QCOMPARE(h.main->resizes.last(), stackView->size());

    RecPage *a = h.pages.value(QStringLiteral("a"));
    // A page shown later is also given the stack view's size.
    h.pm->ShowPage(QStringLiteral("PageA"));
    QTRY_VERIFY(!a->resizes.isEmpty());
    QCOMPARE(a->resizes.last(), a->root()->size());
    QCOMPARE(a->resizes.last(), stackView->size());
}

void TstPageManager::backControl_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("events");
    // Granted: the request, the disappearance and the appearance all come from the event loop, so
    // all three are queued.
    QTest::newRow("close request granted")
        << true << QStringList{"main", "a"}
        << QStringList{"b:Page_CloseRequest:queued", "b:Page_Disappear:queued", "a:Page_Appear:queued"};
    // Refused: only the request is raised, and the stack is unchanged.
    QTest::newRow("close request refused") << false << QStringList{"main", "a", "b"}
                                           << QStringList{"b:Page_CloseRequest:queued"};
}

void TstPageManager::backControl()
{
    QFETCH(bool, allow);
    QFETCH(QStringList, after);
    QFETCH(QStringList, events);
    Harness h(true, true);
    h.pushAll({QStringLiteral("a"), QStringLiteral("b")});
    RecPage *b = h.pages.value(QStringLiteral("b"));
    b->allowClose = allow;
    QToolButton *back = h.backButton();
    QVERIFY(back);
    // Visible because the stack holds more than one page and the window is shown.
    QVERIFY(back->isVisible());

    // A real click: it comes from the event loop, so every callback it causes
    // is recorded as outside a manager call of the test.
    QTest::mouseClick(back, Qt::LeftButton);
    spin();
    QCOMPARE(b->closeRequests, 1);
    QCOMPARE(h.stackNames(), after);
    QCOMPARE(lifecycle(), events);

    // Refused: the next back control asks again.
    if (!allow) {
        b->allowClose = true;
        // click() emits the button's signal without a mouse event.
        back->click();
        spin();
        QCOMPARE(b->closeRequests, 2);
        QCOMPARE(h.stackNames(), (QStringList{QStringLiteral("main"), QStringLiteral("a")}));
    }
}

void TstPageManager::backControlWithOnePage()
{
    Harness h(true, true);
    h.pushAll({QStringLiteral("a")});
    QVERIFY(h.backButton()->isVisible());
    h.pm->ClosePage(h.pages.value(QStringLiteral("a")));
    // Going back to one page hides the back control.
    QVERIFY(!h.backButton()->isVisible());
    spin();
    g_events.clear();
    // Even when raised, the back control never leaves the only page.
    Q_EMIT h.nav->backRequested();
    spin();
    QCOMPARE(h.stackNames(), QStringList{QStringLiteral("main")});
    // No close request reaches the only page.
    QCOMPARE(h.main->closeRequests, 0);
    QVERIFY(lifecycle().isEmpty());
}

void TstPageManager::eventLogging_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TstPageManager::eventLogging()
{
    QFETCH(bool, on);
    Harness h(true, true);
    spin();
    // Event logging is off by default.
    QVERIFY(!h.pm->logEvents());
    h.pm->setLogEvents(on);
    QCOMPARE(h.pm->logEvents(), on);
    test::LogCapture log;
    g_events.clear();

    // A push, a pause and resume, a back click, then showing and removing PageB: enough to raise
    // at least ten callbacks.
    h.pm->ShowPage(QStringLiteral("PageA"));
    spin();
    h.pm->Pause();
    h.pm->Resume();
    spin();
    h.backButton()->click();
    spin();
    // PageB is already registered by the harness, so this call is rejected, and b is created by
    // the ShowPage below instead.
    h.pm->AddPageAndCreate(QStringLiteral("PageB"), h.pages.value(QStringLiteral("b")));
    h.pm->ShowPage(QStringLiteral("PageB"));
    h.pm->RemovePage(QStringLiteral("PageB"));
    spin();

    QVERIFY(g_events.size() >= 10);
    QStringList pageLines;
    // Only lines containing Page_ count, so the duplicate-id line, which has none, is left out.
    for (const QString &l : log.lines())
        if (l.contains(QLatin1String("Page_")))
            pageLines.append(l);
    if (!on) {
        QVERIFY2(pageLines.isEmpty(), qPrintable(pageLines.join(QLatin1Char('\n'))));
        return;
    }
    // One line per callback raised, naming the event and the page's id, in order.
    QCOMPARE(pageLines.size(), g_events.size());
    for (int i = 0; i < g_events.size(); ++i) {
        const QStringList parts = g_events.at(i).split(QLatin1Char(':'));
        // The log names the page by its lower-cased id, e.g. a as pagea.
        const QString id = Harness::idOf(parts.at(0)).toLower();
        QVERIFY2(pageLines.at(i).contains(parts.at(1)) && pageLines.at(i).contains(id),
                 qPrintable(pageLines.at(i) + QStringLiteral(" <> ") + g_events.at(i)));
    }
}

QTEST_MAIN(TstPageManager)
#include "tst_pagemanager.moc"
