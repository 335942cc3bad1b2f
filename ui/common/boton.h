#pragma once
#include "core/util/map.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vorn {

// A button showing an icon-font glyph and a title over a transparent tap
// layer. A tap posts the event <eventName>_Click to its owner. Its inner
// layout "frame_boton" is built when the view is made, so it is usable at once.
class boton : public QWidget
{
    Q_OBJECT
public:
    explicit boton(QWidget *parent = nullptr);

    QString meventname;
    QPointer<QObject> mcallback;
    QWidget *mbase = nullptr;
    // A free value slot; filled from the layout's "tag" property at creation.
    QVariant tag;
    Map mptag;

    QWidget *bt_conten = nullptr;
    QLabel *bt_ico = nullptr;
    QLabel *bt_title = nullptr;
    QPushButton *bt = nullptr;

    // The views of "frame_boton" the button binds.
    static const QList<Layouts::View<boton>> &innerViews();

    void initialize(QObject *callback, const QString &eventname);
    void DesignerCreateView(QWidget *base);
    bool isReady() const { return bt != nullptr; }

    void setupdate(const QString &icon, const QString &title);
    void setupdate(char32_t icon, const QString &title);
    void settext(const QString &text);
    QString gettext() const;
    void setcolor(quint32 argb);
    void settagmap(const Map &map) { mptag = map; }
    Map gettagmap() const { return mptag; }

    void bt_click();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void readLayoutValues();
    void updateAccessibleName();
};

// Registers boton and combo with the layout loader (class names "boton" and
// "combo"; the layout's dynamic properties "eventName" and "tag" give the
// event name and the tag, the view's name being the event name otherwise).
void registerCustomViews();

} // namespace vorn
