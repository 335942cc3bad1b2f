/*
 * Keeps a list of holders, each a token with a parent view and a message, and shows one busy
 * overlay for the newest live holder. Start and close manage one reserved token, while hold and
 * release hand out others. Start, hold and release all go through refresh, which drops holders
 * whose parent view was destroyed and then shows, keeps or hides the overlay. show builds a
 * dimming layer over the parent's window plus a ModalDialog loaded from "Form_ProgressBar", and
 * hide tears both down. BusyGuard wraps hold and release in a move-only object.
 */
#include "ui/common/clsprogressbar.h"

#include "core/util/resources.h"
#include "platform/dialogs.h"
#include "platform/views.h"

#include <QLabel>

namespace vorn {

clsprogressbar::clsprogressbar(QObject *parent) : QObject(parent) {}

clsprogressbar::~clsprogressbar()
{
    m_holders.clear();
    hide();
}

const QList<Layouts::View<clsprogressbar>> &clsprogressbar::panelViews()
{
    static const QList<Layouts::View<clsprogressbar>> views = {
        Layouts::view("lbmsj", &clsprogressbar::m_lbmsj),
        Layouts::view("pg", &clsprogressbar::m_pg),
    };
    return views;
}

void clsprogressbar::initialize()
{
    initResources();
}

bool clsprogressbar::isShowing() const
{
    return m_host && m_host->isVisible();
}

void clsprogressbar::Start(QWidget *parent, const QString &message)
{
    // One overlay at a time for Start: a shown one is replaced.
    if (m_startToken != 0)
        m_holders.removeIf([this](const Holder &h) { return h.token == m_startToken; });
    // Pre-increment from 0 makes the first token 1, so 0 stays free to mean "none".
    m_startToken = ++m_nextToken;
    // hadParent lets refresh tell a holder given no parent apart from one whose QPointer went null
    // because its view was destroyed.
    m_holders.append(Holder{m_startToken, parent, parent != nullptr, message});
    refresh();
}

void clsprogressbar::close()
{
    if (m_startToken == 0) {
        // Nothing of Start's is up; an overlay whose parent went away is
        // still cleaned up.
        if (m_holders.isEmpty())
            hide();
        return;
    }
    release(m_startToken);
}

quint64 clsprogressbar::hold(QWidget *parent, const QString &message)
{
    const quint64 token = ++m_nextToken;
    m_holders.append(Holder{token, parent, parent != nullptr, message});
    refresh();
    return token;
}

void clsprogressbar::release(quint64 token)
{
    if (token == 0)
        return;
    // Clearing the Start token here stops a later close from releasing a token that is already
    // gone.
    if (token == m_startToken)
        m_startToken = 0;
    m_holders.removeIf([token](const Holder &h) { return h.token == token; });
    refresh();
}

void clsprogressbar::refresh()
{
    // A holder whose view went away holds nothing any more (its overlay
    // went with that view's window).
    m_holders.removeIf([this](const Holder &h) {
        // A holder made with a null parent stays; only one whose parent existed and has since been
        // destroyed is dropped.
        const bool gone = h.hadParent && !h.parent;
        if (gone && h.token == m_startToken)
            m_startToken = 0;
        return gone;
    });
    if (m_holders.isEmpty()) {
        m_shownToken = 0;
        hide();
        return;
    }
    const Holder &top = m_holders.constLast();
    // With tokens 3 and 5 held and 5 shown, release(3) leaves 5 on top, so the overlay is kept
    // rather than rebuilt.
    if (top.token == m_shownToken && m_host)
        return;
    m_shownToken = top.token;
    show(top.parent, top.message);
}

void clsprogressbar::show(QWidget *parent, const QString &message)
{
    // An empty or all-blank message falls back to the default text.
    const QString text = message.trimmed().isEmpty() ? QStringLiteral("Procesando, espere...") : message;
    // Tearing down any current overlay first keeps at most one dim layer and one dialog alive.
    hide();

    // Without a parent there is no dim layer, and the dialog is made with a null parent.
    QWidget *window = parent ? parent->window() : nullptr;
    if (window) {
        // Dims what the overlay covers.
        auto *dim = new QWidget(window);
        dim->setObjectName(QStringLiteral("busydim"));
        dim->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        dim->setStyleSheet(QStringLiteral("#busydim { background-color: rgba(0, 0, 0, 90); }"));
        dim->setGeometry(window->rect());
        dim->show();
        dim->raise();
        m_dim = dim;
    }

    auto *host = new ModalDialog(parent);
    host->setObjectName(QStringLiteral("busyoverlay"));
    host->setTransparent(true);
    host->setCornerRadius(0);
    host->setBorderWidth(0);
    host->setButtonRowHeight(0);
    host->setSizeShare(0.9, 0.5);
    auto *panel = new QWidget();
    panel->setObjectName(QStringLiteral("busypanel"));
    Layouts::load(QStringLiteral("Form_ProgressBar"), panel, this);
    Layouts::bind(panel, QStringLiteral("Form_ProgressBar"), this, panelViews());
    // The label is set only if binding found a "lbmsj" view in the layout.
    if (m_lbmsj) {
        m_lbmsj->setTextFormat(Qt::PlainText);
        m_lbmsj->setText(text);
    }
    host->setAccessibleName(text);
    host->setPanel(panel);
    m_host = host;
    // Nobody waits for the overlay's end: hide() ends it.
    host->showAsync();
}

void clsprogressbar::hide()
{
    if (m_dim) {
        m_dim->hide();
        m_dim->deleteLater();
    }
    m_dim = nullptr;
    if (m_host) {
        // m_host is cleared before closeWith, so isShowing already reports false while the dialog
        // closes.
        ModalDialog *host = m_host;
        m_host = nullptr;
        host->closeWith(0);
        host->deleteLater();
    }
    // The label and indicator belong to the panel being deleted; clearing them makes lbmsj() and
    // pg() return nullptr when idle.
    m_lbmsj = nullptr;
    m_pg = nullptr;
}

// ---------------------------------------------------------------- BusyGuard

BusyGuard::BusyGuard(clsprogressbar *bar, QWidget *parent, const QString &message) : m_bar(bar)
{
    // A null bar leaves the guard with token 0, so holding() is false and release does nothing.
    if (bar)
        m_token = bar->hold(parent, message);
}

BusyGuard::BusyGuard(BusyGuard &&other) noexcept : m_bar(other.m_bar), m_token(other.m_token)
{
    other.m_bar = nullptr;
    other.m_token = 0;
}

BusyGuard &BusyGuard::operator=(BusyGuard &&other) noexcept
{
    if (this != &other) {
        // The guard's own hold is released first; overwriting m_token would otherwise leave it
        // held forever.
        release();
        m_bar = other.m_bar;
        m_token = other.m_token;
        other.m_bar = nullptr;
        other.m_token = 0;
    }
    return *this;
}

void BusyGuard::release()
{
    if (m_bar && m_token != 0)
        m_bar->release(m_token);
    // Resetting both fields makes a second release, or the destructor after an explicit release, a
    // no-op.
    m_bar = nullptr;
    m_token = 0;
}

} // namespace vorn
