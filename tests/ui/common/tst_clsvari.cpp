// The shared feedback services: clsvari (message boxes, the overlay panel's
// slide and fade, titles, colours, fixed texts) and clsprogressbar (the busy
// overlay), on real widgets.
#include "boxes.h"
#include "testenv.h"

#include "core/util/map.h"
#include "core/util/resources.h"
#include "platform/dialogs.h"
#include "platform/navigation.h"
#include "platform/page.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vorn;
using vorn::test::buttonOf;
using vorn::test::waitForBox;

namespace {

// Lets queued work and deferred deletions run.
void spin(int ms = 50)
{
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lists the shown top-level ModalDialog windows; the busy overlay's host is counted this way.
QList<ModalDialog *> visibleModalDialogs()
{
    QList<ModalDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ModalDialog *>(w); d && d->isVisible())
            out.append(d);
    return out;
}

// Counts the visible descendants of window named "busydim", i.e. the dimming views the busy
// overlay places over a page; the tests expect 0 or 1.
int visibleDims(QWidget *window)
{
    int n = 0;
    for (QWidget *w : window->findChildren<QWidget *>(QStringLiteral("busydim")))
        if (w->isVisible())
            ++n;
    return n;
}

} // namespace

class TstClsvari : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fixedValues();
    void randomColour();
    void noIphoneText();
    void leermapasWritesTheMap();
    void ajustestandarSetsThePageTitle();

    void messageBoxes_data();
    void messageBoxes();
    void messageBoxNobodyWaitsFor();
    void messageBoxOutlivesItsPage_data();
    void messageBoxOutlivesItsPage();

    void sombra_data();
    void sombra();

    void busyOverlayMessage_data();
    void busyOverlayMessage();
    void busyOverlayIsModal();
    void busyOverlayCloseWithoutOverlay();
    void busyOverlayCloseTwice();
    void busyOverlayTwoStartsOneClose();
    void busyOverlayParentGone();

private:
    // A fresh page is made in init() and dropped in cleanup(); the unique_ptr lets a test reset it
    // early to make the page disappear while a box or overlay is still open.
    std::unique_ptr<QWidget> m_page;
    // Owned by m_page, so it is gone whenever the page is reset.
    QPushButton *m_pageButton = nullptr;
    std::unique_ptr<clsvari> m_vari;
};

void TstClsvari::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    initResources();
    registerCustomViews();
}

// Clears the stored answers and the box history so that history().size() == 1 in messageBoxes only
// sees the box opened by that test.
void TstClsvari::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_page = std::make_unique<QWidget>();
    m_page->setObjectName(QStringLiteral("page"));
    m_page->resize(400, 700);
    m_pageButton = new QPushButton(QStringLiteral("Enviar"), m_page.get());
    m_pageButton->setGeometry(20, 300, 150, 40);
    m_page->show();
    // The page is shown and exposed before clsvari is created and initialized.
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    m_vari = std::make_unique<clsvari>();
    m_vari->initialize();
}

// Closes any box a failed test left open with done(0), then lets deletions run, so no window is
// carried into the next test; clsvari is released before the page.
void TstClsvari::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    spin(10);
    m_vari.reset();
    m_page.reset();
    spin(10);
}

void TstClsvari::fixedValues()
{
    // line is thirteen copies of one character, checked three ways: built from QChar, by length
    // and as a literal.
    QCOMPARE(m_vari->line, QString(13, QChar(0x2500)));
    QCOMPARE(m_vari->line.size(), 13);
    QCOMPARE(m_vari->line, QStringLiteral("─────────────"));
    // Both colours are ARGB integers with a full alpha byte.
    QCOMPARE(m_vari->getazul(), 0xFF32B4E5u);
    QCOMPARE(m_vari->getrojo(), 0xFFFF0000u);
    // A fresh clsvari that was never initialized already holds the same line, so the value does
    // not depend on initialize().
    clsvari other;
    QCOMPARE(other.line, m_vari->line);
}

// Draws 2000 colours. Each must be uppercase #RRGGBB, with no channel equal to FF. More than 1000
// distinct values are required, which catches a generator stuck on a few outputs; with 255 values
// per channel, about 16.6 million colours are possible, so almost every draw should be new.
void TstClsvari::randomColour()
{
    const QRegularExpression form(QStringLiteral("^#[0-9A-F]{6}$"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString c = m_vari->getcolorazar();
        QVERIFY2(form.match(c).hasMatch(), qPrintable(c));
        for (int ch = 0; ch < 3; ++ch)
            QVERIFY2(c.mid(1 + 2 * ch, 2) != QLatin1String("FF"), qPrintable(c));
        seen.insert(c);
    }
    QVERIFY(seen.size() > 1000);
}

void TstClsvari::noIphoneText()
{
    // Exactly one line break, placed inside the text and not at its end.
    const QString t = m_vari->getnoiphone();
    QCOMPARE(t, QStringLiteral("Lo sentimos, esta funcionalidad no es compatible con iPhone.\n-Use un computador."));
    QCOMPARE(t.count(QLatin1Char('\n')), 1);
    QVERIFY(!t.endsWith(QLatin1Char('\n')));
}

// lines.contains() matches whole log lines, so each key and each value must be written as a line
// of its own.
void TstClsvari::leermapasWritesTheMap()
{
    Map m;
    m.put(QStringLiteral("ruta"), QStringLiteral("R-15"));
    m.put(QStringLiteral("total"), 42);
    test::LogCapture log;
    m_vari->leermapas(m);
    const QStringList lines = log.lines();
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.contains(QStringLiteral("ruta")) && lines.contains(QStringLiteral("R-15")),
             qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines.contains(QStringLiteral("total")) && lines.contains(QStringLiteral("42")));
}

void TstClsvari::ajustestandarSetsThePageTitle()
{
    // PageManager calls the factory while it is being constructed, so main is already set when the
    // next check runs; the manager is parented to nav.
    auto nav = std::make_unique<NavigationController>();
    nav->resize(360, 640);
    Page *main = nullptr;
    QObject owner;
    new PageManager(
        nav.get(), QStringLiteral("MainPage"),
        [&]() -> Page * {
            main = new Page(&owner);
            return main;
        },
        [](Page *) {}, nav.get());
    QVERIFY(main);
    // The title is set both on the page and on the navigation controller that shows it.
    m_vari->ajustestandar(main, QStringLiteral("Menú principal"));
    QCOMPARE(main->title(), QStringLiteral("Menú principal"));
    QCOMPARE(nav->title(), QStringLiteral("Menú principal"));
    // Released explicitly so nav is destroyed before owner, which owns the page; otherwise reverse
    // declaration order would destroy owner, and with it the page, first.
    nav.reset();
}

// kind selects MsgboxAlert, MsgboxError or MsgboxInfo, and title is the title each kind is
// expected to give. The rows cover line breaks, text ending with the line constant, the no-iPhone
// text and a null message.
void TstClsvari::messageBoxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("alert") << QStringLiteral("alert") << QStringLiteral("¡Alerta!")
                           << QStringLiteral("Seleccione una ruta.");
    QTest::newRow("error with line breaks") << QStringLiteral("error") << QStringLiteral("¡Error!")
                                            << QStringLiteral("No se pudo conectar.\n\nIntente de nuevo.");
    QTest::newRow("information") << QStringLiteral("info") << QStringLiteral("Información.")
                                 << QStringLiteral("Guardado.\n") + QString(13, QChar(0x2500));
    QTest::newRow("not on iPhone") << QStringLiteral("alert") << QStringLiteral("¡Alerta!")
                                   << QStringLiteral("Lo sentimos, esta funcionalidad no es compatible con "
                                                     "iPhone.\n-Use un computador.");
    QTest::newRow("empty text") << QStringLiteral("info") << QStringLiteral("Información.") << QString();
}

void TstClsvari::messageBoxes()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);

    // The task is not awaited here; it only resolves once the box is tapped.
    QCoro::Task<int> task = kind == QLatin1String("alert")   ? m_vari->MsgboxAlert(message)
                            : kind == QLatin1String("error") ? m_vari->MsgboxError(message)
                                                             : m_vari->MsgboxInfo(message);
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), message);
    // Plain text keeps the message verbatim; each kind shows no icon and a single Ok button.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->buttons().size(), 1);
    QAbstractButton *ok = buttonOf(box, QStringLiteral("Ok"));
    QVERIFY(ok);
    // The Ok button needs an accessible name.
    QVERIFY(!ok->accessibleName().isEmpty());
    // History records the title, text and button labels at the moment the box opens.
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, title);
    QCOMPARE(MsgBox::history().first().text, message);
    QCOMPARE(MsgBox::history().first().buttons, QStringList{QStringLiteral("Ok")});

    // It stays until tapped.
    QTest::qWait(150);
    // After 150 ms the box is still shown and the task still pending, so the box does not dismiss
    // itself within that time.
    QVERIFY(!task.isReady());
    QVERIFY(box->isVisible());
    QTest::mouseClick(ok, Qt::LeftButton);
    // Tapping Ok resolves the task to answer::Positive; runTask waits up to 3000 ms for it.
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
    QVERIFY(test::waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 2000));
}

// The returned task is discarded, yet the box still shows and the tap's answer is still written to
// history.
void TstClsvari::messageBoxNobodyWaitsFor()
{
    m_vari->MsgboxInfo(QStringLiteral("Sin esperar")); // the handle is dropped
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Sin esperar"));
    QTest::mouseClick(buttonOf(box, QStringLiteral("Ok")), Qt::LeftButton);
    QVERIFY(test::waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 2000));
    QCOMPARE(MsgBox::history().first().answer, answer::Positive);
}

// Runs with and without a second window open, so the box must survive even when the page it came
// from was the only window.
void TstClsvari::messageBoxOutlivesItsPage_data()
{
    QTest::addColumn<bool>("anotherWindow");
    QTest::newRow("another window stays") << true;
    QTest::newRow("the page was the only window") << false;
}

void TstClsvari::messageBoxOutlivesItsPage()
{
    QFETCH(bool, anotherWindow);
    std::unique_ptr<QWidget> other;
    if (anotherWindow) {
        other = std::make_unique<QWidget>();
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
    }
    // The page is made the active window before the box opens, so the box is raised while that
    // page is in front.
    m_page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_page.get()));

    auto task = m_vari->MsgboxError(QStringLiteral("Falló el envío."));
    QPointer<QMessageBox> box = waitForBox();
    QVERIFY(box);
    // Destroying the page must neither close the box nor complete the task; both checks below
    // depend on this.
    m_page.reset(); // the page that asked goes away
    spin(100);
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!task.isReady());
    QTest::mouseClick(buttonOf(box, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
}

void TstClsvari::sombra_data()
{
    QTest::addColumn<QString>("steps"); // o: SombraOpen, c: SombraClose, digits: a pause of that many 100 ms
    QTest::addColumn<bool>("visible");
    QTest::newRow("open") << QStringLiteral("o") << true;
    QTest::newRow("close") << QStringLiteral("c") << false;
    QTest::newRow("close then open at once") << QStringLiteral("co") << true;
    QTest::newRow("close then open midway") << QStringLiteral("c1o") << true;
    QTest::newRow("close then open after the close") << QStringLiteral("c4o") << true;
    QTest::newRow("open then close at once") << QStringLiteral("oc") << false;
    QTest::newRow("open, close, open") << QStringLiteral("o4c4o") << true;
}

// A panel sits on the page at (25, 40). For each step a form is loaded into it and then SombraOpen
// or SombraClose is called. Each call returns a finished task and empties the panel at once, while
// its slide and fade keep running. The last step decides the end state: shown at (0, 0), or hidden
// one full width to the left.
void TstClsvari::sombra()
{
    QFETCH(QString, steps);
    QFETCH(bool, visible);

    auto *panel = new QWidget(m_page.get());
    panel->setObjectName(QStringLiteral("pnlsombra"));
    panel->setGeometry(25, 40, 400, 700);
    panel->show();
    const QSize size = panel->size();

    for (const QChar step : steps) {
        if (step.isDigit()) {
            // A digit pauses that many tenths of a second: "c1o" reverses the close 100 ms in,
            // while "c4o" waits 400 ms so the close has finished before the open starts.
            QTest::qWait(step.digitValue() * 100);
            continue;
        }
        // The caller had loaded a form into the panel.
        QVERIFY(Layouts::load(QStringLiteral("Form_ProgressBar"), panel, m_vari.get()));
        QVERIFY(!panel->findChildren<QWidget *>().isEmpty());
        auto task = step == QLatin1Char('o') ? m_vari->SombraOpen(panel) : m_vari->SombraClose(panel);
        QVERIFY(task.isReady()); // completes at once, the animations go on
        QCOMPARE(test::runTask(std::move(task), 1000), true);
        QVERIFY(panel->findChildren<QWidget *>().isEmpty()); // emptied at once
    }
    // The last slide has run to its end.
    const QPoint end = visible ? QPoint(0, 0) : QPoint(-size.width(), 0);
    // Waits for the final slide to finish; the position must match exactly.
    QVERIFY(test::waitUntil([&] { return panel->isVisible() == visible && panel->pos() == end; }));
    QCOMPARE(panel->isVisible(), visible);
    QCOMPARE(panel->pos(), end);
    // The slide only moves the panel and never resizes it.
    QCOMPARE(panel->size(), size);
    QVERIFY(panel->findChildren<QWidget *>().isEmpty());

    // The caller's content shows in the opened panel.
    if (visible) {
        // Content loaded into the panel after it has opened must become visible.
        QWidget *root = Layouts::load(QStringLiteral("Form_ProgressBar"), panel, m_vari.get());
        QVERIFY(root);
        QVERIFY(test::waitUntil([root]() { return root->isVisible(); }, 1000));
    }
}

// Empty or whitespace-only messages are replaced by the default text; any other message is shown
// exactly as given, surrounding spaces included, so no trimming takes place.
void TstClsvari::busyOverlayMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    const QString wait = QStringLiteral("Procesando, espere...");
    QTest::newRow("empty") << QString() << wait;
    QTest::newRow("blanks") << QStringLiteral("    ") << wait;
    QTest::newRow("tabs and line breaks") << QStringLiteral(" \t\n ") << wait;
    QTest::newRow("one word between blanks") << QStringLiteral(" uno ") << QStringLiteral(" uno ");
    QTest::newRow("a sentence") << QStringLiteral("Sincronizando clientes...")
                                << QStringLiteral("Sincronizando clientes...");
}

void TstClsvari::busyOverlayMessage()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    clsprogressbar pb;
    pb.initialize();
    QVERIFY(!pb.isShowing());
    // The label text is already set when Start() returns (checked before any wait), while the host
    // window and indicator appear later.
    pb.Start(m_page.get(), message);
    QVERIFY(pb.isShowing());
    QVERIFY(pb.lbmsj());
    QCOMPARE(pb.lbmsj()->text(), shown);
    QVERIFY(pb.pg());
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible() && pb.pg()->isVisible(); }, 2000));
    QCOMPARE(pb.lbmsj()->objectName(), QStringLiteral("lbmsj"));
    QVERIFY(pb.lbmsj()->isVisible());
    QVERIFY(pb.host()->findChild<QWidget *>(QStringLiteral("pnl")));
    // The label across the upper part, the indicator under it.
    QVERIFY(pb.pg()->mapTo(pb.host(), QPoint(0, 0)).y() > pb.lbmsj()->mapTo(pb.host(), QPoint(0, 0)).y());

    // About 90 % by 50 % of what it covers, centred over it.
    const QRect area = m_page->geometry();
    const QRect g = pb.host()->geometry();
    QVERIFY2(qAbs(g.width() - area.width() * 9 / 10) <= 2, qPrintable(QString::number(g.width())));
    QVERIFY2(qAbs(g.height() - area.height() / 2) <= 2, qPrintable(QString::number(g.height())));
    QVERIFY(qAbs(g.center().x() - area.center().x()) <= 2);
    QVERIFY(qAbs(g.center().y() - area.center().y()) <= 2);

    // No buttons: the user cannot close it.
    for (QAbstractButton *b : pb.host()->findChildren<QAbstractButton *>())
        QVERIFY2(!b->isVisible(), qPrintable(b->text()));
    // Neither Escape nor close() on the host ends the overlay: it still reports showing, and
    // exactly one modal dialog remains.
    QTest::keyClick(pb.host(), Qt::Key_Escape);
    pb.host()->close();
    spin();
    QVERIFY(pb.isShowing());
    QCOMPARE(visibleModalDialogs().size(), 1);

    // close() clears the showing state and the label pointer at once; the dialog and the dimming
    // view go away afterwards, hence the wait.
    pb.close();
    QVERIFY(!pb.isShowing());
    QCOMPARE(pb.lbmsj(), nullptr);
    QVERIFY(test::waitUntil([&] { return visibleModalDialogs().isEmpty() && visibleDims(m_page.get()) == 0; }));
}

// Clicks on the page button and on a bare spot while the overlay is up must reach nothing; after
// close() the same click counts once, which proves the click point and the spy themselves work.
void TstClsvari::busyOverlayIsModal()
{
    QSignalSpy clicked(m_pageButton, &QPushButton::clicked);
    QWindow *win = m_page->windowHandle();
    QVERIFY(win);
    // The point is in page coordinates, which is what QTest::mouseClick expects for the page's
    // window.
    const QPoint onButton = m_pageButton->mapTo(m_page.get(), m_pageButton->rect().center());
    // 5 px in from the page's bottom-right corner, away from the button.
    const QPoint beside(m_page->width() - 5, m_page->height() - 5);

    clsprogressbar pb;
    pb.Start(m_page.get(), QString());
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    QCOMPARE(QApplication::activeModalWidget(), pb.host());
    QCOMPARE(visibleDims(m_page.get()), 1);

    // Taps on the page's content go nowhere while it is shown.
    QTest::mouseClick(win, Qt::LeftButton, {}, onButton);
    QTest::mouseClick(win, Qt::LeftButton, {}, beside);
    spin();
    QCOMPARE(clicked.count(), 0);
    QVERIFY(pb.isShowing());

    pb.close();
    QVERIFY(test::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    QTest::mouseClick(win, Qt::LeftButton, {}, onButton);
    QCOMPARE(clicked.count(), 1);
}

// close() without a prior Start() is a no-op, even called twice: no host, no dialog, no new
// children on the page, and the page stays usable.
void TstClsvari::busyOverlayCloseWithoutOverlay()
{
    const int before = m_page->findChildren<QWidget *>().size();
    clsprogressbar pb;
    pb.close();
    pb.close();
    spin();
    QVERIFY(!pb.isShowing());
    QCOMPARE(pb.host(), nullptr);
    QVERIFY(visibleModalDialogs().isEmpty());
    QCOMPARE(m_page->findChildren<QWidget *>().size(), before);
    QVERIFY(m_page->isVisible());
    QVERIFY(m_pageButton->isEnabled());
}

// A second close() after the first is harmless, and the same object can Start() again afterwards
// with a new message.
void TstClsvari::busyOverlayCloseTwice()
{
    clsprogressbar pb;
    pb.Start(m_page.get(), QStringLiteral("Enviando..."));
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    pb.close();
    pb.close();
    QVERIFY(test::waitUntil([&] { return visibleModalDialogs().isEmpty() && visibleDims(m_page.get()) == 0; }));
    QVERIFY(!pb.isShowing());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // It can show again afterwards.
    pb.Start(m_page.get(), QStringLiteral("Otra vez"));
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    QCOMPARE(pb.lbmsj()->text(), QStringLiteral("Otra vez"));
    pb.close();
    QVERIFY(test::waitUntil([] { return visibleModalDialogs().isEmpty(); }));
}

// A second Start() while showing replaces the first overlay at once: the old host is hidden or
// deleted, and only one dimming view remains.
void TstClsvari::busyOverlayTwoStartsOneClose()
{
    clsprogressbar pb;
    pb.Start(m_page.get(), QStringLiteral("Primero"));
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    QPointer<ModalDialog> first = pb.host();
    pb.Start(m_page.get(), QStringLiteral("Segundo"));
    // The shown one is replaced at once: one overlay, one dimming.
    QVERIFY(!first || !first->isVisible());
    QCOMPARE(visibleDims(m_page.get()), 1);
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    QCOMPARE(visibleModalDialogs().size(), 1);
    QCOMPARE(pb.lbmsj()->text(), QStringLiteral("Segundo"));

    pb.close();
    // The last step: the dimming view deleted.
    QVERIFY(test::waitUntil([&] {
        // Looked up by name rather than by visibility, so the dimming view must have been deleted,
        // not merely hidden.
        return visibleModalDialogs().isEmpty() && m_page->findChildren<QWidget *>(QStringLiteral("busydim")).isEmpty();
    }));
    QVERIFY(!pb.isShowing());
    QCOMPARE(visibleDims(m_page.get()), 0);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// Destroying the page while the overlay is up ends the showing state by itself; a later close()
// finds nothing to do and leaves no modal window behind.
void TstClsvari::busyOverlayParentGone()
{
    clsprogressbar pb;
    pb.Start(m_page.get(), QString());
    QVERIFY(test::waitUntil([&]() { return pb.host() && pb.host()->isVisible(); }, 2000));
    m_page.reset();
    QVERIFY(test::waitUntil([&] { return !pb.isShowing(); }));
    pb.close(); // nothing left to close
    QVERIFY(visibleModalDialogs().isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(TstClsvari)
#include "tst_clsvari.moc"
