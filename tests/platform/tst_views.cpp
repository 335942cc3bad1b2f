// The platform's views (drop-down list, radio buttons, hint field, item list,
// tab bar), panel animations, the layout loader, the one-shot timer and the
// delivery of custom-view events by name to their owner.
#include "eventmarker.h"
#include "testenv.h"

#include "core/util/resources.h"
#include "platform/events.h"
#include "platform/views.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vorn;

namespace {

// The view's accessible name, or else the name a screen reader derives from
// its text (a drop-down list's derived name is only its current text).
QString accessibleNameOf(QWidget *w)
{
    // An explicit accessible name always wins over a derived one.
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    // For a combo box a derived name would only be its current item, not a label, so none counts
    // as found.
    if (w->inherits("QComboBox"))
        return QString();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    // Without an accessibility interface the name is empty.
    return iface ? iface->text(QAccessible::Name) : QString();
}

// An owner of custom views: records every handler call, with the sender seen
// during the call.
class Owner : public QObject
{
    Q_OBJECT
public:
    // One entry per handler call, in call order. The " inside" suffix marks a call made while
    // depth > 0.
    QStringList calls;
    // Parallel to calls: the events::eventSender() value seen at the time of each call.
    QList<QObject *> senders;
    int depth = 0; // > 0 while a test's own call chain runs

    // Invokable rather than a slot, and in lower case: events reach it through the meta-object by
    // name, with case ignored.
    Q_INVOKABLE void btn1_click() { record(QStringLiteral("btn1_click")); }
    Q_INVOKABLE void cbx_selectedindexchanged(int index)
    {
        // The index is written into the recorded text, so the tests can compare the arguments an
        // event delivered.
        record(QStringLiteral("cbx_selectedindexchanged(%1)").arg(index));
    }
    Q_INVOKABLE void texto_changed(const QString &old, const QString &now)
    {
        record(QStringLiteral("texto_changed(%1,%2)").arg(old, now));
    }

public Q_SLOTS:
    // Slots with capitals in their names; an event name in lower case still finds them.
    void Guardar_Click() { record(QStringLiteral("Guardar_Click")); }
    void footerMenu_Tab1Click() { record(QStringLiteral("footerMenu_Tab1Click")); }
    void footerMenu_Tab2Click() { record(QStringLiteral("footerMenu_Tab2Click")); }

private:
    // Invokable but private: eventsWithoutHandlerAreDropped expects an event naming it to be
    // dropped like one with no handler.
    Q_INVOKABLE void oculto_click() { record(QStringLiteral("oculto_click")); }
    void record(const QString &call)
    {
        calls.append(depth > 0 ? call + QStringLiteral(" inside") : call);
        senders.append(events::eventSender());
    }
};

// Wraps events::waitFor in a coroutine the test can hold and run. The result is the event's
// arguments, or nullopt once the owner is gone.
QCoro::Task<std::optional<QVariantList>> waitForEvent(QObject *owner, QString name)
{
    co_return co_await events::waitFor(owner, name);
}

// Lets the event loop run for ms milliseconds (30 by default), so queued and deferred work gets
// done.
void spin(int ms = 30)
{
    QTest::qWait(ms);
}

} // namespace

class TstViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // events
    void eventsArePostedAndMatchedIgnoringCase_data();
    void eventsArePostedAndMatchedIgnoringCase();
    void eventArgumentsReachTheHandler();
    void eventsKeepTheirOrder();
    void eventsWithoutHandlerAreDropped_data();
    void eventsWithoutHandlerAreDropped();
    void eventForAnOwnerGoneIsDropped();
    void waitingCoroutineGetsTheEventInstead();
    void waitingCoroutineEndsWhenTheOwnerGoes();

    // drop-down list
    void dropDownItemsFromCodeRaiseNothing();
    void dropDownPickByUser_data();
    void dropDownPickByUser();
    void dropDownRealPick_data();
    void dropDownRealPick();

    // radio buttons, hint field
    void radioRaisesOnlyWhenTheUserTurnsItOn();
    void hintFieldEnterMaskAndName();
    void hintFieldEnterStaysInTheField();

    // tab bar, item list
    void tabBarClicksAndSelect();
    void tabBarHandsClicksToNamedHandlers();
    void itemListValuesAndClicks();
    void itemListBulkBuildsOnlyWhatComesIntoView_data();
    void itemListBulkBuildsOnlyWhatComesIntoView();
    void itemListBulkTapsAndAccessibleText();
    void itemListBulkAfterClearUsesTheNewBuilder();
    void itemListBulkMixesWithSingleAdds();

    // animations and panels
    void fadeLatestWins_data();
    void fadeLatestWins();
    void fadeInAgainStartsTransparent();
    void moveLatestWins();
    void clearPanelRemovesEveryView();

    // layouts, timer, indicator
    void layoutsLoadByName();
    void layoutMissingIsLogged();
    void oneShotTimerTicksOnce();
    void loadingIndicatorHasAName();

private:
    // Recreated before each test. Views made with it as parent are deleted with it, so the tests
    // never delete them themselves.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Owner> m_owner;
};

void TstViews::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // Makes the resources available for the whole run; the layout tests load from them.
    initResources();
}

void TstViews::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 600);
    m_window->show();
    // Each test starts with a shown, exposed window, so clicks, focus and visibility checks act on
    // real on-screen views.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_owner = std::make_unique<Owner>();
}

void TstViews::cleanup()
{
    // The owner goes first, then the window. spin() then lets deferred deletions and leftover
    // posted events run before the next test.
    m_owner.reset();
    m_window.reset();
    spin();
}

// ------------------------------------------------------------------ events

void TstViews::eventsArePostedAndMatchedIgnoringCase_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("call");
    // The event name differs from the method only in case; the expected call is the record text of
    // the method that must run.
    QTest::newRow("as the view names it") << QStringLiteral("btn1_Click") << QStringLiteral("btn1_click");
    QTest::newRow("upper case") << QStringLiteral("BTN1_CLICK") << QStringLiteral("btn1_click");
    QTest::newRow("slot with capitals") << QStringLiteral("guardar_click") << QStringLiteral("Guardar_Click");
}

void TstViews::eventsArePostedAndMatchedIgnoringCase()
{
    QFETCH(QString, event);
    QFETCH(QString, call);
    QObject view;
    // If the handler ran inside post() it would record " inside". The empty list right after
    // post() proves that delivery is queued, not immediate.
    m_owner->depth = 1;
    events::post(m_owner.get(), &view, event);
    m_owner->depth = 0;
    QVERIFY(m_owner->calls.isEmpty()); // never inside the posting call
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{call});
    // During the call the sender is the view that was posted; outside any handler eventSender()
    // gives nullptr.
    QCOMPARE(m_owner->senders, QList<QObject *>{&view});
    QCOMPARE(events::eventSender(), nullptr);
}

void TstViews::eventArgumentsReachTheHandler()
{
    QObject view;
    // The argument list is matched to the handler's parameters. Two events for the same handler
    // keep their own values, 3 then 0.
    events::post(m_owner.get(), &view, QStringLiteral("cbx_SelectedIndexChanged"), {QVariant(3)});
    events::post(m_owner.get(), &view, QStringLiteral("cbx_SelectedIndexChanged"), {QVariant(0)});
    events::post(m_owner.get(), &view, QStringLiteral("Texto_Changed"),
                 {QVariant(QStringLiteral("a")), QVariant(QStringLiteral("b"))});
    QVERIFY(test::waitUntil([this]() { return m_owner->calls.size() == 3; }, 2000));
    QCOMPARE(m_owner->calls, (QStringList{QStringLiteral("cbx_selectedindexchanged(3)"),
                                          QStringLiteral("cbx_selectedindexchanged(0)"),
                                          QStringLiteral("texto_changed(a,b)")}));
}

void TstViews::eventsKeepTheirOrder()
{
    QObject a, b;
    // Three events from two senders are delivered in the order posted, each with its own sender.
    events::post(m_owner.get(), &a, QStringLiteral("btn1_Click"));
    events::post(m_owner.get(), &b, QStringLiteral("Guardar_Click"));
    events::post(m_owner.get(), &b, QStringLiteral("btn1_Click"));
    QVERIFY(test::waitUntil([this]() { return m_owner->calls.size() == 3; }, 2000));
    QCOMPARE(m_owner->calls, (QStringList{QStringLiteral("btn1_click"), QStringLiteral("Guardar_Click"),
                                          QStringLiteral("btn1_click")}));
    QCOMPARE(m_owner->senders, (QList<QObject *>{&a, &b, &b}));
}

void TstViews::eventsWithoutHandlerAreDropped_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QVariantList>("args");
    QTest::newRow("no such method") << QStringLiteral("btn2_Click") << QVariantList();
    QTest::newRow("private method") << QStringLiteral("oculto_Click") << QVariantList();
    // btn1_click takes no parameter, so an event carrying one argument finds no handler.
    QTest::newRow("wrong argument count") << QStringLiteral("btn1_Click") << QVariantList{1};
    // A name that is only the prefix of a handler's name does not match it.
    QTest::newRow("prefix only") << QStringLiteral("btn1") << QVariantList();
}

void TstViews::eventsWithoutHandlerAreDropped()
{
    QFETCH(QString, event);
    QFETCH(QVariantList, args);
    QObject view;
    test::LogCapture log;
    events::post(m_owner.get(), &view, event, args);
    // Events keep their order, so when this marker has been handled the dropped event would
    // already have run. The empty log shows it was dropped quietly.
    events::post(m_owner.get(), &view, QStringLiteral("Guardar_Click")); // a marker behind it
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("Guardar_Click")});
    QVERIFY(log.lines().isEmpty());
}

void TstViews::eventForAnOwnerGoneIsDropped()
{
    auto *owner = new Owner();
    QPointer<Owner> guard(owner);
    QObject view;
    // The event is still queued when its owner is deleted. Delivery must skip it and still handle
    // the later event for m_owner.
    events::post(owner, &view, QStringLiteral("btn1_Click"));
    delete owner;
    events::post(m_owner.get(), &view, QStringLiteral("btn1_Click"));
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QVERIFY(!guard);
}

void TstViews::waitingCoroutineGetsTheEventInstead()
{
    QObject view;
    // Starts waiting before anything is posted. The wait is registered before the event arrives,
    // so the event goes to the wait and not to the handler.
    auto task = waitForEvent(m_owner.get(), QStringLiteral("cbx_selectedindexchanged"));
    QVERIFY(!task.isReady());
    events::post(m_owner.get(), &view, QStringLiteral("CBX_SelectedIndexChanged"), {QVariant(2)});
    const std::optional<QVariantList> args = test::runTask(std::move(task), 2000);
    QVERIFY(args.has_value());
    QCOMPARE(*args, QVariantList{QVariant(2)});
    // Flushes posted events, so an empty call list proves the handler did not run as well.
    test::eventsDelivered();
    QVERIFY(m_owner->calls.isEmpty());

    // The wait is used up: the next event goes to the handler.
    events::post(m_owner.get(), &view, QStringLiteral("cbx_SelectedIndexChanged"), {QVariant(4)});
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("cbx_selectedindexchanged(4)")});
}

void TstViews::waitingCoroutineEndsWhenTheOwnerGoes()
{
    auto *owner = new Owner();
    auto task = waitForEvent(owner, QStringLiteral("btn1_Click"));
    QVERIFY(!task.isReady());
    // Deleting the owner ends the wait with nullopt instead of leaving it pending.
    delete owner;
    const std::optional<QVariantList> args = test::runTask(std::move(task), 2000);
    QVERIFY(!args.has_value());
}

// ---------------------------------------------------------- drop-down list

void TstViews::dropDownItemsFromCodeRaiseNothing()
{
    auto *dd = new DropDown(m_window.get());
    dd->show();
    QSignalSpy picked(dd, &DropDown::picked);
    // A new list has no selection (-1).
    QCOMPARE(dd->selectedIndex(), -1);

    dd->setItems({QString(), QStringLiteral("Ruta 1"), QStringLiteral("Ruta 2")});
    QCOMPARE(dd->items(), (QStringList{QString(), QStringLiteral("Ruta 1"), QStringLiteral("Ruta 2")}));
    // setItems selects item 0 even when that item is an empty text.
    QCOMPARE(dd->selectedIndex(), 0);
    QCOMPARE(dd->selectedItem(), QString());

    dd->setSelectedIndex(2);
    QCOMPARE(dd->selectedIndex(), 2);
    QCOMPARE(dd->selectedItem(), QStringLiteral("Ruta 2"));

    // New items select item 0 again, whatever was selected.
    dd->setItems({QStringLiteral("A"), QStringLiteral("B")});
    QCOMPARE(dd->selectedIndex(), 0);
    QCOMPARE(dd->selectedItem(), QStringLiteral("A"));

    dd->setItems({});
    // With no items the selection falls back to -1 and the selected item to an empty text.
    QCOMPARE(dd->selectedIndex(), -1);
    QCOMPARE(dd->selectedItem(), QString());
    test::eventsDelivered();
    // None of the changes made from code raised picked.
    QCOMPARE(picked.count(), 0);
}

void TstViews::dropDownPickByUser_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<int>("pick");
    // expected -2 is the marker for "nothing raised and the selection unchanged"; other values are
    // the index that picked must carry.
    QTest::addColumn<int>("expected"); // -2: nothing raised

    const QStringList routes{QString(), QStringLiteral("Ruta 1"), QStringLiteral("Ruta 2")};
    QTest::newRow("the empty first item") << routes << 2 << 0 << 0;
    QTest::newRow("the item already selected") << routes << 1 << 1 << 1;
    QTest::newRow("another item") << routes << 0 << 2 << 2;
    // Picking index 3 ("Ana") resolves to index 1, the first item with that text.
    QTest::newRow("same text picks the first")
        << QStringList{QString(), QStringLiteral("Ana"), QStringLiteral("Luis"), QStringLiteral("Ana")} << 0 << 3
        << 1;
    // Matching by text is case-sensitive: "Ana" at index 1 is not taken for "ana" at index 0.
    QTest::newRow("same text differing in case is another item")
        << QStringList{QStringLiteral("ana"), QStringLiteral("Ana")} << 0 << 1 << 1;
    // Index 5 with three items raises nothing and keeps selection 1.
    QTest::newRow("out of range raises nothing") << routes << 1 << 5 << -2;
}

void TstViews::dropDownPickByUser()
{
    QFETCH(QStringList, items);
    QFETCH(int, selectedBefore);
    QFETCH(int, pick);
    QFETCH(int, expected);

    auto *dd = new DropDown(m_window.get());
    dd->setItems(items);
    dd->setSelectedIndex(selectedBefore);
    QSignalSpy picked(dd, &DropDown::picked);
    // Stands for a user's pick without going through the popup.
    dd->pickByUser(pick);
    if (expected == -2) {
        QCOMPARE(picked.count(), 0);
        QCOMPARE(dd->selectedIndex(), selectedBefore);
        return;
    }
    // Exactly one picked, even when the item picked was already selected.
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().toInt(), expected);
    QCOMPARE(dd->selectedIndex(), expected);
}

void TstViews::dropDownRealPick_data()
{
    QTest::addColumn<QString>("how"); // popup, keys
    QTest::addColumn<int>("pick");
    QTest::addColumn<int>("expected");
    QTest::newRow("popup: another item") << QStringLiteral("popup") << 2 << 2;
    QTest::newRow("popup: the selected item again") << QStringLiteral("popup") << 0 << 0;
    // A click on row 3 ("Ana") gives 1, the first row with that text, as pickByUser does.
    QTest::newRow("popup: a repeated text") << QStringLiteral("popup") << 3 << 1;
    QTest::newRow("keys: down") << QStringLiteral("keys") << 1 << 1;
}

void TstViews::dropDownRealPick()
{
    QFETCH(QString, how);
    QFETCH(int, pick);
    QFETCH(int, expected);

    auto *dd = new DropDown(m_window.get());
    dd->setAccessibleName(QStringLiteral("Ruta"));
    dd->setItems({QString(), QStringLiteral("Ana"), QStringLiteral("Luis"), QStringLiteral("Ana")});
    dd->show();
    QSignalSpy picked(dd, &DropDown::picked);
    if (how == QLatin1String("popup")) {
        // Opens the real popup and waits for it to show before clicking.
        dd->showPopup();
        QAbstractItemView *view = dd->view();
        QVERIFY(test::waitUntil([view]() { return view->isVisible(); }, 2000));
        // The list ignores a release that follows its opening too closely.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QRect r = view->visualRect(view->model()->index(pick, 0));
        // Clicks the middle of the chosen row within the popup's viewport; the click closes the
        // popup.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(view->viewport()->width() / 2, r.center().y()));
        QVERIFY(!view->isVisible());
    } else {
        dd->setFocus();
        // Each Down key moves one item from the selection at 0, so pick presses reach index pick.
        for (int i = 0; i < pick; ++i)
            QTest::keyClick(dd, Qt::Key_Down);
    }
    // Waits for the first picked, then checks that no second one came and that the name set before
    // setItems is still there.
    QVERIFY(test::waitUntil([&]() { return picked.count() >= 1; }, 2000));
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().toInt(), expected);
    QCOMPARE(dd->selectedIndex(), expected);
    QCOMPARE(dd->accessibleName(), QStringLiteral("Ruta"));
}

// ------------------------------------------------------- radio, hint field

void TstViews::radioRaisesOnlyWhenTheUserTurnsItOn()
{
    auto *a = new RadioButton(QStringLiteral("Diario"), m_window.get());
    auto *b = new RadioButton(QStringLiteral("Mensual"), m_window.get());
    a->move(10, 10);
    b->move(10, 50);
    a->show();
    b->show();
    QSignalSpy spyA(a, &RadioButton::checkedByUser);
    QSignalSpy spyB(b, &RadioButton::checkedByUser);

    // Turning a button on from code raises nothing, and a click on the button already on raises
    // nothing either.
    a->setChecked(true); // from code
    QVERIFY(a->isChecked());
    QTest::mouseClick(a, Qt::LeftButton); // the one already on
    QVERIFY(a->isChecked());
    QCOMPARE(spyA.count(), 0);

    // a and b share a parent, so checking b turns a off; only b, the one turned on by the user,
    // raises.
    QTest::mouseClick(b, Qt::LeftButton); // turns it on
    QVERIFY(b->isChecked());
    QVERIFY(!a->isChecked());
    QCOMPARE(spyB.count(), 1);
    QCOMPARE(spyA.count(), 0); // turned off by the group: nothing

    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(spyB.count(), 1);

    a->setFocus();
    // The keyboard turns a button on as well and raises for it like a click.
    QTest::keyClick(a, Qt::Key_Space); // the keyboard turns it on
    QVERIFY(a->isChecked());
    QCOMPARE(spyA.count(), 1);

    // From code again: b turns on and spyB stays at 1.
    b->setChecked(true);
    QCOMPARE(spyB.count(), 1);
    // Without an explicit name, the button's text is its accessible name.
    QCOMPARE(accessibleNameOf(a), QStringLiteral("Diario"));
}

void TstViews::hintFieldEnterMaskAndName()
{
    auto *f = new HintTextField(m_window.get());
    f->show();
    // setHint sets the placeholder and the accessible name to the same text.
    f->setHint(QStringLiteral("Contraseña"));
    QCOMPARE(f->hint(), QStringLiteral("Contraseña"));
    QCOMPARE(f->placeholderText(), QStringLiteral("Contraseña"));
    QCOMPARE(f->accessibleName(), QStringLiteral("Contraseña"));
    QCOMPARE(accessibleNameOf(f), QStringLiteral("Contraseña"));

    QVERIFY(!f->isMasked());
    QCOMPARE(f->echoMode(), QLineEdit::Normal);
    // Masking switches the echo mode to Password; unmasking switches it back to Normal.
    f->setMasked(true);
    QVERIFY(f->isMasked());
    QCOMPARE(f->echoMode(), QLineEdit::Password);

    QSignalSpy enter(f, &HintTextField::enterPressed);
    f->setFocus();
    QTest::keyClicks(f, QStringLiteral("abc"));
    QCOMPARE(enter.count(), 0);
    // Return and Enter each raise enterPressed once and leave the typed text as it was.
    QTest::keyClick(f, Qt::Key_Return);
    QCOMPARE(enter.count(), 1);
    QTest::keyClick(f, Qt::Key_Enter);
    QCOMPARE(enter.count(), 2);
    QCOMPARE(f->text(), QStringLiteral("abc"));

    f->setMasked(false);
    QCOMPARE(f->echoMode(), QLineEdit::Normal);
}

void TstViews::hintFieldEnterStaysInTheField()
{
    // In a dialog a push button is pressed by Enter (its default, or the
    // first that may be one): Enter in a field is the field's event only.
    QDialog dialog(m_window.get());
    auto *layout = new QVBoxLayout(&dialog);
    auto *f = new HintTextField(&dialog);
    auto *close = new QPushButton(QStringLiteral("Regresar"), &dialog);
    layout->addWidget(f);
    layout->addWidget(close);
    QSignalSpy closed(close, &QPushButton::clicked);
    QSignalSpy enter(f, &HintTextField::enterPressed);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The push button is auto-default in the dialog, so without the field's own handling Enter
    // would press it.
    QVERIFY(close->autoDefault());
    f->setFocus();
    QTest::keyClicks(f, QStringLiteral("12"));
    QTest::keyClick(f, Qt::Key_Return);
    QTest::keyClick(f, Qt::Key_Enter);
    // Both Enter keys in the field raise only the field's event; the button is not clicked and the
    // dialog stays open.
    QCOMPARE(enter.count(), 2);
    QCOMPARE(closed.count(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(f->text(), QStringLiteral("12"));
    // The dialog itself still answers Enter with its button.
    close->setDefault(true);
    // With the button set as default, Enter sent to the dialog still presses it once.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(closed.count(), 1);
}

// ------------------------------------------------------ tab bar, item list

void TstViews::tabBarHandsClicksToNamedHandlers()
{
    Owner owner;
    auto *bar = new TabBar(m_window.get());
    // The numbers are icon code points passed to addTab; the tests check labels and indexes only.
    bar->addTab(QStringLiteral("Uno"), 0xF0E8);
    bar->addTab(QStringLiteral("Dos"), 0xF080);
    bar->addTab(QStringLiteral("Tres"), 0xF007);
    // Handlers are looked up on owner as the prefix plus "_Tab" plus the 1-based tab number plus
    // "Click". Owner has such slots for tabs 1 and 2 only.
    bar->connectHandlers(&owner, QStringLiteral("footerMenu"));
    bar->resize(300, 60);
    bar->show();

    // A tap reaches the handler of its own tab, also on the selected tab.
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    // A second tap on tab 2, which is now selected, calls its handler again.
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    QTest::mouseClick(bar->button(1), Qt::LeftButton);
    QCOMPARE(owner.calls, (QStringList{QStringLiteral("footerMenu_Tab2Click"), QStringLiteral("footerMenu_Tab2Click"),
                                       QStringLiteral("footerMenu_Tab1Click")}));
    // A tab without a handler is dropped quietly.
    QTest::mouseClick(bar->button(3), Qt::LeftButton);
    // Tab 3 has no footerMenu_Tab3Click, so its tap adds nothing.
    QCOMPARE(owner.calls.size(), 3);
    // Selecting from code with the event raised reaches the handler later.
    bar->select(1, true);
    // select(1, true) does not call the handler at once; the call arrives later through the event
    // loop.
    QCOMPARE(owner.calls.size(), 3);
    QVERIFY(test::waitUntil([&]() { return owner.calls.size() == 4; }, 2000));
    QCOMPARE(owner.calls.last(), QStringLiteral("footerMenu_Tab1Click"));
    // The bar is deleted here, before the local owner it was connected to goes out of scope.
    delete bar;
}

void TstViews::tabBarClicksAndSelect()
{
    auto *bar = new TabBar(m_window.get());
    bar->addTab(QStringLiteral("Rutas"), 0xF0E8);
    bar->addTab(QStringLiteral("Reportes"), 0xF080);
    bar->addTab(QStringLiteral("Cuenta"), 0xF007);
    bar->resize(400, 60);
    bar->show();
    QCOMPARE(bar->count(), 3);
    // Tabs are numbered from 1: with three tabs, button(0) and button(4) give nullptr.
    QCOMPARE(bar->button(0), nullptr);
    QCOMPARE(bar->button(4), nullptr);
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(bar->button(i));
        QVERIFY(!accessibleNameOf(bar->button(i)).isEmpty());
    }
    // Each tab button's accessible name is its label.
    QCOMPARE(accessibleNameOf(bar->button(2)), QStringLiteral("Reportes"));

    QSignalSpy clicks(bar, &TabBar::tabClick);
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.last().first().toInt(), 2);
    // A tap raises tabClick with the 1-based index, selects that tab and checks its button.
    QCOMPARE(bar->selected(), 2);
    QVERIFY(bar->button(2)->isChecked());

    // A tap on the tab already selected raises again and keeps it selected.
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    // Tapping the selected tab raises again, and the other buttons stay unchecked.
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.last().first().toInt(), 2);
    QCOMPARE(bar->selected(), 2);
    QVERIFY(bar->button(2)->isChecked());
    QVERIFY(!bar->button(1)->isChecked());
    QVERIFY(!bar->button(3)->isChecked());

    // From code: with raise the event follows later, without it never.
    bar->select(3, true);
    QCOMPARE(bar->selected(), 3);
    QVERIFY(bar->button(3)->isChecked());
    QVERIFY(!bar->button(2)->isChecked());
    // With raise set, selection and check state change at once, but tabClick only comes later.
    QCOMPARE(clicks.count(), 2);
    QVERIFY(test::waitUntil([&]() { return clicks.count() == 3; }, 2000));
    QCOMPARE(clicks.last().first().toInt(), 3);

    bar->select(1, false);
    // Without raise, nothing follows even after posted events are flushed.
    test::eventsDelivered();
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(bar->selected(), 1);

    // An index past the last tab neither raises nor changes the selection.
    bar->select(7, true);
    test::eventsDelivered();
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(bar->selected(), 1);
}

void TstViews::itemListValuesAndClicks()
{
    auto *list = new ItemList(m_window.get());
    list->resize(300, 400);
    list->show();
    for (int i = 0; i < 3; ++i) {
        auto *row = new QLabel(QStringLiteral("Fila %1").arg(i));
        // add takes the row view, its height, its value and its accessible name, in that order.
        list->add(row, 60, QVariant(QStringLiteral("valor%1").arg(i)), QStringLiteral("Fila %1").arg(i));
    }
    QCOMPARE(list->size(), 3);
    QCOMPARE(list->value(1), QVariant(QStringLiteral("valor1")));
    // An index out of range gives an invalid QVariant for the value and nullptr for the view.
    QCOMPARE(list->value(9), QVariant());
    QCOMPARE(list->view(9), nullptr);
    QVERIFY(list->view(2));
    QCOMPARE(list->view(2)->accessibleName(), QStringLiteral("Fila 2"));
    QCOMPARE(list->view(2)->height(), 60);
    // The list itself has a non-empty accessible name.
    QVERIFY(!accessibleNameOf(list).isEmpty());

    QSignalSpy clicks(list, &ItemList::itemClick);
    const QRect r = list->visualItemRect(list->item(1));
    // A click in the middle of item 1 raises itemClick with index 1 and that item's value.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.first().at(0).toInt(), 1);
    QCOMPARE(clicks.first().at(1), QVariant(QStringLiteral("valor1")));

    // Enter on the current item acts like a tap.
    list->setFocus();
    list->setCurrentRow(2);
    // Return on the current row raises itemClick for that row, as a tap would.
    QTest::keyClick(list->viewport(), Qt::Key_Return);
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.last().at(0).toInt(), 2);
}

namespace {
// Counts the views a bulk-filled list asks for, per index.
struct BuildLog {
    // Number of builder calls per item index; a count above 1 would mean a view was built twice.
    QHash<int, int> calls;
    ItemList::ViewBuilder builder()
    {
        // Each view is a label showing the item's value, so tests can tell which value a view was
        // built for.
        return [this](int index, const QVariant &value) -> QWidget * {
            ++calls[index];
            auto *label = new QLabel(value.toString());
            label->setObjectName(QStringLiteral("built%1").arg(index));
            return label;
        };
    }
};

// For n = 3 and the default prefix this gives "v0", "v1", "v2".
QVariantList numberedValues(int n, const QString &prefix = QStringLiteral("v"))
{
    QVariantList values;
    values.reserve(n);
    for (int i = 0; i < n; ++i)
        values.append(prefix + QString::number(i));
    return values;
}
} // namespace

void TstViews::itemListBulkBuildsOnlyWhatComesIntoView_data()
{
    QTest::addColumn<int>("items");
    QTest::newRow("a few") << 5;
    QTest::newRow("a page and more") << 40;
    // A list this long shows that building views only for what is in view keeps the work bounded
    // by the screen, not by the list.
    QTest::newRow("twenty thousand") << 20000;
}

void TstViews::itemListBulkBuildsOnlyWhatComesIntoView()
{
    QFETCH(int, items);
    auto *list = new ItemList(m_window.get());
    list->resize(300, 400);
    list->show();
    BuildLog log;
    QSignalSpy ranges(list, &ItemList::visibleRangeChanged);
    // Adds every value at once with a row height of 55 and no views built yet.
    list->addMany(numberedValues(items), 55, log.builder());
    QCOMPARE(list->size(), items);
    QCOMPARE(list->value(items - 1), QVariant(QStringLiteral("v%1").arg(items - 1)));

    // The first screenful gets its views; nothing beyond it does.
    const int perScreen = 400 / 55 + 2;
    QTRY_VERIFY(!ranges.isEmpty());
    // visibleRangeChanged carries the first and last visible indexes; the first screen starts at
    // 0.
    QCOMPARE(ranges.last().at(0).toInt(), 0);
    const int lastShown = ranges.last().at(1).toInt();
    // The range ends at the last item that shows, in part at least.
    const int viewportHeight = list->viewport()->height();
    QVERIFY(list->visualItemRect(list->item(lastShown)).top() < viewportHeight);
    if (lastShown + 1 < items)
        QVERIFY(list->visualItemRect(list->item(lastShown + 1)).top() >= viewportHeight);
    else
        QCOMPARE(lastShown, items - 1);
    for (int i = 0; i <= lastShown; ++i) {
        QVERIFY(list->isBuilt(i));
        QCOMPARE(qobject_cast<QLabel *>(list->view(i))->text(), QStringLiteral("v%1").arg(i));
        QCOMPARE(list->view(i)->height(), 55);
    }
    // log.calls has at most 9 entries, one per index built, and the item just past the range has
    // no view.
    QVERIFY(log.calls.size() <= perScreen);
    if (items > perScreen)
        QVERIFY(!list->isBuilt(lastShown + 1));

    // A scroll to the end builds the last screenful, and only that.
    list->scrollToBottom();
    // After scrolling, the range reaches the last index.
    QTRY_COMPARE(ranges.last().at(1).toInt(), items - 1);
    QVERIFY(list->isBuilt(items - 1));
    QCOMPARE(qobject_cast<QLabel *>(list->view(items - 1))->text(), QStringLiteral("v%1").arg(items - 1));
    // At most two screens have been built. For 20000 items, item 10000 in the middle never is; for
    // 40 items (more than 18), item 20 is not either.
    QVERIFY(log.calls.size() <= 2 * perScreen);
    if (items > 2 * perScreen)
        QVERIFY(!list->isBuilt(items / 2));

    // Back at the top: the views made before are kept, none made again.
    list->scrollToTop();
    QTRY_COMPARE(ranges.last().at(0).toInt(), 0);
    // Each index was built exactly once, so scrolling back reused the views already made.
    for (auto it = log.calls.cbegin(); it != log.calls.cend(); ++it)
        QCOMPARE(it.value(), 1);
    QVERIFY(list->isBuilt(0));
}

void TstViews::itemListBulkTapsAndAccessibleText()
{
    auto *list = new ItemList(m_window.get());
    list->resize(300, 400);
    list->show();
    BuildLog log;
    // The fourth argument turns a value into its accessible text.
    list->addMany(numberedValues(30), 60, log.builder(),
                  [](const QVariant &v) { return QStringLiteral("Fila ") + v.toString(); });
    QTRY_VERIFY(list->isBuilt(2));
    QCOMPARE(list->view(2)->accessibleName(), QStringLiteral("Fila v2"));
    // Item 25 has no view yet, but its accessible text is already set on the item, "Fila v25".
    QCOMPARE(list->item(25)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Fila v25"));

    QSignalSpy clicks(list, &ItemList::itemClick);
    const QRect r = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.first().at(0).toInt(), 1);
    QCOMPARE(clicks.first().at(1), QVariant(QStringLiteral("v1")));

    // An item out of view gets its view when asked for it.
    QVERIFY(!list->isBuilt(28));
    // ensureView builds an off-screen item's view on demand. A second call returns the same view
    // without calling the builder again.
    QWidget *w = list->ensureView(28);
    QVERIFY(w);
    QCOMPARE(list->view(28), w);
    QCOMPARE(list->ensureView(28), w);
    QCOMPARE(log.calls.value(28), 1);
    // Index 30 is past the 30 items (0 to 29), so there is no view.
    QCOMPARE(list->ensureView(30), nullptr);
}

void TstViews::itemListBulkAfterClearUsesTheNewBuilder()
{
    auto *list = new ItemList(m_window.get());
    list->resize(300, 400);
    list->show();
    BuildLog first;
    list->addMany(numberedValues(100, QStringLiteral("a")), 55, first.builder());
    QTRY_VERIFY(list->isBuilt(0));
    // clear empties the list, and the bulk builder goes with the items.
    list->clear();
    QCOMPARE(list->size(), 0);
    BuildLog second;
    list->addMany(numberedValues(100, QStringLiteral("b")), 55, second.builder());
    list->scrollToBottom();
    QTRY_VERIFY(list->isBuilt(99));
    // Item 0 may or may not have been built for the second fill before the scroll; if the second
    // builder was asked for it, it must now count as built.
    QVERIFY(list->isBuilt(0) || !second.calls.contains(0));
    QCOMPARE(qobject_cast<QLabel *>(list->view(99))->text(), QStringLiteral("b99"));
    // The first fill's builder is not asked for anything after the clear.
    const int before = first.calls.size();
    list->scrollToTop();
    QTRY_VERIFY(list->isBuilt(0));
    // No new index reaches the first builder, and item 0 shows the second fill's value.
    QCOMPARE(first.calls.size(), before);
    QCOMPARE(qobject_cast<QLabel *>(list->view(0))->text(), QStringLiteral("b0"));
}

void TstViews::itemListBulkMixesWithSingleAdds()
{
    auto *list = new ItemList(m_window.get());
    list->resize(300, 400);
    list->show();
    auto *head = new QLabel(QStringLiteral("cabecera"));
    // A single item goes first at index 0, so the bulk values start at index 1 and the tail lands
    // at 51.
    list->add(head, 80, QStringLiteral("h"), QStringLiteral("Cabecera"));
    BuildLog log;
    list->addMany(numberedValues(50), 40, log.builder());
    auto *tail = new QLabel(QStringLiteral("pie"));
    list->add(tail, 80, QStringLiteral("t"));
    QCOMPARE(list->size(), 52);
    QCOMPARE(list->view(0), head);
    QCOMPARE(list->view(51), tail);
    QCOMPARE(list->value(1), QVariant(QStringLiteral("v0")));
    // Items of different heights keep their own heights.
    QTRY_VERIFY(list->isBuilt(1));
    QCOMPARE(list->visualItemRect(list->item(0)).height(), 80);
    // The single item keeps its 80 px and the bulk items their 40 px.
    QCOMPARE(list->visualItemRect(list->item(1)).height(), 40);
    list->scrollToBottom();
    QTRY_VERIFY(list->isBuilt(50));
    QCOMPARE(list->visualItemRect(list->item(51)).height(), 80);
    // The list is 80 + 50 * 40 + 80 = 2160 px tall. Item 25 starts at 80 + 24 * 40 = 1040 px, far
    // from both screens, so it is never built.
    QVERIFY(!list->isBuilt(25));
}

// ---------------------------------------------------- animations, panels

void TstViews::fadeLatestWins_data()
{
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("lastVisible");
    QTest::newRow("out then in at once") << 0 << true;
    // The gap is the wait in ms between the two fades, each 300 ms long: 120 falls inside the
    // first fade, 400 after its end.
    QTest::newRow("out then in midway") << 120 << true;
    QTest::newRow("out then in after the end") << 400 << true;
    // Fade in and fade out are started back to back, so the panel must end hidden.
    QTest::newRow("in then out at once") << 0 << false;
}

void TstViews::fadeLatestWins()
{
    QFETCH(int, gap);
    QFETCH(bool, lastVisible);

    auto *panel = new QWidget(m_window.get());
    panel->setGeometry(0, 0, 200, 100);
    panel->show();
    if (lastVisible) {
        anim::fade(panel, false, 300);
        if (gap > 0)
            QTest::qWait(gap);
        anim::fade(panel, true, 300);
    } else {
        anim::fade(panel, true, 300);
        anim::fade(panel, false, 300);
    }
    // The last fade has run to its end (a fade in ends without an effect, a
    // fade out hidden at opacity 0).
    QVERIFY(test::waitUntil([&] {
        auto *e = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect());
        // A fade in is done once the panel shows with no effect; a fade out once it is hidden with
        // an effect at opacity 0.
        return lastVisible ? panel->isVisible() && !e : !panel->isVisible() && e && e->opacity() == 0.0;
    }));
    QCOMPARE(panel->isVisible(), lastVisible);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect());
    if (lastVisible) {
        // A panel faded in completely is drawn without any opacity effect.
        QVERIFY(!effect);
    } else {
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.0);
    }
}

void TstViews::fadeInAgainStartsTransparent()
{
    // A panel faded out and hidden fades in from nothing, not from full view.
    auto *panel = new QWidget(m_window.get());
    panel->setGeometry(0, 0, 200, 100);
    panel->show();
    // A 50 ms fade out, waited on until the panel is hidden.
    anim::fade(panel, false, 50);
    QVERIFY(test::waitUntil([&] { return !panel->isVisible(); }));
    anim::fade(panel, true, 300);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect());
    QVERIFY(effect);
    // Straight after the fade in starts, the effect is below half opacity, then it is removed at
    // the end.
    QVERIFY(effect->opacity() < 0.5);
    QVERIFY(test::waitUntil([&] { return !panel->graphicsEffect(); }));
    QVERIFY(panel->isVisible());
}

void TstViews::moveLatestWins()
{
    auto *panel = new QWidget(m_window.get());
    panel->setGeometry(10, 20, 200, 100);
    panel->show();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    // Three overlapping moves; the last one, 100 ms to (30, 40), must win.
    anim::moveTo(panel, QPoint(-200, 0), 300);
    QTest::qWait(100);
    anim::moveTo(panel, QPoint(0, 0), 300);
    QTest::qWait(50);
    anim::moveTo(panel, QPoint(30, 40), 100);
    QVERIFY(test::waitUntil([&] { return panel->pos() == QPoint(30, 40); }));
    // And it stays there past the time the earlier moves would have ended.
    QTest::qWait(int(qMax<qint64>(0, 500 - sinceFirst.elapsed())));
    QCOMPARE(panel->pos(), QPoint(30, 40));
    QCOMPARE(panel->size(), QSize(200, 100));
}

void TstViews::clearPanelRemovesEveryView()
{
    auto *panel = new QWidget(m_window.get());
    auto *layout = new QVBoxLayout(panel);
    QPointer<QLabel> inLayout = new QLabel(QStringLiteral("a"));
    layout->addWidget(inLayout);
    QPointer<QLabel> loose = new QLabel(QStringLiteral("b"), panel);
    QPointer<QObject> notAView = new QObject(panel);
    panel->show();

    // Removes the child views from the layout and the loose ones alike, and removes the layout
    // itself.
    anim::clearPanel(panel);
    QVERIFY(panel->findChildren<QWidget *>().isEmpty());
    QCOMPARE(panel->layout(), nullptr);
    // Running deferred deletes sets the QPointers to null, so the views are deleted through
    // deleteLater. The plain QObject child survives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!inLayout);
    QVERIFY(!loose);
    QVERIFY(notAView);

    // The panel takes a new layout afterwards.
    QVERIFY(Layouts::load(QStringLiteral("Form_ProgressBar"), panel, m_owner.get()));
    QVERIFY(panel->findChild<QLabel *>(QStringLiteral("lbmsj")));
}

// -------------------------------------------- layouts, timer, indicator

void TstViews::layoutsLoadByName()
{
    // exists answers by name without loading anything.
    QVERIFY(Layouts::exists(QStringLiteral("Form_ProgressBar")));
    QVERIFY(Layouts::exists(QStringLiteral("frame_combo")));
    QVERIFY(!Layouts::exists(QStringLiteral("Form_NoExiste")));

    auto *panel = new QWidget(m_window.get());
    panel->resize(300, 200);
    // load returns the layout's root, parented to the panel. Views are found inside it by object
    // name.
    QWidget *root = Layouts::load(QStringLiteral("Form_ProgressBar"), panel, m_owner.get());
    QVERIFY(root);
    QCOMPARE(root->parentWidget(), panel);
    QVERIFY(root->findChild<QWidget *>(QStringLiteral("pnl")));
    QVERIFY(root->findChild<QLabel *>(QStringLiteral("lbmsj")));
    QVERIFY(root->findChild<LoadingIndicator *>(QStringLiteral("pg")));
    // The root fills the panel.
    panel->show();
    // Once the panel shows, the root takes the panel's size.
    QVERIFY(test::waitUntil([&]() { return root->size() == panel->size(); }, 1000));

    // Platform views named in a layout are made as such.
    auto *panel2 = new QWidget(m_window.get());
    QVERIFY(Layouts::load(QStringLiteral("frame_combo"), panel2, m_owner.get()));
    // A view named as a platform type in the layout is made as that class and can be found as a
    // DropDown.
    QVERIFY(panel2->findChild<DropDown *>(QStringLiteral("cb")));
}

void TstViews::layoutMissingIsLogged()
{
    test::LogCapture log;
    auto *panel = new QWidget(m_window.get());
    // A missing layout gives nullptr, writes a log line with its name and adds no child to the
    // panel.
    QCOMPARE(Layouts::load(QStringLiteral("Form_NoExiste"), panel, m_owner.get()), nullptr);
    QVERIFY(log.contains(QStringLiteral("Form_NoExiste")));
    QVERIFY(panel->findChildren<QWidget *>().isEmpty());
}

void TstViews::oneShotTimerTicksOnce()
{
    // Interval of 60 ms; the timer starts disabled.
    OneShotTimer timer(60);
    QSignalSpy ticks(&timer, &OneShotTimer::tick);
    QVERIFY(!timer.isEnabled());
    timer.setEnabled(true);
    QVERIFY(timer.isEnabled());
    QVERIFY(test::waitUntil([&]() { return ticks.count() == 1; }, 2000));
    QTest::qWait(200);
    QCOMPARE(ticks.count(), 1);
    // After its one tick the timer has disabled itself and does not tick again.
    QVERIFY(!timer.isEnabled());

    timer.setEnabled(true);
    // Disabled within the 60 ms, so no tick comes.
    timer.setEnabled(false);
    QTest::qWait(150);
    QCOMPARE(ticks.count(), 1);
}

void TstViews::loadingIndicatorHasAName()
{
    LoadingIndicator pg(m_window.get());
    QVERIFY(!pg.accessibleName().isEmpty());
    // The indicator has an accessible name without one being set, and asks for 48 by 48.
    QCOMPARE(pg.sizeHint(), QSize(48, 48));
}

// QTEST_MAIN rather than the GUI-less form, because the tests show widgets and need a
// QApplication.
QTEST_MAIN(TstViews)
#include "tst_views.moc"
