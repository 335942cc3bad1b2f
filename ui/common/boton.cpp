/*
 * A composite button: DesignerCreateView loads "frame_boton" into the widget, binds four inner
 * views and lays a transparent QPushButton over the whole area, so a tap anywhere posts "<event
 * name>_Click" to the callback object. The event name starts as the name given to initialize, and
 * a non-empty "eventName" property from the layout replaces it. When binding fails bt is set to
 * null, and every setter that writes a view returns early on that. registerCustomViews makes
 * "boton" and "combo" known to the layout loader, and each is constructed, initialized and then
 * given DesignerCreateView, in that order.
 */
#include "ui/common/boton.h"

#include "core/util/resources.h"
#include "platform/events.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/views.h"
#include "ui/common/combo.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace vorn {

boton::boton(QWidget *parent) : QWidget(parent)
{
    // The wrapper takes no focus; keyboard focus goes to the inner bt instead.
    setFocusPolicy(Qt::NoFocus);
}

// This must run before DesignerCreateView, which passes mcallback to the layout as its owner.
void boton::initialize(QObject *callback, const QString &eventname)
{
    mcallback = callback;
    meventname = eventname;
    mptag = Map();
}

const QList<Layouts::View<boton>> &boton::innerViews()
{
    static const QList<Layouts::View<boton>> views = {
        Layouts::view("bt_conten", &boton::bt_conten),
        Layouts::view("bt_ico", &boton::bt_ico),
        Layouts::view("bt_title", &boton::bt_title),
        Layouts::view("bt", &boton::bt),
    };
    return views;
}

void boton::DesignerCreateView(QWidget *base)
{
    mbase = base;
    initResources();
    QWidget *root = Layouts::load(QStringLiteral("frame_boton"), this, mcallback);
    if (!root) {
        log::line(QStringLiteral("boton: the layout frame_boton could not be loaded"));
        return;
    }
    Layouts::bind(root, QStringLiteral("frame_boton"), this, innerViews());
    // bt is nulled when any view is missing, because the setters check only bt.
    if (!bt_conten || !bt_ico || !bt_title || !bt) {
        log::line(QStringLiteral("boton: frame_boton lacks its views"));
        bt = nullptr;
        return;
    }
    // For a height of 40 the font gets 40*95/100/2 = 19. Any height below 22 gives the floor of
    // 10.
    bt_ico->setFont(iconfont::font(qMax(10, height() * 95 / 100 / 2)));
    bt->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
    bt->setFocusPolicy(Qt::StrongFocus);
    // Raised above the icon and title so that it takes every tap.
    bt->raise();
    bt->setGeometry(root->rect());
    singleTapOnly(bt);
    connect(bt, &QPushButton::clicked, this, &boton::bt_click);
    // The layout may have set its properties already, before this point.
    readLayoutValues();
}

// The layout's "tag" and "eventName" values: set on the view right after it
// is made, while the layout is still loading.
void boton::readLayoutValues()
{
    // A tag already set in code is kept; the layout's tag fills it only when it is unset.
    if (!tag.isValid())
        tag = property("tag");
    const QString fromLayout = property("eventName").toString();
    if (!fromLayout.isEmpty())
        meventname = fromLayout;
    updateAccessibleName();
}

bool boton::event(QEvent *event)
{
    // Properties the layout sets after the view is made arrive as dynamic property changes, and
    // the values are read again here.
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
        if (name == "tag" || name == "eventName")
            readLayoutValues();
    }
    return QWidget::event(event);
}

void boton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // bt is kept covering the whole widget. For a height of 40 the icon column is 38 wide with a
    // 25-pixel font (38*2/3); the floors are 16 and 10.
    if (bt)
        bt->setGeometry(rect());
    if (bt_ico) {
        const int side = qMax(16, height() * 95 / 100);
        bt_ico->setFixedWidth(side);
        QFont f = bt_ico->font();
        f.setPixelSize(qMax(10, side * 2 / 3));
        bt_ico->setFont(f);
    }
}

void boton::updateAccessibleName()
{
    if (!bt)
        return;
    // The name comes from the first non-empty of: the title, the widget's accessible name, its
    // tool tip, and then the event name or object name.
    QString name = bt_title ? bt_title->text() : QString();
    if (name.isEmpty())
        name = accessibleName();
    if (name.isEmpty())
        name = toolTip();
    if (name.isEmpty())
        name = meventname.isEmpty() ? objectName() : meventname;
    bt->setAccessibleName(name);
}

void boton::setupdate(const QString &icon, const QString &title)
{
    if (!bt)
        return;
    bt_ico->setText(icon);
    bt_title->setText(title);
    updateAccessibleName();
}

void boton::setupdate(char32_t icon, const QString &title)
{
    setupdate(iconfont::glyph(icon), title);
}

void boton::settext(const QString &text)
{
    if (!bt)
        return;
    bt_title->setText(text);
    updateAccessibleName();
}

QString boton::gettext() const
{
    return bt_title ? bt_title->text() : QString();
}

void boton::setcolor(quint32 argb)
{
    if (!bt)
        return;
    const QColor c = QColor::fromRgba(argb);
    // HexArgb gives "#aarrggbb", so 0xFF336699 becomes "#ff336699"; the same colour is applied to
    // both the title and the icon.
    const QString css = QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb));
    bt_title->setStyleSheet(css);
    bt_ico->setStyleSheet(css);
}

void boton::bt_click()
{
    // An event name of "btnSave" posts "btnSave_Click"; when the event name is empty, the object
    // name is used in its place.
    const QString name = meventname.isEmpty() ? objectName() : meventname;
    events::post(mcallback, this, name + QStringLiteral("_Click"));
}

void registerCustomViews()
{
    initResources();
    Layouts::registerCustomView(QStringLiteral("boton"), [](QWidget *parent, const QString &name, QObject *owner) {
        auto *b = new boton(parent);
        b->setObjectName(name);
        b->initialize(owner, name);
        b->DesignerCreateView(b);
        return static_cast<QWidget *>(b);
    });
    Layouts::registerCustomView(QStringLiteral("combo"), [](QWidget *parent, const QString &name, QObject *owner) {
        auto *c = new combo(parent);
        c->setObjectName(name);
        c->initialize(owner, name);
        c->DesignerCreateView(c);
        return static_cast<QWidget *>(c);
    });
}

} // namespace vorn
