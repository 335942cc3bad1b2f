#pragma once
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace vorn {

// The navigation controller: a stack of page views under a navigation bar with
// the top page's title and a back control. It only shows; the page manager
// decides what is on the stack.
class NavigationController : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationController(QWidget *parent = nullptr);

    // Replaces the shown stack of views (bottom first).
    void setViews(const QList<QWidget *> &views);
    QList<QWidget *> views() const;
    QWidget *topView() const;
    void setTitle(const QString &title);
    QString title() const;
    QToolButton *backButton() const { return m_back; }

Q_SIGNALS:
    void backRequested();

private:
    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QStackedWidget *m_stack = nullptr;
    QList<QWidget *> m_views;
};

} // namespace vorn
