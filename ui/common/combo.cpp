/*
 * Turns the layout "frame_combo" into a drop-down field. DesignerCreateView loads it, binds its
 * labels and list, styles the icon label and connects the list's pick signal. add and clear keep
 * listone (shown texts) and cb_list (values) side by side, so index i of the list selects
 * cb_list[i] in getmap. A pick posts <name>_SelectedIndexChanged with the index to mcallback, the
 * name being meventname or else the object name. While cb is null the list methods do nothing, or
 * return -1 or a null text; initialize belongs before DesignerCreateView, since the layout loader
 * receives mcallback there.
 */
#include "ui/common/combo.h"

#include "core/util/resources.h"
#include "platform/events.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/views.h"

#include <QEvent>
#include <QLabel>

namespace vorn {

combo::combo(QWidget *parent) : QWidget(parent) {}

void combo::initialize(QObject *callback, const QString &eventname)
{
    mcallback = callback;
    meventname = eventname;
    // Only the stored lists are emptied; the drop-down keeps its shown texts until the next add or
    // clear.
    listone.clear();
    cb_list.clear();
}

const QList<Layouts::View<combo>> &combo::innerViews()
{
    // Built once and shared by every combo; each entry pairs a view name in the layout with the
    // member it fills.
    static const QList<Layouts::View<combo>> views = {
        Layouts::view("cb_conten", &combo::cb_conten),
        Layouts::view("cb_icon", &combo::cb_icon),
        Layouts::view("cb_title", &combo::cb_title),
        Layouts::view("cb", &combo::cb),
    };
    return views;
}

void combo::DesignerCreateView(QWidget *base)
{
    mbase = base;
    initResources();
    QWidget *root = Layouts::load(QStringLiteral("frame_combo"), this, mcallback);
    // On failure cb is left as it was (null for a new combo), so the list methods stay inert.
    if (!root) {
        log::line(QStringLiteral("combo: the layout frame_combo could not be loaded"));
        return;
    }
    Layouts::bind(root, QStringLiteral("frame_combo"), this, innerViews());
    // cb is reset when any of these three is missing, so isReady reports false; cb_conten is not
    // required.
    if (!cb || !cb_icon || !cb_title) {
        log::line(QStringLiteral("combo: frame_combo lacks its views"));
        cb = nullptr;
        return;
    }
    cb_icon->setFont(iconfont::font(16));
    cb_icon->setFixedWidth(36);
    connect(cb, &DropDown::picked, this, &combo::cb_selectedindexchanged);
    // Read here too, because the layout's properties can be set before this point; later changes
    // arrive through event.
    readLayoutValues();
}

// The layout's "tag" and "eventName" values: set on the view right after it
// is made, while the layout is still loading.
void combo::readLayoutValues()
{
    // A tag already set is kept rather than replaced by the layout's.
    if (!tag.isValid())
        tag = property("tag");
    const QString fromLayout = property("eventName").toString();
    if (!fromLayout.isEmpty())
        meventname = fromLayout;
    // The event name, or else the object name, is the list's accessible name only while no title
    // is shown; settitulo sets it otherwise.
    if (cb && cb_title && cb_title->text().isEmpty())
        cb->setAccessibleName(meventname.isEmpty() ? objectName() : meventname);
}

bool combo::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
        if (name == "tag" || name == "eventName")
            readLayoutValues();
    }
    return QWidget::event(event);
}

void combo::add(const QString &text, const QVariant &value)
{
    if (!cb)
        return;
    listone.append(text);
    // setItems receives the whole text list each time; both lists grow by one, so their indexes
    // stay aligned.
    cb->setItems(listone);
    cb_list.append(value);
}

void combo::clear()
{
    if (!cb)
        return;
    cb_list.clear();
    listone.clear();
    cb->setItems(listone);
}

void combo::setselectedindex(int index)
{
    if (!cb)
        return;
    cb->setSelectedIndex(index);
}

int combo::getselectedindex() const
{
    return cb ? cb->selectedIndex() : -1;
}

QString combo::getselecteditem() const
{
    if (!cb)
        return QString();
    const int i = cb->selectedIndex();
    // Empty but not null, unlike the case where the list does not exist.
    if (i < 0)
        return QStringLiteral("");
    return cb->itemText(i);
}

QVariant combo::getmap() const
{
    const int i = getselectedindex();
    // Also covers an index the drop-down has but cb_list lacks; with nothing selected the log line
    // reads "6(index -1 has no item)".
    if (i < 0 || i >= cb_list.size()) {
        log::line(QStringLiteral("6(") + QStringLiteral("index %1 has no item").arg(i) + QStringLiteral(")"));
        return QVariant::fromValue(Map());
    }
    return cb_list.at(i);
}

Map combo::getmapAsMap() const
{
    return values::toMap(getmap());
}

void combo::seticon(const QString &icon)
{
    if (cb_icon)
        cb_icon->setText(icon);
}

void combo::seticon(char32_t icon)
{
    // The code point becomes the icon font's text for that glyph.
    seticon(iconfont::glyph(icon));
}

void combo::settitulo(const QString &text)
{
    if (!cb_title) {
        log::line(QStringLiteral("No iniciado..."));
        return;
    }
    cb_title->setText(text);
    if (cb)
        cb->setAccessibleName(!text.isEmpty() ? text : meventname.isEmpty() ? objectName() : meventname);
}

void combo::cb_selectedindexchanged(int index)
{
    const QString name = meventname.isEmpty() ? objectName() : meventname;
    // With meventname "cbzona", a pick of index 2 posts "cbzona_SelectedIndexChanged" with {2}.
    events::post(mcallback, this, name + QStringLiteral("_SelectedIndexChanged"), {index});
}

} // namespace vorn
