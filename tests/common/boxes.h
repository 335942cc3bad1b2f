#pragma once
// Waiting for and answering the application's message boxes in a test. Every
// wait is on the box really being on screen, with a generous time-out that
// only matters when the box never comes.
#include <QString>
#include <QStringList>

class QAbstractButton;
class QMessageBox;

namespace vorn::test {

// The message box opened last, once at least `count` boxes are open and the
// last is on screen (nullptr after the time-out).
QMessageBox *waitForBox(int count = 1, int timeoutMs = 10000);
// The open box with this title and text, once on screen.
QMessageBox *waitForBox(const QString &title, const QString &text, int timeoutMs = 10000);
// The first open box with this title, once on screen.
QMessageBox *waitForTitled(const QString &title, int timeoutMs = 10000);
// The box's button with this text (nullptr when it has none).
QAbstractButton *buttonOf(QMessageBox *box, const QString &text);
// The texts of the box's buttons, sorted.
QStringList buttonTexts(QMessageBox *box);
// Clicks the box's "Ok" and waits until the box has gone.
bool clickOk(QMessageBox *box);
// How many open boxes are on screen.
int visibleBoxes();

} // namespace vorn::test
