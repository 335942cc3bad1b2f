#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vorn {

// Base of every page. The page manager creates the page's root view and raises
// the lifecycle callbacks; a page overrides those it handles.
class Page : public QObject
{
    Q_OBJECT
public:
    explicit Page(QObject *parent = nullptr);
    ~Page() override;

    // The root view given to Page_Created; nullptr before the page is created.
    QWidget *root() const { return m_root; }
    bool isCreated() const { return m_root != nullptr; }
    QString title() const { return m_title; }

    virtual void Page_Created(QWidget *root) {}
    virtual void Page_Appear() {}
    virtual void Page_Disappear() {}
    virtual void Page_Resize(int width, int height) {}
    virtual void Page_Background() {}
    virtual void Page_Foreground() {}
    // Asked before the back control leaves the page; false keeps the page.
    virtual bool Page_CloseRequest() { return true; }

private:
    friend class PageManager;
    QPointer<QWidget> m_root;
    QString m_title;
};

} // namespace vorn
