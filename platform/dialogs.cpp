/*
 * Shows message boxes, a modal panel dialog, a date picker and a pop-up menu without nested event
 * loops: each opens its widget with open() or popup(), then the coroutine waits in
 * async::signalOrGone for the finishing signal or the widget's destruction and turns what it finds
 * into a result. A widget destroyed first, or the quit, comes out as an unanswered one: Cancel,
 * nullopt or, with nothing chosen, -1. MsgBox's static members share file-level lists: queued test
 * answers, the history of boxes shown and the boxes open now. DatePicker builds on ModalDialog,
 * handing it a calendar as its panel.
 */
#include "platform/dialogs.h"

#include "platform/async.h"
#include "platform/log.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vorn {

// The window that dialogs without a parent stand over: the application's
// main window when there is one.
static QWidget *defaultParent()
{
    // The active window wins; otherwise the first visible main window; nullptr leaves the dialog
    // standing alone.
    if (QWidget *w = QApplication::activeWindow())
        return w;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(w) && w->isVisible())
            return w;
    }
    return nullptr;
}

// ------------------------------------------------------------------ MsgBox

static QList<int> g_answers;
// g_history keeps one Shown per box in opening order, its answer filled in when the box closes;
// g_open holds guarded pointers that turn null when a box is destroyed.
static QList<MsgBox::Shown> g_history;
static QList<QPointer<QMessageBox>> g_open;

void MsgBox::answerNext(int code)
{
    g_answers.append(code);
}

void MsgBox::clearAnswers()
{
    g_answers.clear();
}

QList<MsgBox::Shown> MsgBox::history()
{
    return g_history;
}

void MsgBox::clearHistory()
{
    g_history.clear();
}

QList<QMessageBox *> MsgBox::openBoxes()
{
    // Null QPointers compare equal, so this drops every entry whose box has been destroyed.
    g_open.removeAll(QPointer<QMessageBox>());
    QList<QMessageBox *> out;
    for (const auto &b : std::as_const(g_open))
        if (b)
            out.append(b);
    return out;
}

// The text up to maxChars characters and maxLines lines, an ellipsis after
// a cut.
static QString cutText(const QString &text, qsizetype maxChars, qsizetype maxLines)
{
    // Trace with maxLines 2 and "a\nb\nc": the second newline is at index 3, so cut becomes 3 and
    // the result is "a\nb" plus an ellipsis; the newline reaching maxLines is itself cut.
    qsizetype cut = qMin(text.size(), maxChars);
    qsizetype lines = 0;
    for (qsizetype i = 0; i < cut; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lines >= maxLines) {
            cut = i;
            break;
        }
    }
    // A text within both limits comes back unchanged, with no ellipsis.
    if (cut >= text.size())
        return text;
    // Never half of a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString MsgBox::readableText(const QString &text)
{
    return cutText(text, kMaxShownChars, kMaxShownLines);
}

QString MsgBox::partText(const QString &text)
{
    return cutText(text, kMaxPartChars, kMaxPartLines);
}

QCoro::Task<int> MsgBox::show(const QString &title, const QString &fullText, const QString &positive,
                              const QString &cancel, const QString &negative, QWidget *parent)
{
    // No box opens while the application quits: it ends as one gone unanswered.
    if (async::endingWaits())
        co_return answer::Cancel;
    // A long text (a server's whole error page, say) would take the label
    // many seconds to lay out: the box shows its beginning, the log all.
    const QString text = readableText(fullText);
    // Only a cut text differs, and a cut text ends in the ellipsis, hence size() - 1: a
    // 5000-character text logs as 2000 of 5000.
    if (text != fullText)
        qCInfo(lcVorn).noquote() << QStringLiteral("Message box \"%1\" shows %2 of %3 characters; the whole text:\n")
                                         .arg(title)
                                         .arg(text.size() - 1)
                                         .arg(fullText.size())
                                  << fullText;
    // A given parent is replaced by its top-level window.
    QWidget *owner = parent ? parent->window() : defaultParent();
    QPointer<QMessageBox> box = new QMessageBox(owner);
    box->setObjectName(QStringLiteral("msgbox"));
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::NoIcon);
    // Plain text, so markup inside a server's message shows as typed.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAccessibleName(title);
    box->setAccessibleDescription(text);
    QAbstractButton *bPositive = positive.isEmpty() ? nullptr : box->addButton(positive, QMessageBox::AcceptRole);
    QAbstractButton *bCancel = cancel.isEmpty() ? nullptr : box->addButton(cancel, QMessageBox::RejectRole);
    QAbstractButton *bNegative = negative.isEmpty() ? nullptr : box->addButton(negative, QMessageBox::DestructiveRole);
    // Escape picks the cancel button; without one, the positive button, but only when no negative
    // button is offered beside it.
    if (bCancel)
        box->setEscapeButton(bCancel);
    else if (bPositive && !bNegative)
        box->setEscapeButton(bPositive);
    if (bPositive)
        box->setDefaultButton(qobject_cast<QPushButton *>(bPositive));
    for (QAbstractButton *b : {bPositive, bCancel, bNegative})
        if (b)
            b->setAccessibleName(b->text());
    // The box does not depend on the window it stands over: when that window
    // goes away first, the box moves to another window (or stands alone) and
    // stays until it is answered.
    if (owner) {
        // The box is the connection's context, so the connection ends if the box goes first; the
        // parent check skips a box already moved elsewhere.
        QObject::connect(owner, &QObject::destroyed, box, [box, owner]() {
            if (!box || box->parentWidget() != owner)
                return;
            QWidget *next = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w != owner && w != box && qobject_cast<QMainWindow *>(w) && w->isVisible()) {
                    next = w;
                    break;
                }
            }
            // setParent() hides a widget, so a box that was showing is shown again; passing its
            // window flags keeps it a separate window.
            const bool wasVisible = box->isVisible();
            box->setParent(next, box->windowFlags());
            if (wasVisible)
                box->show();
        });
    }

    Shown shown;
    shown.title = title;
    shown.text = text;
    shown.fullText = fullText;
    for (const QString &b : {positive, cancel, negative})
        if (!b.isEmpty())
            shown.buttons.append(b);
    // The bounds check below keeps a clearHistory() during the wait from writing past the end.
    const qsizetype index = g_history.size();
    g_history.append(shown);
    g_open.append(box);

    // A queued answer clicks its button on the next turn; any code but Positive or Cancel means
    // the negative button. When that button is absent, done(0) leaves no clicked button, which
    // answers Cancel. The timer dies with the box.
    if (!g_answers.isEmpty()) {
        const int code = g_answers.takeFirst();
        QAbstractButton *target = code == answer::Positive ? bPositive : code == answer::Cancel ? bCancel : bNegative;
        QTimer::singleShot(0, box, [box, target]() {
            if (box && target)
                target->click();
            else if (box)
                box->done(0);
        });
    }
    box->open();
    // The log tells which box is open, by its title.
    log::line(QStringLiteral("message box open: ") + title);
    // Resumes on a later turn after finished, or with false when the box is destroyed or the quit
    // ends the wait, so the box may be gone below.
    co_await async::signalOrGone(box.data(), &QMessageBox::finished);

    int code = answer::Cancel;
    // A destroyed box keeps the Cancel code; a live one leaves the open list and is deleted on a
    // later turn.
    if (box) {
        QAbstractButton *clicked = box->clickedButton();
        if (clicked && clicked == bPositive)
            code = answer::Positive;
        else if (clicked && clicked == bNegative)
            code = answer::Negative;
        g_open.removeAll(box);
        box->deleteLater();
    }
    if (index < g_history.size())
        g_history[index].answer = code;
    co_return code;
}

// ------------------------------------------------------------- ModalDialog

ModalDialog::ModalDialog(QWidget *parent) : QDialog(parent ? parent->window() : defaultParent())
{
    setObjectName(QStringLiteral("modaldialog"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The button row sits below the panel and stays hidden until showAsync() has buttons for it.
    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("modalbuttons"));
    m_buttonLayout = new QHBoxLayout(m_buttonRow);
    m_buttonLayout->setContentsMargins(8, 4, 8, 8);
    m_layout->addWidget(m_buttonRow);
    m_buttonRow->hide();
}

void ModalDialog::setPanel(QWidget *panel)
{
    if (m_panel == panel)
        return;
    // A replaced panel leaves the layout and is deleted on a later turn; the new one goes in at
    // index 0 with stretch 1, above the button row, taking the spare height.
    if (m_panel) {
        m_layout->removeWidget(m_panel);
        m_panel->deleteLater();
    }
    m_panel = panel;
    if (panel) {
        panel->setParent(this);
        m_layout->insertWidget(0, panel, 1);
        panel->show();
    }
}

void ModalDialog::setSizeShare(double width, double height)
{
    m_wShare = width;
    m_hShare = height;
}

void ModalDialog::setTransparent(bool on)
{
    m_transparent = on;
}

void ModalDialog::setBorderWidth(int px)
{
    m_border = px;
}

void ModalDialog::setCornerRadius(int px)
{
    m_radius = px;
}

void ModalDialog::setButtonRowHeight(int px)
{
    m_buttonRowHeight = px;
}

void ModalDialog::applyStyle()
{
    // setWindowFlags() hides a visible widget, which is why showAsync() calls this before open().
    // With border and radius both zero, any earlier style sheet is removed.
    if (m_transparent) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground, true);
    }
    if (m_border > 0 || m_radius > 0)
        setStyleSheet(QStringLiteral("#modaldialog { border: %1px solid #32B4E5; border-radius: %2px; }")
                          .arg(m_border)
                          .arg(m_radius));
    else
        setStyleSheet(QString());
}

void ModalDialog::applyGeometry()
{
    // The covered area is the parent's window, else the primary screen's available area, else 800
    // by 600.
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (over)
        area = over->geometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    else
        area = QRect(0, 0, 800, 600);
    // Over a 1000 by 800 window with shares 0.6 and 0.6 the dialog is 600 by 480, centred; never
    // smaller than 120 by 80.
    const QSize size(qMax(120, int(area.width() * m_wShare)), qMax(80, int(area.height() * m_hShare)));
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

QCoro::Task<int> ModalDialog::showAsync(const QString &positive, const QString &cancel, const QString &negative)
{
    if (async::endingWaits())
        co_return answer::Cancel;
    QPointer<ModalDialog> self(this);
    // Buttons of an earlier show go: their widgets on a later turn, every layout item, the old
    // stretch included, now.
    while (QLayoutItem *item = m_buttonLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_hasCancel = !cancel.isEmpty();
    // A close that does not pass through closeWith() answers Cancel.
    m_code = answer::Cancel;
    const struct {
        QString text;
        int code;
    } buttons[] = {{negative, answer::Negative}, {cancel, answer::Cancel}, {positive, answer::Positive}};
    bool any = false;
    m_buttonLayout->addStretch(1);
    for (const auto &b : buttons) {
        if (b.text.isEmpty())
            continue;
        any = true;
        auto *btn = new QPushButton(b.text, m_buttonRow);
        btn->setAccessibleName(b.text);
        const int code = b.code;
        connect(btn, &QPushButton::clicked, this, [this, code]() { closeWith(code); });
        if (code == answer::Positive)
            btn->setDefault(true);
        m_buttonLayout->addWidget(btn);
    }
    // A height of 0 hides the row even with buttons; a positive height fixes it; -1 keeps its
    // natural height.
    m_buttonRow->setVisible(any && m_buttonRowHeight != 0);
    if (m_buttonRowHeight > 0)
        m_buttonRow->setFixedHeight(m_buttonRowHeight);
    applyStyle();
    applyGeometry();
    open();
    if (m_panel)
        m_panel->setFocus();
    const bool finished = co_await async::signalOrGone(this, &QDialog::finished);
    // When the dialog was destroyed during the wait, its members are never read.
    if (!finished || !self)
        co_return answer::Cancel;
    co_return m_code;
}

void ModalDialog::closeWith(int code)
{
    // Without a visible dialog only the code is stored; the next showAsync() resets it.
    m_code = code;
    if (isVisible())
        done(code);
}

void ModalDialog::keyPressEvent(QKeyEvent *event)
{
    // Consumed here, Escape never reaches reject() through QDialog.
    if (event->key() == Qt::Key_Escape && !m_hasCancel) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ModalDialog::reject()
{
    // Any path into reject() closes the dialog only when it has a cancel button.
    if (m_hasCancel)
        closeWith(answer::Cancel);
}

// -------------------------------------------------------------- DatePicker

static QPointer<QCalendarWidget> g_calendar;

QCalendarWidget *DatePicker::openCalendar()
{
    return g_calendar;
}

QCoro::Task<std::optional<qint64>> DatePicker::pick(QWidget *parent, const QString &title)
{
    if (async::endingWaits())
        co_return std::nullopt;
    // No buttons and no cancel: neither Escape nor reject() closes it; a picked day, its
    // destruction or the quit ends it.
    QPointer<ModalDialog> dlg = new ModalDialog(parent);
    dlg->setWindowTitle(title.isEmpty() ? QStringLiteral("Fecha") : title);
    dlg->setSizeShare(0.6, 0.6);
    // setPanel() below reparents it, so the dialog owns it.
    auto *calendar = new QCalendarWidget();
    calendar->setObjectName(QStringLiteral("datepicker"));
    calendar->setAccessibleName(QStringLiteral("Calendario"));
    calendar->setGridVisible(true);
    // The calendar's own controls carry no name a screen reader can read.
    const struct {
        const char *name;
        const char *text;
    } names[] = {{"qt_calendar_prevmonth", "Mes anterior"},
                 {"qt_calendar_nextmonth", "Mes siguiente"},
                 {"qt_calendar_yearedit", "Año"},
                 {"qt_calendar_calendarview", "Días del mes"}};
    // A control whose object name is not found is skipped.
    for (const auto &n : names)
        if (QWidget *w = calendar->findChild<QWidget *>(QLatin1String(n.name)))
            w->setAccessibleName(QString::fromUtf8(n.text));
    const QDate today = QDate::currentDate();
    calendar->setSelectedDate(today);
    calendar->setCurrentPage(today.year(), today.month());
    // The day is shared, so it outlives whichever handler or the coroutine ends last; guard stops
    // a handler from closing a destroyed dialog.
    auto picked = std::make_shared<QDate>();
    QPointer<ModalDialog> guard = dlg;
    auto onPick = [picked, guard](QDate d) {
        *picked = d;
        if (guard)
            guard->closeWith(answer::Positive);
    };
    // A click and an activation both store the day and answer Positive; the connections end with
    // the dialog.
    QObject::connect(calendar, &QCalendarWidget::clicked, dlg, onPick);
    QObject::connect(calendar, &QCalendarWidget::activated, dlg, onPick);
    dlg->setPanel(calendar);
    g_calendar = calendar;
    const int code = co_await dlg->showAsync();
    // The calendar goes with the dialog, turning openCalendar() back to nullptr.
    if (dlg)
        dlg->deleteLater();
    // A default QDate is invalid, so a day never picked gives nothing; otherwise local midnight in
    // milliseconds since the epoch.
    if (code != answer::Positive || !picked->isValid())
        co_return std::nullopt;
    co_return picked->startOfDay().toMSecsSinceEpoch();
}

// --------------------------------------------------------------- PopupMenu

QCoro::Task<int> PopupMenu::choose(QWidget *anchor, const QStringList &items, const QString &title)
{
    if (async::endingWaits())
        co_return -1;
    // Parented to the anchor, the menu goes with it and the wait ends as gone.
    QPointer<QMenu> menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("popupmenu"));
    if (!title.isEmpty())
        menu->setTitle(title);
    menu->setAccessibleName(title.isEmpty() ? QStringLiteral("Menú") : title);
    // The first action triggered keeps its index; -1 stays when none was.
    auto chosen = std::make_shared<int>(-1);
    for (int i = 0; i < items.size(); ++i) {
        QAction *a = menu->addAction(items.at(i));
        // An action triggered in any way ends the menu with its index.
        QObject::connect(a, &QAction::triggered, menu, [chosen, i, menu]() {
            if (*chosen < 0)
                *chosen = i;
            // An action triggered from code thus ends the menu as a click does.
            if (menu && menu->isVisible())
                menu->close();
        });
    }
    // The anchor's bottom-left corner in screen coordinates, or the cursor without an anchor.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos();
    menu->popup(at);
    // Resumption comes on a later turn, so a triggered handler running in the turn of the hide has
    // stored its index before it is read.
    co_await async::signalOrGone(menu.data(), &QMenu::aboutToHide);
    if (menu)
        menu->deleteLater();
    co_return *chosen;
}

} // namespace vorn
