// Asynchronous message boxes, the modal dialog with a custom panel, the date
// picker and the pop-up menu, driven by real clicks and keys on real widgets.
#include "boxes.h"
#include "testenv.h"

#include "platform/dialogs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vorn;
using vorn::test::buttonOf;
using vorn::test::buttonTexts;
using vorn::test::waitForBox;

namespace {

// Lets queued events (and deferred deletions) run for a moment.
void spin(int ms = 50)
{
    // qWait keeps the event loop running, so timers, clicks and queued calls are handled during
    // the pause. Posted DeferredDelete events are then sent explicitly, so objects released with
    // deleteLater are gone when spin returns.
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The view's accessible name, or else the name a screen reader derives from
// its text (a drop-down list's derived name is only its current text).
QString accessibleNameOf(QWidget *w)
{
    // A name set on the view wins over anything derived.
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    // A drop-down list without an explicit name counts as unnamed here, because its derived name
    // would only be its current text.
    if (w->inherits("QComboBox"))
        return QString();
    // Otherwise the accessibility interface supplies the derived name; with no interface the view
    // counts as unnamed.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Every view the user can act on under root (root included) that is on
// screen, without a name a screen reader can read.
QStringList unnamedActionable(QWidget *root)
{
    // findChildren searches recursively, so views nested inside panels are checked too; root is
    // prepended so a menu or dialog passed as root is checked itself.
    QList<QWidget *> all = root->findChildren<QWidget *>();
    all.prepend(root);
    QStringList out;
    for (QWidget *w : all) {
        // Hidden views are skipped, e.g. the unused buttons a modal dialog keeps hidden.
        if (!w->isVisible())
            continue;
        // Actionable means a button, item view, drop-down list, line edit, spin box or menu;
        // inherits() matches the classes by name without a cast.
        const bool actionable = qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractItemView *>(w)
                                || w->inherits("QComboBox") || w->inherits("QLineEdit")
                                || w->inherits("QAbstractSpinBox") || qobject_cast<QMenu *>(w);
        // Whitespace-only names count as missing; each offender is listed as
        // "ClassName:objectName" so a failure message shows which view it is.
        if (actionable && accessibleNameOf(w).trimmed().isEmpty())
            out.append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName());
    }
    // An empty list means every visible actionable view has a name.
    return out;
}

// The cell of the open calendar that shows the day d of the month on show.
QModelIndex dayCell(QCalendarWidget *calendar, const QDate &d)
{
    // The calendar's day grid is its internal table view, found by the object name QCalendarWidget
    // gives it.
    auto *view = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    // Without the grid the index is invalid, and clickDay then fails its check.
    if (!view)
        return {};
    QAbstractItemModel *model = view->model();
    // When the day-name header row or the week-number column is shown, it takes model row 0 or
    // column 0, so the grid positions are shifted by one.
    const int rowOffset = calendar->horizontalHeaderFormat() == QCalendarWidget::NoHorizontalHeader ? 0 : 1;
    const int colOffset = calendar->verticalHeaderFormat() == QCalendarWidget::NoVerticalHeader ? 0 : 1;
    // Day 15 shows once in a month's grid: the days of the months around it
    // are at most the last week before and two weeks after.
    int pos15 = -1;
    // The grid is searched for the cell showing "15"; the outer condition stops the scan once it
    // is found.
    for (int r = rowOffset; r < model->rowCount() && pos15 < 0; ++r)
        for (int c = colOffset; c < model->columnCount(); ++c)
            if (model->index(r, c).data().toString() == QLatin1String("15")) {
                // Position in a 7-wide grid counted from the first day cell, e.g. model row 3,
                // column 4 with both headers shown gives (3-1)*7 + (4-1) = 17.
                pos15 = (r - rowOffset) * 7 + (c - colOffset);
                break;
            }
    if (pos15 < 0)
        return {};
    // Days of the month follow 15 in order, so with pos15 = 17 day 1 is at 3 (model row 1, column
    // 4) and day 30 at 32 (model row 5, column 5).
    const int pos = pos15 + d.day() - 15;
    const QModelIndex cell = model->index(pos / 7 + rowOffset, pos % 7 + colOffset);
    // The cell's text must match the day, or no cell is returned.
    return cell.data().toString() == QString::number(d.day()) ? cell : QModelIndex();
}

// Clicks the cell of day d. A failing check here returns from this helper only, but the test is
// still recorded as failed.
void clickDay(QCalendarWidget *calendar, const QDate &d)
{
    auto *view = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    QVERIFY(view);
    const QModelIndex cell = dayCell(calendar, d);
    QVERIFY2(cell.isValid(), qPrintable(d.toString(Qt::ISODate)));
    // Items are painted on the viewport and visualRect is in viewport coordinates, so the click
    // goes to the viewport.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
}

// Polls the top-level widgets for up to 3000 ms for a visible menu named "popupmenu"; returns null
// if none shows in time.
QMenu *openMenu()
{
    QMenu *found = nullptr;
    test::waitUntil(
        [&found]() {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *m = qobject_cast<QMenu *>(w); m && m->objectName() == QLatin1String("popupmenu")
                                                        && m->isVisible())
                    found = m;
            return found != nullptr;
        },
        3000);
    return found;
}

} // namespace

// Each test function gets a fresh main window from init; cleanup closes whatever a test left open,
// so one test's boxes or menus cannot answer another's.
class TstDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs before each test function, and for data-driven ones before each data row.
    void init();
    void cleanup();

    void boxCompletesOnlyAfterRealClick();
    void boxButtonsGiveTheirCodes_data();
    void boxButtonsGiveTheirCodes();
    void boxKeepsLineBreaksAndHasNoIcon();
    void escapeAnswersOnlyACancelButton();
    void answerNextAndHistory_data();
    void answerNextAndHistory();
    void boxOutlivesTheWindowItStandsOver_data();
    void boxOutlivesTheWindowItStandsOver();
    void twoBoxesAnsweredInAnyOrder();

    void modalDialogButtons_data();
    void modalDialogButtons();
    void modalDialogWithoutButtonsClosesOnlyFromCode();
    void modalDialogSizeIsAShareOfTheWindow();

    void datePickerOpensOnToday();
    void datePickerClickGivesStartOfDay_data();
    void datePickerClickGivesStartOfDay();
    void datePickerGoneGivesNothing();

    void popupMenuChoice_data();
    void popupMenuChoice();
    void popupMenuDismissed_data();
    void popupMenuDismissed();

private:
    // Tests may reset it early to make the window under a box or picker go away; cleanup's reset
    // is then a no-op.
    std::unique_ptr<QMainWindow> m_main;
};

void TstDialogs::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstDialogs::init()
{
    // Answers queued by answerNext and the recorded history are dropped, so leftovers from an
    // earlier test can neither answer this test's boxes nor show up in its history checks.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_main = std::make_unique<QMainWindow>();
    m_main->setObjectName(QStringLiteral("mainwindow"));
    // modalDialogSizeIsAShareOfTheWindow computes its expected size from this window's geometry.
    m_main->resize(600, 800);
    auto *central = new QWidget(m_main.get());
    central->setObjectName(QStringLiteral("page"));
    m_main->setCentralWidget(central);
    m_main->show();
    // Clicks and keys reach widgets reliably only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TstDialogs::cleanup()
{
    // After a failing test boxes, dialogs and menus may still be open; ending them first lets
    // their tasks complete before the window under them is destroyed.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->done(0);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
            m->hide();
    // Deferred deletions run before the main window goes, and again afterwards, so nothing from
    // this test is pending when the next init builds a new window.
    spin();
    m_main.reset();
    spin();
}

void TstDialogs::boxCompletesOnlyAfterRealClick()
{
    auto task = MsgBox::show(QStringLiteral("¡Error!"), QStringLiteral("No se pudo guardar."), QStringLiteral("Ok"),
                             QString(), QString(), m_main->centralWidget());
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("¡Error!"));
    QCOMPARE(buttonTexts(box), QStringList{QStringLiteral("Ok")});
    // A short wait with the event loop running shows the box does not answer on its own.
    QTest::qWait(150);
    QVERIFY(!task.isReady());
    QVERIFY(box->isVisible());

    QAbstractButton *ok = buttonOf(box, QStringLiteral("Ok"));
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
    // The box leaves the open list only after it has closed, so this is polled rather than checked
    // once.
    QVERIFY(test::waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 2000));
}

void TstDialogs::boxButtonsGiveTheirCodes_data()
{
    // Button texts for the three roles; an empty text means the box has no button of that role.
    QTest::addColumn<QString>("positive");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("negative");
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("expected");

    const QString si = QStringLiteral("Si"), no = QStringLiteral("No"), del = QStringLiteral("SI ELIMINAR"),
                  cancel = QStringLiteral("Cancelar");
    // "No" gives Cancel when it is passed as the cancel button and Negative when it is passed as
    // the negative one.
    QTest::newRow("logout Si") << si << no << QString() << si << answer::Positive;
    QTest::newRow("logout No is the cancel") << si << no << QString() << no << answer::Cancel;
    QTest::newRow("confirm Si") << si << QString() << no << si << answer::Positive;
    QTest::newRow("confirm No is the negative") << si << QString() << no << no << answer::Negative;
    QTest::newRow("delete SI ELIMINAR") << del << QString() << no << del << answer::Positive;
    QTest::newRow("delete No") << del << QString() << no << no << answer::Negative;
    QTest::newRow("three positive") << del << cancel << no << del << answer::Positive;
    QTest::newRow("three cancel") << del << cancel << no << cancel << answer::Cancel;
    QTest::newRow("three negative") << del << cancel << no << no << answer::Negative;
}

void TstDialogs::boxButtonsGiveTheirCodes()
{
    QFETCH(QString, positive);
    QFETCH(QString, cancel);
    QFETCH(QString, negative);
    QFETCH(QString, click);
    QFETCH(int, expected);

    auto task = MsgBox::show(QStringLiteral("Confirmar"), QStringLiteral("¿Eliminar?"), positive, cancel, negative);
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QStringList wanted;
    // Each non-empty text must have exactly one button; the list is sorted before it is compared
    // with buttonTexts(box).
    for (const QString &t : {positive, cancel, negative})
        if (!t.isEmpty())
            wanted.append(t);
    wanted.sort();
    QCOMPARE(buttonTexts(box), wanted);
    QVERIFY(!task.isReady());
    // Every visible button must carry a name a screen reader can read; the message lists any that
    // do not.
    QVERIFY2(unnamedActionable(box).isEmpty(), qPrintable(unnamedActionable(box).join(QLatin1Char(' '))));

    QAbstractButton *b = buttonOf(box, click);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(task), 3000), expected);
    // Each answered box leaves one history entry holding its answer.
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().answer, expected);
}

void TstDialogs::boxKeepsLineBreaksAndHasNoIcon()
{
    // Line breaks, an empty line, a leading dash and HTML-like tags: all must reach the label
    // unchanged, with the tags shown as text.
    const QString text = QStringLiteral("Primera línea\nSegunda línea\n\n-Tercera <b>no</b> es HTML");
    auto task = MsgBox::show(QStringLiteral("Información."), text, QStringLiteral("Ok"));
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // QMessageBox's internal text label, found by its object name.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QVERIFY(box->iconPixmap().isNull());
    auto *iconLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    // The icon label may not exist at all; if it does, it must hold no pixmap.
    QVERIFY(!iconLabel || iconLabel->pixmap().isNull());

    QTest::mouseClick(buttonOf(box, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
}

void TstDialogs::escapeAnswersOnlyACancelButton()
{
    // With a cancel button, Escape is that button.
    auto withCancel = MsgBox::show(QStringLiteral("Cerrar sesión"), QStringLiteral("¿Continuar?"),
                                   QStringLiteral("Si"), QStringLiteral("No"));
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    // With a cancel button present, Escape gives the same answer as clicking it.
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(test::runTask(std::move(withCancel), 3000), answer::Cancel);
    QVERIFY(test::waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 2000));

    // Without one, Escape never picks the positive or the negative answer.
    auto noCancel = MsgBox::show(QStringLiteral("Confirmar"), QStringLiteral("¿Eliminar?"),
                                 QStringLiteral("SI ELIMINAR"), QString(), QStringLiteral("No"));
    box = waitForBox();
    QVERIFY(box);
    QTest::keyClick(box, Qt::Key_Escape);
    // Escape is given time to act; the box must still be open and the task pending.
    QTest::qWait(100);
    QVERIFY(!noCancel.isReady());
    QVERIFY(box->isVisible());
    QTest::mouseClick(buttonOf(box, QStringLiteral("No")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(noCancel), 3000), answer::Negative);
}

void TstDialogs::answerNextAndHistory_data()
{
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");
    // The queued code is what the box answers, even a Cancel when the box has no cancel button
    // (last row).
    QTest::newRow("positive") << QStringLiteral("Cancelar") << answer::Positive << answer::Positive;
    QTest::newRow("negative") << QStringLiteral("Cancelar") << answer::Negative << answer::Negative;
    QTest::newRow("cancel") << QStringLiteral("Cancelar") << answer::Cancel << answer::Cancel;
    QTest::newRow("cancel without a cancel button") << QString() << answer::Cancel << answer::Cancel;
}

void TstDialogs::answerNextAndHistory()
{
    QFETCH(QString, cancel);
    QFETCH(int, code);
    QFETCH(int, expected);

    // Two answers are queued in order: code for the first box shown, Positive for the second.
    MsgBox::answerNext(code);
    MsgBox::answerNext(answer::Positive);
    const QString text = QStringLiteral("Se eliminará.\n\n¿Eliminar?");
    auto first = MsgBox::show(QStringLiteral("Confirmar"), text, QStringLiteral("SI ELIMINAR"), cancel,
                              QStringLiteral("No"));
    // The entry is recorded when the box is shown, with answer 0 until the queued answer arrives.
    QVERIFY(!first.isReady()); // answered on a later turn, as a tap would be
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().answer, 0);
    QCOMPARE(test::runTask(std::move(first), 3000), expected);

    QCOMPARE(test::runTask(MsgBox::show(QStringLiteral("¡Alerta!"), QStringLiteral("x"), QStringLiteral("Ok")), 3000),
             answer::Positive);

    // Copy taken after both boxes are answered; each entry keeps the title, the text, the button
    // texts and the answer.
    const auto h = MsgBox::history();
    QCOMPARE(h.size(), 2);
    QCOMPARE(h.at(0).title, QStringLiteral("Confirmar"));
    QCOMPARE(h.at(0).text, text);
    // Buttons are recorded in the order positive, cancel, negative, leaving out the empty cancel.
    QStringList buttons{QStringLiteral("SI ELIMINAR")};
    if (!cancel.isEmpty())
        buttons.append(cancel);
    buttons.append(QStringLiteral("No"));
    QCOMPARE(h.at(0).buttons, buttons);
    QCOMPARE(h.at(0).answer, expected);
    QCOMPARE(h.at(1).title, QStringLiteral("¡Alerta!"));
    QCOMPARE(h.at(1).buttons, QStringList{QStringLiteral("Ok")});
    QCOMPARE(h.at(1).answer, answer::Positive);

    // The answers are used up: the next box waits for the user.
    auto third = MsgBox::show(QStringLiteral("¡Alerta!"), QStringLiteral("y"), QStringLiteral("Ok"));
    // Both queued answers are used up, so a real box appears and waits for the click.
    QMessageBox *box = waitForBox();
    QVERIFY(box);
    QTest::qWait(100);
    QVERIFY(!third.isReady());
    QTest::mouseClick(buttonOf(box, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(third), 3000), answer::Positive);

    MsgBox::clearHistory();
    QVERIFY(MsgBox::history().isEmpty());
}

void TstDialogs::boxOutlivesTheWindowItStandsOver_data()
{
    // ownWindow puts the page in a top-level window of its own; keepMain false also destroys the
    // main window before the box is shown, leaving the page as the only window.
    QTest::addColumn<bool>("ownWindow");
    QTest::addColumn<bool>("keepMain");
    QTest::newRow("page inside the main window") << false << true;
    QTest::newRow("page in a window of its own") << true << true;
    QTest::newRow("the only window goes") << true << false;
}

void TstDialogs::boxOutlivesTheWindowItStandsOver()
{
    QFETCH(bool, ownWindow);
    QFETCH(bool, keepMain);

    QPointer<QWidget> page;
    if (ownWindow) {
        page = new QWidget();
        page->resize(300, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
    } else {
        page = new QWidget(m_main->centralWidget());
        page->show();
    }
    if (!keepMain)
        m_main.reset();

    auto task = MsgBox::show(QStringLiteral("¡Error!"), QStringLiteral("Falló."), QStringLiteral("Ok"), QString(),
                             QString(), page);
    // QPointer turns null if the box is deleted along with the page.
    QPointer<QMessageBox> box = waitForBox();
    QVERIFY(box);
    // The window the box stands over is deleted while the box is open; spin lets any deferred
    // deletion run.
    delete page.data();
    spin(100);

    // The box survives the deletion, stays on screen and still waits for its click.
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!task.isReady());
    QCOMPARE(MsgBox::openBoxes().size(), 1);
    QTest::mouseClick(buttonOf(box, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
    QVERIFY(test::waitUntil([]() { return MsgBox::openBoxes().isEmpty(); }, 2000));
}

void TstDialogs::twoBoxesAnsweredInAnyOrder()
{
    auto first = MsgBox::show(QStringLiteral("¡Alerta!"), QStringLiteral("uno"), QStringLiteral("Ok"));
    // The second box is answered first; the first must stay open and pending, as the only open
    // box.
    QMessageBox *b1 = waitForBox(1);
    auto second = MsgBox::show(QStringLiteral("¡Error!"), QStringLiteral("dos"), QStringLiteral("Ok"));
    QMessageBox *b2 = waitForBox(2);
    QVERIFY(b1 && b2 && b1 != b2);
    QCOMPARE(b2->text(), QStringLiteral("dos"));

    QTest::mouseClick(buttonOf(b2, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(second), 3000), answer::Positive);
    QVERIFY(!first.isReady());
    QCOMPARE(MsgBox::openBoxes(), QList<QMessageBox *>{b1});
    QTest::mouseClick(buttonOf(b1, QStringLiteral("Ok")), Qt::LeftButton);
    QCOMPARE(test::runTask(std::move(first), 3000), answer::Positive);
}

void TstDialogs::modalDialogButtons_data()
{
    // A button text to click, or "Escape" to press that key instead.
    QTest::addColumn<QString>("action"); // a button text, or "Escape"
    QTest::addColumn<int>("expected");
    QTest::newRow("Aceptar") << QStringLiteral("Aceptar") << answer::Positive;
    QTest::newRow("Cancelar") << QStringLiteral("Cancelar") << answer::Cancel;
    QTest::newRow("Escape") << QStringLiteral("Escape") << answer::Cancel;
}

void TstDialogs::modalDialogButtons()
{
    QFETCH(QString, action);
    QFETCH(int, expected);

    // The panel is created without a parent and handed to the dialog with setPanel; the label's
    // object name lets the test find it inside the dialog.
    QPointer<ModalDialog> dlg = new ModalDialog(m_main->centralWidget());
    auto *panel = new QWidget();
    auto *field = new QLabel(QStringLiteral("Contenido"), panel);
    field->setObjectName(QStringLiteral("contenido"));
    dlg->setPanel(panel);
    auto task = dlg->showAsync(QStringLiteral("Aceptar"), QStringLiteral("Cancelar"));
    QVERIFY(test::waitUntil([&]() { return dlg->isVisible(); }, 2000));
    // The dialog must be the application's active modal widget while it waits.
    QCOMPARE(QApplication::activeModalWidget(), dlg.data());
    QVERIFY(dlg->findChild<QLabel *>(QStringLiteral("contenido")));
    QStringList texts;
    // Only visible buttons count, since a dialog may keep hidden ones.
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        if (b->isVisible())
            texts.append(b->text());
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("Aceptar"), QStringLiteral("Cancelar")}));
    QVERIFY2(unnamedActionable(dlg).isEmpty(), qPrintable(unnamedActionable(dlg).join(QLatin1Char(' '))));
    QTest::qWait(50);
    QVERIFY(!task.isReady());

    if (action == QLatin1String("Escape")) {
        QTest::keyClick(dlg, Qt::Key_Escape);
    } else {
        QPushButton *target = nullptr;
        for (QPushButton *b : dlg->findChildren<QPushButton *>())
            if (b->text() == action && b->isVisible())
                target = b;
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
    }
    QCOMPARE(test::runTask(std::move(task), 3000), expected);
    QVERIFY(!dlg->isVisible());
    // The dialog is parented to the page, so it is deleted here; deleting through a null QPointer
    // does nothing.
    delete dlg.data();
}

void TstDialogs::modalDialogWithoutButtonsClosesOnlyFromCode()
{
    QPointer<ModalDialog> dlg = new ModalDialog(m_main->centralWidget());
    dlg->setPanel(new QLabel(QStringLiteral("Espere")));
    // Shown without button texts, so no button may be visible.
    auto task = dlg->showAsync();
    QVERIFY(test::waitUntil([&]() { return dlg->isVisible(); }, 2000));
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        QVERIFY2(!b->isVisible(), qPrintable(b->text()));
    // Escape, Return and a close request are all refused; the dialog stays open and the task
    // pending.
    QTest::keyClick(dlg, Qt::Key_Escape);
    QTest::keyClick(dlg, Qt::Key_Return);
    dlg->close(); // a window close request is refused as well
    QTest::qWait(100);
    QVERIFY(dlg->isVisible());
    QVERIFY(!task.isReady());
    // closeWith is the only way out, and its code is the task's result.
    dlg->closeWith(answer::Negative);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Negative);
    delete dlg.data();
}

void TstDialogs::modalDialogSizeIsAShareOfTheWindow()
{
    QPointer<ModalDialog> dlg = new ModalDialog(m_main->centralWidget());
    dlg->setPanel(new QLabel(QStringLiteral("x")));
    // Width and height shares of the main window: for a 600 by 800 window about 300 by 200,
    // centred on it, within 2 pixels.
    dlg->setSizeShare(0.5, 0.25);
    auto task = dlg->showAsync(QStringLiteral("Aceptar"));
    QVERIFY(test::waitUntil([&]() { return dlg->isVisible(); }, 2000));
    const QRect area = m_main->geometry();
    QVERIFY2(qAbs(dlg->width() - area.width() / 2) <= 2, qPrintable(QString::number(dlg->width())));
    QVERIFY2(qAbs(dlg->height() - area.height() / 4) <= 2, qPrintable(QString::number(dlg->height())));
    QVERIFY(qAbs(dlg->geometry().center().x() - area.center().x()) <= 2);
    QVERIFY(qAbs(dlg->geometry().center().y() - area.center().y()) <= 2);
    dlg->closeWith(answer::Positive);
    QCOMPARE(test::runTask(std::move(task), 3000), answer::Positive);
    delete dlg.data();
}

void TstDialogs::datePickerOpensOnToday()
{
    auto task = DatePicker::pick(m_main->centralWidget(), QStringLiteral("Desde"));
    // The calendar of the picker just opened.
    QCalendarWidget *calendar = DatePicker::openCalendar();
    QVERIFY(calendar);
    QVERIFY(test::waitUntil([&]() { return calendar->isVisible(); }, 2000));
    const QDate today = QDate::currentDate();
    // The picker opens with today selected and today's month on show.
    QCOMPARE(calendar->selectedDate(), today);
    QCOMPARE(calendar->yearShown(), today.year());
    QCOMPARE(calendar->monthShown(), today.month());

    // The picker's own window is the modal widget, found as the calendar's top-level window.
    QWidget *dlg = calendar->window();
    QCOMPARE(QApplication::activeModalWidget(), dlg);
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        QVERIFY2(!b->isVisible(), qPrintable(b->text()));
    QVERIFY2(unnamedActionable(dlg).isEmpty(), qPrintable(unnamedActionable(dlg).join(QLatin1Char(' '))));

    // No way out but a day: Escape and a close request do nothing.
    QTest::keyClick(calendar, Qt::Key_Escape);
    QTest::keyClick(dlg, Qt::Key_Escape);
    dlg->close();
    QTest::qWait(100);
    QVERIFY(calendar->isVisible());
    QVERIFY(!task.isReady());

    clickDay(calendar, today);
    // The result is a time in milliseconds since the epoch, present only when a day was picked.
    const std::optional<qint64> ms = test::runTask(std::move(task), 3000);
    QVERIFY(ms.has_value());
    QCOMPARE(*ms, today.startOfDay().toMSecsSinceEpoch());
}

void TstDialogs::datePickerClickGivesStartOfDay_data()
{
    // Day 0 stands for the month's last day, e.g. the 30th in a 30-day month.
    QTest::addColumn<int>("day"); // 0: the last day of the month
    QTest::newRow("first") << 1;
    QTest::newRow("fifteenth") << 15;
    QTest::newRow("last") << 0;
}

void TstDialogs::datePickerClickGivesStartOfDay()
{
    QFETCH(int, day);
    const QDate today = QDate::currentDate();
    const QDate d(today.year(), today.month(), day == 0 ? today.daysInMonth() : day);

    auto task = DatePicker::pick(m_main->centralWidget());
    QCalendarWidget *calendar = DatePicker::openCalendar();
    QVERIFY(calendar);
    QVERIFY(test::waitUntil([&]() { return calendar->isVisible(); }, 2000));
    QPointer<QWidget> dlg = calendar->window();
    clickDay(calendar, d);
    const std::optional<qint64> ms = test::runTask(std::move(task), 3000);
    QVERIFY(ms.has_value());
    // Converting back checks both the date and that the time is the start of that day in local
    // time, which QDate::startOfDay gives even where midnight does not exist.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(*ms);
    QCOMPARE(start.date(), d);
    QCOMPARE(start.time(), d.startOfDay().time());
    QCOMPARE(*ms, d.startOfDay().toMSecsSinceEpoch());
    // The picker's window may be deleted or only hidden once a day is picked; either counts as
    // closed.
    QVERIFY(test::waitUntil([&] { return !dlg || !dlg->isVisible(); }));
}

void TstDialogs::datePickerGoneGivesNothing()
{
    auto task = DatePicker::pick(m_main->centralWidget());
    QCalendarWidget *calendar = DatePicker::openCalendar();
    QVERIFY(calendar);
    QVERIFY(test::waitUntil([&]() { return calendar->isVisible(); }, 2000));
    // Destroying the window under the picker ends the pick with no value.
    m_main.reset(); // the window under the picker goes away
    const std::optional<qint64> ms = test::runTask(std::move(task), 3000);
    QVERIFY(!ms.has_value());
}

void TstDialogs::popupMenuChoice_data()
{
    QTest::addColumn<int>("index");
    // click on the item, Down keys then Return, or triggering the action from code.
    QTest::addColumn<QString>("how"); // click, keys, trigger
    QTest::newRow("click first") << 0 << QStringLiteral("click");
    QTest::newRow("click last") << 2 << QStringLiteral("click");
    QTest::newRow("keys second") << 1 << QStringLiteral("keys");
    QTest::newRow("action triggered from code") << 1 << QStringLiteral("trigger");
}

void TstDialogs::popupMenuChoice()
{
    QFETCH(int, index);
    QFETCH(QString, how);

    const QStringList items{QStringLiteral("Editar"), QStringLiteral("Eliminar"), QStringLiteral("Compartir")};
    auto task = PopupMenu::choose(m_main->centralWidget(), items, QStringLiteral("Opciones"));
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(menu->actions().at(i)->text(), items.at(i));
    QVERIFY(!accessibleNameOf(menu).isEmpty());
    QVERIFY(!task.isReady());

    QAction *target = menu->actions().at(index);
    if (how == QLatin1String("click")) {
        // actionGeometry is in menu coordinates, so the centre of the item is clicked directly on
        // the menu.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
    } else if (how == QLatin1String("keys")) {
        // The first Down selects item 0, so index + 1 presses reach the target, e.g. two for index
        // 1; activeAction confirms it before Return.
        for (int i = 0; i <= index; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), target);
        QTest::keyClick(menu, Qt::Key_Return);
    } else {
        // Triggering the action from code counts as a choice too.
        target->trigger();
    }
    // The task gives the index of the item chosen, in the order the items were passed.
    QCOMPARE(test::runTask(std::move(task), 3000), index);
}

void TstDialogs::popupMenuDismissed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << QStringLiteral("escape");
    QTest::newRow("hidden") << QStringLiteral("hide");
    QTest::newRow("anchor gone") << QStringLiteral("anchor");
}

void TstDialogs::popupMenuDismissed()
{
    QFETCH(QString, how);
    // The menu is anchored to a widget of its own, so deleting it leaves the main window in place.
    auto *anchor = new QWidget(m_main->centralWidget());
    anchor->show();
    auto task = PopupMenu::choose(anchor, {QStringLiteral("Uno"), QStringLiteral("Dos")});
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QTest::qWait(50);
    QVERIFY(!task.isReady());
    // Escape, hiding the menu and deleting its anchor each dismiss the menu without a choice.
    if (how == QLatin1String("escape"))
        QTest::keyClick(menu, Qt::Key_Escape);
    else if (how == QLatin1String("hide"))
        menu->hide();
    else
        delete anchor;
    // A dismissed menu gives -1.
    QCOMPARE(test::runTask(std::move(task), 3000), -1);
}

// QTEST_MAIN supplies main: it creates the application object and runs the private slots in
// declaration order.
QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
