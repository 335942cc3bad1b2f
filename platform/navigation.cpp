/*
 * Builds a bar holding a back button, a bold centred title and a spacer, above a stacked widget
 * that shows pages. setViews() syncs the stacked widget with the list it is given, so the last
 * view is shown and the back button appears only with two or more views. The back button and its
 * Alt+Left shortcut only emit backRequested(); the listener decides what to pop.
 */
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorn {

NavigationController::NavigationController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navcontrol"));
    auto *layout = new QVBoxLayout(this);
    // Zero margins and spacing let the bar and the page area fill the widget edge to edge.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navbar"));
    bar->setAutoFillBackground(true);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 4, 6, 4);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("navback"));
    m_back->setText(QStringLiteral("‹ Atrás"));
    m_back->setAccessibleName(QStringLiteral("Atrás"));
    m_back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_back->setAutoRaise(true);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("navtitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    // Keeps the title centred against the back control.
    auto *spacer = new QWidget(bar);
    // The width comes from the back button's size hint at construction, matching the button's
    // space on the left.
    spacer->setFixedWidth(m_back->sizeHint().width());
    barLayout->addWidget(spacer);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("navstack"));
    layout->addWidget(bar);
    layout->addWidget(m_stack, 1);

    connect(m_back, &QToolButton::clicked, this, &NavigationController::backRequested);
    // Hidden until setViews() receives more than one view.
    m_back->setVisible(false);
}

void NavigationController::setViews(const QList<QWidget *> &views)
{
    // Views dropped from the list are only taken out of the stacked widget, not deleted; whoever
    // made them keeps ownership.
    for (QWidget *w : std::as_const(m_views)) {
        if (!views.contains(w) && w)
            m_stack->removeWidget(w);
    }
    for (QWidget *w : views) {
        // A view already in the stacked widget is not added again, so passing an overlapping list
        // keeps each widget once.
        if (m_stack->indexOf(w) < 0)
            m_stack->addWidget(w);
    }
    m_views = views;
    // With an empty list the stacked widget keeps whatever it showed last.
    if (!views.isEmpty())
        m_stack->setCurrentWidget(views.last());
    // E.g. views [a] hides the button, [a, b] shows it.
    m_back->setVisible(views.size() > 1);
}

QList<QWidget *> NavigationController::views() const
{
    return m_views;
}

QWidget *NavigationController::topView() const
{
    // Gives nullptr for an empty stack rather than failing on last().
    return m_views.isEmpty() ? nullptr : m_views.last();
}

void NavigationController::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString NavigationController::title() const
{
    return m_title->text();
}

} // namespace vorn
