/*
 * Loads the Form_Backup_Items layout into a list item panel, binds its named views to the item's
 * QPointer fields and wires the two buttons to post click events to the owner. The setters called
 * afterwards each check their own view pointer, so an item whose layout did not bind leaves the
 * rest unchanged. The item's record is stored as a dynamic property on both buttons; a click
 * handler gets the sender and reads the record back with recordOf.
 */
#include "ui/common/backupitem.h"

#include "platform/events.h"
#include "platform/iconfont.h"

#include <QColor>

namespace vorn {

namespace {
// setRecord writes this dynamic property and recordOf reads it, so both must use the same name.
const char *const kTag = "tag";

// Turns an ARGB value into a style-sheet colour with 0-255 components; for example 0x80FF0000
// becomes "rgba(255, 0, 0, 128)".
QString colourRule(QRgb argb)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

// Each layout view name maps to a field, and those names must match the layout. The static list is
// built once, on the first call.
const QList<Layouts::View<BackupItem>> &BackupItem::views()
{
    static const QList<Layouts::View<BackupItem>> list = {
        Layouts::view("pnl1", &BackupItem::pnl1),
        Layouts::view("lbicon", &BackupItem::lbicon),
        Layouts::view("lninfo1", &BackupItem::lninfo1),
        Layouts::view("lninfo2", &BackupItem::lninfo2),
        Layouts::view("lninfo3", &BackupItem::lninfo3),
        Layouts::view("btnupluad", &BackupItem::btnupluad),
        Layouts::view("btndel", &BackupItem::btndel),
    };
    return list;
}

BackupItem BackupItem::load(QWidget *panel, QObject *owner)
{
    BackupItem item;
    iconfont::load();
    const QString name = QStringLiteral("Form_Backup_Items");
    QWidget *root = Layouts::load(name, panel, owner);
    Layouts::bind(static_cast<QObject *>(root), name, &item, views());
    // The layout names the icon font by its family; the font's own family
    // name, as loaded, is the sure one.
    const QString family = iconfont::family();
    for (QWidget *w : {static_cast<QWidget *>(item.lbicon.data()), static_cast<QWidget *>(item.btnupluad.data()),
                       static_cast<QWidget *>(item.btndel.data())}) {
        // A field that did not bind stays null and is skipped. An empty family leaves the layout's
        // font as it is.
        if (w && !family.isEmpty()) {
            QFont f = w->font();
            f.setFamily(family);
            w->setFont(f);
        }
    }
    // The lambdas check the guarded owner, so a click that arrives after the owner is gone posts
    // nothing.
    const QPointer<QObject> target(owner);
    if (item.btnupluad && owner) {
        QPushButton *b = item.btnupluad;
        // The button itself is passed as the event's sender, which lets the handler find the
        // record with recordOf.
        QObject::connect(b, &QPushButton::clicked, owner, [target, b]() {
            if (target)
                events::post(target, b, QStringLiteral("btnUpluad_Click"));
        });
    }
    if (item.btndel && owner) {
        QPushButton *b = item.btndel;
        QObject::connect(b, &QPushButton::clicked, owner, [target, b]() {
            if (target)
                events::post(target, b, QStringLiteral("btnDel_Click"));
        });
    }
    return item;
}

void BackupItem::setLines(const QString &line1, const QString &line2, const QString &line3)
{
    // Plain text makes characters such as '<' or '&' in a record's data show as typed instead of
    // being read as markup. Missing labels are skipped and the others are still set.
    const QString texts[] = {line1, line2, line3};
    QLabel *labels[] = {lninfo1, lninfo2, lninfo3};
    for (int i = 0; i < 3; ++i) {
        if (!labels[i])
            continue;
        labels[i]->setTextFormat(Qt::PlainText);
        labels[i]->setText(texts[i]);
    }
}

void BackupItem::setIcon(char32_t glyph, QRgb argb)
{
    if (!lbicon)
        return;
    lbicon->setTextFormat(Qt::PlainText);
    lbicon->setText(iconfont::glyph(glyph));
    // The style sheet replaces any style sheet the layout gave the label, not just its colour.
    lbicon->setStyleSheet(QStringLiteral("color: %1;").arg(colourRule(argb)));
}

void BackupItem::setUploadGlyph(char32_t glyph, QRgb argb)
{
    if (!btnupluad)
        return;
    btnupluad->setText(iconfont::glyph(glyph));
    // With a transparent background and no border, the button shows only its glyph.
    btnupluad->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }").arg(colourRule(argb)));
}

// Both buttons carry the same record, so either click handler can read it.
void BackupItem::setRecord(const Map &record)
{
    if (btnupluad)
        btnupluad->setProperty(kTag, QVariant::fromValue(record));
    if (btndel)
        btndel->setProperty(kTag, QVariant::fromValue(record));
}

void BackupItem::hideDelete()
{
    if (btndel)
        btndel->hide();
}

// A null object, an object without the tag, or a tag that is not a Map all give an empty map.
Map BackupItem::recordOf(const QObject *button)
{
    if (!button)
        return Map();
    const QVariant tag = button->property(kTag);
    return tag.canConvert<Map>() ? tag.value<Map>() : Map();
}

} // namespace vorn
