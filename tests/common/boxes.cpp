/*
 * Finds message boxes by polling MsgBox's list of open boxes through waitUntil, requiring each box
 * to be visible, then reads or presses their buttons. Boxes are matched by count, by title, or by
 * title and text. Buttons are found by their exact displayed text. On time-out the waits return
 * nullptr instead of failing the test, so callers must check the result.
 */
#include "boxes.h"

#include "testenv.h"

#include "platform/dialogs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

namespace vorn::test {

QMessageBox *waitForBox(int count, int timeoutMs)
{
    const bool shown = waitUntil(
        [count] {
            const auto boxes = MsgBox::openBoxes();
            // Hidden boxes count toward `count`, but only the last box has to be visible.
            return boxes.size() >= count && boxes.last()->isVisible();
        },
        timeoutMs);
    return shown ? MsgBox::openBoxes().last() : nullptr;
}

static QMessageBox *waitForMatch(const std::function<bool(QMessageBox *)> &match, int timeoutMs)
{
    // The predicate records the first visible match, in the order of the open list.
    QMessageBox *found = nullptr;
    waitUntil(
        [&] {
            for (QMessageBox *b : MsgBox::openBoxes())
                if (b->isVisible() && match(b)) {
                    found = b;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

QMessageBox *waitForBox(const QString &title, const QString &text, int timeoutMs)
{
    return waitForMatch([&](QMessageBox *b) { return b->windowTitle() == title && b->text() == text; }, timeoutMs);
}

QMessageBox *waitForTitled(const QString &title, int timeoutMs)
{
    return waitForMatch([&](QMessageBox *b) { return b->windowTitle() == title; }, timeoutMs);
}

QAbstractButton *buttonOf(QMessageBox *box, const QString &text)
{
    if (!box)
        return nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList out;
    if (!box)
        return out;
    for (QAbstractButton *b : box->buttons())
        out.append(b->text());
    // Sorting makes comparisons independent of the order in which the box laid out its buttons.
    out.sort();
    return out;
}

bool clickOk(QMessageBox *box)
{
    QAbstractButton *ok = buttonOf(box, QStringLiteral("Ok"));
    if (!ok)
        return false;
    // The QPointer turns null if the click deletes the box, so the wait never reads a freed box.
    QPointer<QMessageBox> watched(box);
    ok->click();
    // The box counts as gone once it is deleted, removed from the open list, or hidden. The wait
    // gives up after 10 s.
    return waitUntil([&] { return !watched || MsgBox::openBoxes().indexOf(watched.data()) < 0 || !watched->isVisible(); },
                     10000);
}

int visibleBoxes()
{
    int n = 0;
    for (QMessageBox *b : MsgBox::openBoxes())
        if (b->isVisible())
            ++n;
    return n;
}

} // namespace vorn::test
