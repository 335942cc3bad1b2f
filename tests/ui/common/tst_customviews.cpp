// The custom button (boton) and combo views, made by the layout loader from a
// page layout that holds them, filled by their owner and reporting taps and
// picks to it by event name.
#include "eventmarker.h"
#include "testenv.h"

#include "core/util/map.h"
#include "core/util/resources.h"
#include "platform/async.h"
#include "platform/events.h"
#include "platform/iconfont.h"
#include "platform/views.h"
#include "ui/common/boton.h"
#include "ui/common/combo.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vorn;

namespace {

// A page layout holding two buttons named after their events, a button whose
// event name and tag come from the layout's own values, and a combo.
const char *const kHostLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>tst_customviews_host</class>
 <widget class="QWidget" name="tst_customviews_host">
  <layout class="QVBoxLayout" name="hostLayout">
   <item>
    <widget class="boton" name="btn1">
     <property name="minimumSize"><size><width>200</width><height>48</height></size></property>
    </widget>
   </item>
   <item>
    <widget class="boton" name="btn2">
     <property name="minimumSize"><size><width>200</width><height>48</height></size></property>
    </widget>
   </item>
   <item>
    <widget class="boton" name="saveButton">
     <property name="minimumSize"><size><width>200</width><height>48</height></size></property>
     <property name="eventName" stdset="0"><string>Guardar</string></property>
     <property name="tag" stdset="0"><string>caja-7</string></property>
    </widget>
   </item>
   <item>
    <widget class="combo" name="cbx">
     <property name="minimumSize"><size><width>260</width><height>56</height></size></property>
    </widget>
   </item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget><class>boton</class><extends>QWidget</extends><header>ui/common/boton.h</header></customwidget>
  <customwidget><class>combo</class><extends>QWidget</extends><header>ui/common/combo.h</header></customwidget>
 </customwidgets>
 <resources/>
 <connections/>
</ui>
)";

// The page that owns the views: records every event handler call with the
// sender seen during the call.
class PageOwner : public QObject
{
    Q_OBJECT
public:
    // Handler calls in delivery order; the combo's entry includes the index it received.
    QStringList calls;
    // Parallel to calls: the eventSender() value seen during each call.
    QList<QObject *> senders;

    // Each handler is the event name plus "_click". btn1 and btn2 take their event names from the
    // object names; guardar_click is reached from the layout's event name "Guardar", and waitFor
    // below asks for "btn2_Click", so these tests rely on handler names matching without regard to
    // case.
    Q_INVOKABLE void btn1_click() { record(QStringLiteral("btn1")); }
    Q_INVOKABLE void btn2_click() { record(QStringLiteral("btn2")); }
    Q_INVOKABLE void guardar_click() { record(QStringLiteral("guardar")); }
    // The combo's event passes the selected index as its one argument.
    Q_INVOKABLE void cbx_selectedindexchanged(int index) { record(QStringLiteral("cbx(%1)").arg(index)); }

private:
    void record(const QString &call)
    {
        calls.append(call);
        senders.append(events::eventSender());
    }
};

// Uses an explicit accessibleName when one is set. Combo boxes get no fallback, so they count as
// unnamed unless named explicitly; other widgets fall back to the accessibility interface's Name,
// such as a push button's text.
QString accessibleNameOf(QWidget *w)
{
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    if (w->inherits("QComboBox"))
        return QString();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Collects visible buttons, combo boxes, line edits and item views whose name is empty after
// trimming, as "Class:objectName" entries for the failure message; hidden views are skipped.
QStringList unnamedActionable(QWidget *root)
{
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const bool actionable = qobject_cast<QAbstractButton *>(w) || w->inherits("QComboBox")
                                || w->inherits("QLineEdit") || qobject_cast<QAbstractItemView *>(w);
        if (actionable && w->isVisible() && accessibleNameOf(w).trimmed().isEmpty())
            out.append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName());
    }
    return out;
}

Map mapOf(const QString &key, const QVariant &value)
{
    Map m;
    m.put(key, value);
    return m;
}

// Runs one async::yieldTurn() to completion, giving the event loop a single turn; tests call it to
// fill views after the load's own event, not inside it.
void yieldOneTurn()
{
    test::runTask(async::yieldTurn(), 2000);
}

} // namespace

class TstCustomViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void viewsAreReadyWhenTheLayoutHasLoaded();
    void itemsAddedBeforeYieldingAreKept();
    void layoutValuesReachTheView();

    void clickPostsEventAfterTheTap();
    void quickClicksGiveEventsInOrder();
    void clickWaitedForByTheOwner();
    void clickWithoutHandlerIsDropped();
    void botonTexts();
    void botonColor_data();
    void botonColor();
    void botonTagMap();
    void botonNotBuilt();

    void comboAddSelectsFirstEachTime();
    void comboClear();
    void comboPick_data();
    void comboPick();
    void comboRealPick();
    void comboSetSelectedIndexRaisesNothing();
    void comboTitleAndIcon();
    void comboNotBuilt();

    void everyActionableViewIsNamed();

private:
    QWidget *loadHost();

    // Holds the generated .ui, .qrc and .rcc files for the whole run; it is deleted with the test
    // object.
    QTemporaryDir m_resDir;
    QString m_rcc;
    // A new window and owner are made for each test; m_root and the view pointers below point into
    // m_window and are stale once cleanup() has run.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<PageOwner> m_owner;
    QWidget *m_root = nullptr;
    boton *m_btn1 = nullptr;
    boton *m_btn2 = nullptr;
    boton *m_save = nullptr;
    combo *m_cbx = nullptr;
};

// Custom views are registered before any layout containing boton or combo is loaded.
void TstCustomViews::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    initResources();
    registerCustomViews();

    // The page layout of these tests joins the bundled layouts under
    // ":/assets/layouts/", built with Qt's resource compiler.
    QVERIFY(m_resDir.isValid());
    // The layout is written next to a .qrc that places it under /assets/layouts as
    // tst_customviews_host.ui, which Layouts::exists() then finds by name without the extension.
    const QString dir = m_resDir.path();
    QFile ui(dir + QStringLiteral("/host.ui"));
    QVERIFY(ui.open(QIODevice::WriteOnly));
    ui.write(kHostLayout);
    ui.close();
    QFile qrc(dir + QStringLiteral("/host.qrc"));
    QVERIFY(qrc.open(QIODevice::WriteOnly));
    qrc.write("<!DOCTYPE RCC><RCC version=\"1.0\"><qresource prefix=\"/assets/layouts\">"
              "<file alias=\"tst_customviews_host.ui\">host.ui</file></qresource></RCC>");
    qrc.close();
    // rcc is taken from Qt's library executables directory; if it is missing, the test fails and
    // reports the path.
    const QString rccTool = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
    QVERIFY2(QFile::exists(rccTool), qPrintable(rccTool));
    m_rcc = dir + QStringLiteral("/host.rcc");
    QProcess rcc;
    rcc.setWorkingDirectory(dir);
    // -binary produces a file that registerResource() loads at runtime; the working directory is
    // set so the relative host.ui in the .qrc resolves.
    rcc.start(rccTool, {QStringLiteral("-binary"), QStringLiteral("host.qrc"), QStringLiteral("-o"), m_rcc});
    // Allows up to 20 s; a non-zero exit shows rcc's stderr as the failure message.
    QVERIFY(rcc.waitForFinished(20000));
    QVERIFY2(rcc.exitCode() == 0, rcc.readAllStandardError().constData());
    QVERIFY(QResource::registerResource(m_rcc));
    QVERIFY(Layouts::exists(QStringLiteral("tst_customviews_host")));
}

void TstCustomViews::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(360, 640);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_owner = std::make_unique<PageOwner>();
    // Cleared so a test that never calls loadHost() cannot use a root left over from the previous
    // test.
    m_root = nullptr;
}

void TstCustomViews::cleanup()
{
    // The window, and with it every view, goes first, then the owner; the short wait lets posted
    // work run before the next test.
    m_window.reset();
    m_owner.reset();
    QTest::qWait(20);
}

// Loads the host layout into the window with m_owner as the views' callback owner, then finds the
// views by their object names; on failure it returns null and leaves the view pointers untouched.
QWidget *TstCustomViews::loadHost()
{
    m_root = Layouts::load(QStringLiteral("tst_customviews_host"), m_window.get(), m_owner.get());
    if (!m_root)
        return nullptr;
    m_btn1 = m_root->findChild<boton *>(QStringLiteral("btn1"));
    m_btn2 = m_root->findChild<boton *>(QStringLiteral("btn2"));
    m_save = m_root->findChild<boton *>(QStringLiteral("saveButton"));
    m_cbx = m_root->findChild<combo *>(QStringLiteral("cbx"));
    return m_root;
}

// Checked straight after load, without yielding: each view is ready with all its parts, knows its
// owner, has mbase pointing to itself and an empty tag map. The combo starts with index -1 and an
// empty, non-null selected text.
void TstCustomViews::viewsAreReadyWhenTheLayoutHasLoaded()
{
    QVERIFY(loadHost());
    QVERIFY(m_btn1 && m_btn2 && m_save && m_cbx);
    for (boton *b : {m_btn1, m_btn2, m_save}) {
        QVERIFY(b->isReady());
        QVERIFY(b->bt_conten && b->bt_ico && b->bt_title && b->bt);
        QCOMPARE(b->mcallback.data(), m_owner.get());
        QCOMPARE(b->mbase, b);
        QVERIFY(b->gettagmap().isEmpty());
    }
    QCOMPARE(m_btn1->meventname, QStringLiteral("btn1"));
    QVERIFY(m_cbx->isReady());
    QVERIFY(m_cbx->cb && m_cbx->cb_conten && m_cbx->cb_icon && m_cbx->cb_title);
    QCOMPARE(m_cbx->meventname, QStringLiteral("cbx"));
    QCOMPARE(m_cbx->mcallback.data(), m_owner.get());
    QCOMPARE(m_cbx->getselectedindex(), -1);
    QCOMPARE(m_cbx->getselecteditem(), QStringLiteral(""));
    QVERIFY(!m_cbx->getselecteditem().isNull());

    // The tap layer covers the whole button.
    QVERIFY(test::waitUntil([this]() { return m_btn1->bt->geometry() == m_btn1->rect(); }, 1000));
    QVERIFY(m_btn1->height() >= 48);
}

void TstCustomViews::itemsAddedBeforeYieldingAreKept()
{
    QVERIFY(loadHost());
    // Filled in the same event that loaded the layout, without yielding.
    const Map first = mapOf(QStringLiteral("id"), 0);
    const Map ruta = mapOf(QStringLiteral("id"), 12);
    // The first item's text is a null QString, and listone keeps it as such.
    m_cbx->add(QString(), QVariant::fromValue(first));
    m_cbx->add(QStringLiteral("Ruta 12"), QVariant::fromValue(ruta));
    m_cbx->settitulo(QStringLiteral("Ruta"));
    m_btn1->setupdate(char32_t(0xF019), QStringLiteral("Descargar"));
    // add() selects the first item immediately.
    QCOMPARE(m_cbx->getselectedindex(), 0);

    yieldOneTurn();
    QCOMPARE(m_cbx->listone, (QStringList{QString(), QStringLiteral("Ruta 12")}));
    QCOMPARE(m_cbx->cb_list.size(), 2);
    QCOMPARE(m_cbx->cb->items(), m_cbx->listone);
    QCOMPARE(m_cbx->getselectedindex(), 0);
    QCOMPARE(m_cbx->getselecteditem(), QStringLiteral(""));
    QCOMPARE(m_cbx->cb_title->text(), QStringLiteral("Ruta"));
    QCOMPARE(m_btn1->gettext(), QStringLiteral("Descargar"));
    QCOMPARE(m_btn1->bt_ico->text(), iconfont::glyph(0xF019));

    // Owners that yield first fill the same way.
    m_cbx->add(QStringLiteral("Ruta 13"), QVariant());
    QCOMPARE(m_cbx->cb->count(), 3);
    QCOMPARE(m_cbx->getselectedindex(), 0);
}

void TstCustomViews::layoutValuesReachTheView()
{
    QVERIFY(loadHost());
    // Read while the layout loads: usable before the first turn.
    QCOMPARE(m_save->meventname, QStringLiteral("Guardar"));
    QCOMPARE(m_save->tag, QVariant(QStringLiteral("caja-7")));
    QVERIFY(!m_btn1->tag.isValid());

    // Tapping the save button reaches guardar_click even though its event name is "Guardar".
    QTest::mouseClick(m_save->bt, Qt::LeftButton);
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("guardar")});

    // The tag is a free slot for the owner.
    m_save->tag = QVariant(qint64(1700000000000));
    QCOMPARE(m_save->tag.toLongLong(), qint64(1700000000000));
}

// The click is handled as a post: nothing runs inside mouseClick. The recorded sender is the boton
// itself, not its inner tap layer, and eventSender() is null once delivery is over.
void TstCustomViews::clickPostsEventAfterTheTap()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_btn1->setupdate(char32_t(0xF090), QStringLiteral("Ingresar"));
    QTest::mouseClick(m_btn1->bt, Qt::LeftButton);
    // Not inside the tap handling.
    QVERIFY(m_owner->calls.isEmpty());
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("btn1")});
    QCOMPARE(m_owner->senders, QList<QObject *>{m_btn1});
    QCOMPARE(events::eventSender(), nullptr);

    // A tap through the window reaches the layer over the title as well.
    QWindow *win = m_window->windowHandle();
    QVERIFY(win);
    const QPoint at = m_btn1->bt_title->mapTo(m_window.get(), m_btn1->bt_title->rect().center());
    QTest::mouseClick(win, Qt::LeftButton, {}, at);
    QVERIFY(test::waitUntil([this]() { return m_owner->calls.size() == 2; }, 2000));
    QCOMPARE(m_owner->calls.last(), QStringLiteral("btn1"));
}

// Four clicks are queued before any delivery and arrive in click order with matching senders;
// eventsDelivered() after the wait ensures no further events are still pending before the exact
// comparison.
void TstCustomViews::quickClicksGiveEventsInOrder()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    QTest::mouseClick(m_btn1->bt, Qt::LeftButton);
    QTest::mouseClick(m_btn1->bt, Qt::LeftButton);
    QTest::mouseClick(m_btn2->bt, Qt::LeftButton);
    QTest::mouseClick(m_btn1->bt, Qt::LeftButton);
    QVERIFY(m_owner->calls.isEmpty());
    QVERIFY(test::waitUntil([this]() { return m_owner->calls.size() >= 4; }, 2000));
    test::eventsDelivered();
    QCOMPARE(m_owner->calls, (QStringList{QStringLiteral("btn1"), QStringLiteral("btn1"), QStringLiteral("btn2"),
                                          QStringLiteral("btn1")}));
    QCOMPARE(m_owner->senders, (QList<QObject *>{m_btn1, m_btn1, m_btn2, m_btn1}));
}

// waitFor() returns a task that completes when the named event is posted to the owner; button
// events carry no arguments, so the list is empty.
void TstCustomViews::clickWaitedForByTheOwner()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    auto wait = events::waitFor(m_owner.get(), QStringLiteral("btn2_Click"));
    QVERIFY(!wait.isReady());
    QTest::mouseClick(m_btn2->bt, Qt::LeftButton);
    const std::optional<QVariantList> args = test::runTask(std::move(wait), 2000);
    QVERIFY(args.has_value());
    QVERIFY(args->isEmpty());
    test::eventsDelivered();
    QVERIFY(m_owner->calls.isEmpty()); // the waiting sub took it
}

// An event name with no matching handler is dropped, and the next click is still delivered, so
// only btn2 is recorded.
void TstCustomViews::clickWithoutHandlerIsDropped()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_btn1->meventname = QStringLiteral("sinManejador");
    QTest::mouseClick(m_btn1->bt, Qt::LeftButton);
    QTest::mouseClick(m_btn2->bt, Qt::LeftButton);
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("btn2")});

    // An owner gone before the delivery: nothing happens.
    QTest::mouseClick(m_btn2->bt, Qt::LeftButton);
    m_owner.reset();
    test::eventsDelivered();
}

// setupdate() sets the icon glyph and the title, and the tap layer's accessible name follows the
// title. settext() replaces only the title, leaving the icon. A string icon with an empty title
// leaves gettext() empty, while the accessible name stays non-empty.
void TstCustomViews::botonTexts()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_btn1->setupdate(char32_t(0xF019), QStringLiteral("Descargar"));
    QCOMPARE(m_btn1->bt_ico->text(), QString::fromUcs4(U"\uF019", 1));
    QCOMPARE(m_btn1->bt_title->text(), QStringLiteral("Descargar"));
    QCOMPARE(m_btn1->gettext(), QStringLiteral("Descargar"));
    QCOMPARE(m_btn1->bt->accessibleName(), QStringLiteral("Descargar"));

    m_btn1->settext(QStringLiteral("2024-05-01"));
    QCOMPARE(m_btn1->gettext(), QStringLiteral("2024-05-01"));
    QCOMPARE(m_btn1->bt_ico->text(), QString::fromUcs4(U"\uF019", 1));
    QCOMPARE(m_btn1->bt->accessibleName(), QStringLiteral("2024-05-01"));

    m_btn1->setupdate(QStringLiteral("x"), QString());
    QCOMPARE(m_btn1->gettext(), QString());
    QVERIFY(!m_btn1->bt->accessibleName().isEmpty());
}

// Includes a half-transparent value, so the alpha byte must survive as well as the colour.
void TstCustomViews::botonColor_data()
{
    QTest::addColumn<quint32>("argb");
    QTest::newRow("red") << quint32(0xFFFF0000u);
    QTest::newRow("blue") << quint32(0xFF32B4E5u);
    QTest::newRow("half transparent") << quint32(0x80123456u);
}

void TstCustomViews::botonColor()
{
    QFETCH(quint32, argb);
    QVERIFY(loadHost());
    yieldOneTurn();
    m_btn1->setupdate(char32_t(0xF019), QStringLiteral("Descargar"));
    m_btn1->setcolor(argb);
    const QColor wanted = QColor::fromRgba(argb);
    for (QLabel *label : {m_btn1->bt_title, m_btn1->bt_ico}) {
        // Polished first, so any style applied at polish time is in place before the palette is
        // read.
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText).rgba(), wanted.rgba());
    }
}

// settagmap() keeps the same map rather than a snapshot: a key put into the caller's map
// afterwards is visible through gettagmap(). btn2 was never given one.
void TstCustomViews::botonTagMap()
{
    QVERIFY(loadHost());
    Map video = mapOf(QStringLiteral("titulo"), QStringLiteral("Inicio"));
    m_btn1->settagmap(video);
    QVERIFY(m_btn1->gettagmap().sameAs(video)); // the map itself
    video.put(QStringLiteral("url"), QStringLiteral("v.mp4"));
    QCOMPARE(m_btn1->gettagmap().text(QStringLiteral("url")), QStringLiteral("v.mp4"));
    QVERIFY(m_btn2->gettagmap().isEmpty());
}

// A boton created directly and only initialized is not built, so every setter is ignored and the
// getters return empty values.
void TstCustomViews::botonNotBuilt()
{
    boton b;
    b.initialize(m_owner.get(), QStringLiteral("btn1"));
    QVERIFY(!b.isReady());
    b.setupdate(char32_t(0xF019), QStringLiteral("x"));
    b.settext(QStringLiteral("y"));
    b.setcolor(0xFFFF0000u);
    QCOMPARE(b.gettext(), QString());
    QVERIFY(b.gettagmap().isEmpty());
}

// Every add() resets the selection to 0, even after setselectedindex(1). listone, cb_list and the
// drop-down's items stay in step. After clear() and a refill, the empty first item is selected
// again, and none of this raises events.
void TstCustomViews::comboAddSelectsFirstEachTime()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_cbx->add(QString(), QVariant::fromValue(Map()));
    QCOMPARE(m_cbx->getselectedindex(), 0);
    m_cbx->add(QStringLiteral("Ruta 1"), QVariant::fromValue(mapOf(QStringLiteral("id"), 1)));
    m_cbx->setselectedindex(1);
    QCOMPARE(m_cbx->getselectedindex(), 1);
    QCOMPARE(m_cbx->getselecteditem(), QStringLiteral("Ruta 1"));
    m_cbx->add(QStringLiteral("Ruta 2"), QVariant::fromValue(mapOf(QStringLiteral("id"), 2)));
    QCOMPARE(m_cbx->getselectedindex(), 0);
    QCOMPARE(m_cbx->listone.size(), m_cbx->cb_list.size());
    QCOMPARE(m_cbx->cb->items(), m_cbx->listone);

    // A page that rebuilds the combo shows the empty first item again.
    m_cbx->setselectedindex(2);
    m_cbx->clear();
    m_cbx->add(QString(), QVariant());
    m_cbx->add(QStringLiteral("Ruta 3"), QVariant());
    QCOMPARE(m_cbx->getselectedindex(), 0);
    QCOMPARE(m_cbx->cb->items(), (QStringList{QString(), QStringLiteral("Ruta 3")}));
    test::eventsDelivered();
    QVERIFY(m_owner->calls.isEmpty()); // filling raises nothing
}

// After clear(), the index is -1 and the selected text is empty but not null. getmap() with
// nothing selected returns an empty Map in the QVariant and writes a log line beginning "6(",
// without raising any event.
void TstCustomViews::comboClear()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_cbx->add(QString(), QVariant::fromValue(Map()));
    m_cbx->add(QStringLiteral("Ruta 1"), QVariant::fromValue(mapOf(QStringLiteral("id"), 1)));
    m_cbx->setselectedindex(1);
    m_cbx->clear();
    QCOMPARE(m_cbx->getselectedindex(), -1);
    QCOMPARE(m_cbx->getselecteditem(), QStringLiteral(""));
    QVERIFY(!m_cbx->getselecteditem().isNull());
    QVERIFY(m_cbx->listone.isEmpty());
    QVERIFY(m_cbx->cb_list.isEmpty());
    QCOMPARE(m_cbx->cb->count(), 0);

    test::LogCapture log;
    const QVariant v = m_cbx->getmap();
    QCOMPARE(v.metaType(), QMetaType::fromType<Map>());
    QVERIFY(v.value<Map>().isEmpty());
    bool logged = false;
    for (const QString &l : log.lines())
        logged = logged || l.startsWith(QStringLiteral("6("));
    QVERIFY2(logged, qPrintable(log.lines().join(QLatin1Char('|'))));
    test::eventsDelivered();
    QVERIFY(m_owner->calls.isEmpty());
}

// Columns: the item texts, the index preselected in code, the index the user picks, and the index
// the event must report. In the last row two items share a text, and picking the second reports
// the first, so a pick resolves to the first item with that text.
void TstCustomViews::comboPick_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("pick");
    QTest::addColumn<int>("expected");

    const QStringList routes{QString(), QStringLiteral("Ruta 1"), QStringLiteral("Ruta 2")};
    QTest::newRow("the empty first item") << routes << 2 << 0 << 0;
    QTest::newRow("the empty first item already selected") << routes << 0 << 0 << 0;
    QTest::newRow("the item already selected") << routes << 1 << 1 << 1;
    QTest::newRow("another item") << routes << 0 << 2 << 2;
    QTest::newRow("same text gives the first")
        << QStringList{QString(), QStringLiteral("Ana"), QStringLiteral("Ana")} << 0 << 2 << 1;
}

void TstCustomViews::comboPick()
{
    QFETCH(QStringList, texts);
    QFETCH(int, selected);
    QFETCH(int, pick);
    QFETCH(int, expected);

    QVERIFY(loadHost());
    yieldOneTurn();
    QList<Map> values;
    for (int i = 0; i < texts.size(); ++i) {
        values.append(mapOf(QStringLiteral("n"), i));
        m_cbx->add(texts.at(i), QVariant::fromValue(values.last()));
    }
    m_cbx->setselectedindex(selected);

    // pickByUser() changes the selection at once, while the owner's event is posted for later.
    m_cbx->cb->pickByUser(pick);
    QVERIFY(m_owner->calls.isEmpty()); // posted, not raised inside the pick
    QCOMPARE(m_cbx->getselectedindex(), expected);
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("cbx(%1)").arg(expected)});
    QCOMPARE(m_owner->senders, QList<QObject *>{m_cbx});
    QCOMPARE(m_cbx->getselecteditem(), texts.at(expected));
    // The value returned is the one stored with the resolved index.
    QVERIFY(m_cbx->getmapAsMap().sameAs(values.at(expected)));

    // The same pick again raises again.
    m_cbx->cb->pickByUser(pick);
    QVERIFY(test::waitUntil([this]() { return m_owner->calls.size() == 2; }, 2000));
    QCOMPARE(m_owner->calls.last(), QStringLiteral("cbx(%1)").arg(expected));
}

// Opens the real popup and waits longer than the double-click interval, so the click on row 2 is
// not read as a double click; the popup closes and the owner receives index 2 with that row's
// stored value.
void TstCustomViews::comboRealPick()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_cbx->add(QString(), QVariant());
    m_cbx->add(QStringLiteral("Gerente"), QVariant(QStringLiteral("g")));
    m_cbx->add(QStringLiteral("Vendedor"), QVariant(QStringLiteral("v")));
    DropDown *cb = m_cbx->cb;
    cb->showPopup();
    QAbstractItemView *view = cb->view();
    QVERIFY(test::waitUntil([view]() { return view->isVisible(); }, 2000));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QRect r = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(view->viewport()->width() / 2, r.center().y()));
    QVERIFY(!view->isVisible());
    QVERIFY(test::waitUntil([this]() { return !m_owner->calls.isEmpty(); }, 2000));
    QCOMPARE(m_owner->calls, QStringList{QStringLiteral("cbx(2)")});
    QCOMPARE(m_cbx->getmap(), QVariant(QStringLiteral("v")));
}

// setselectedindex() raises no event. Index 0 was stored with an invalid QVariant, and getmap()
// returns that value itself, not the empty Map given when nothing is selected.
void TstCustomViews::comboSetSelectedIndexRaisesNothing()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_cbx->add(QString(), QVariant());
    m_cbx->add(QStringLiteral("Ruta 1"), QVariant(1));
    m_cbx->setselectedindex(1);
    QCOMPARE(m_cbx->getmap(), QVariant(1));
    m_cbx->setselectedindex(0);
    QCOMPARE(m_cbx->getselectedindex(), 0);
    QCOMPARE(m_cbx->getselecteditem(), QStringLiteral(""));
    QCOMPARE(m_cbx->cb->currentText(), QString());
    QCOMPARE(m_cbx->getmap(), QVariant()); // the stored nothing itself
    test::eventsDelivered();
    QVERIFY(m_owner->calls.isEmpty());
}

// settitulo() sets both the title label and the drop-down's accessible name. seticon() accepts a
// code point, drawn through iconfont::glyph(), or a string shown as is.
void TstCustomViews::comboTitleAndIcon()
{
    QVERIFY(loadHost());
    yieldOneTurn();
    m_cbx->settitulo(QStringLiteral("Puesto"));
    QCOMPARE(m_cbx->cb_title->text(), QStringLiteral("Puesto"));
    QCOMPARE(m_cbx->cb->accessibleName(), QStringLiteral("Puesto"));
    m_cbx->seticon(char32_t(0xF0C0));
    QCOMPARE(m_cbx->cb_icon->text(), iconfont::glyph(0xF0C0));
    m_cbx->seticon(QStringLiteral("A"));
    QCOMPARE(m_cbx->cb_icon->text(), QStringLiteral("A"));
}

// A combo that is only initialized ignores every change. Unlike a built combo, its selected text
// is a null QString, settitulo() logs "No iniciado...", and getmap() still returns an empty Map.
void TstCustomViews::comboNotBuilt()
{
    combo c;
    c.initialize(m_owner.get(), QStringLiteral("cbx"));
    QVERIFY(!c.isReady());
    c.add(QStringLiteral("x"), QVariant(1));
    c.setselectedindex(0);
    c.clear();
    c.seticon(QStringLiteral("A"));
    QVERIFY(c.listone.isEmpty());
    QVERIFY(c.cb_list.isEmpty());
    QCOMPARE(c.getselectedindex(), -1);
    QVERIFY(c.getselecteditem().isNull());

    test::LogCapture log;
    c.settitulo(QStringLiteral("Ruta"));
    QVERIFY(log.contains(QStringLiteral("No iniciado...")));
    const QVariant v = c.getmap();
    QCOMPARE(v.metaType(), QMetaType::fromType<Map>());
    QVERIFY(v.value<Map>().isEmpty());
}

// Checked right after load and again after filling: every visible actionable view has a name. The
// save button's tap layer takes its name from the layout's event name, since no text was set on
// it.
void TstCustomViews::everyActionableViewIsNamed()
{
    QVERIFY(loadHost());
    QStringList missing = unnamedActionable(m_root);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
    yieldOneTurn();
    m_cbx->add(QString(), QVariant());
    m_btn1->setupdate(char32_t(0xF019), QStringLiteral("Descargar"));
    missing = unnamedActionable(m_root);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
    QCOMPARE(m_save->bt->accessibleName(), QStringLiteral("Guardar"));
}

QTEST_MAIN(TstCustomViews)
#include "tst_customviews.moc"
