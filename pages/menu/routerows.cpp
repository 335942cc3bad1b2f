/*
 * Supplies the look of the routes list's rows. badge() picks a badge's text, colours and size from
 * a row's position, and dato() formats the row's value. Delegate paints each row only from its
 * index's data roles, copying its card and badge circle from a pixmap cache that shape() fills per
 * size, colour and pixel ratio. prepare() paints three sample rows into an off-screen image once
 * per run, so those pictures and the fonts are ready before a long list is first painted.
 */
#include "pages/menu/routerows.h"

#include "core/util/numbers.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QPixmapCache>

#include <functional>

#include <cmath>

namespace vorn::routerows {

// The text is the 1-based position, computed in 64 bits so an index of INT_MAX cannot overflow.
// Position 0 also sets its own foreground and a 20-point size. Any later position sets only a
// background, leaving foreground invalid and pointSize 0 so the row's own are used.
Badge badge(int index)
{
    Badge b;
    b.text = QString::number(qint64(index) + 1);
    if (index == 0) {
        b.background = QColor::fromRgba(0xFF00FF00u);
        b.foreground = QColor::fromRgba(0xFFFFFFFFu);
        b.pointSize = 20;
    } else if (index == 1) {
        b.background = QColor::fromRgba(0xFFFFFF00u);
    } else {
        b.background = QColor::fromRgba(0xFFFFA500u);
    }
    return b;
}

QString dato(const QString &criterion, const QVariant &batalla)
{
    if (criterion == QLatin1String("NO BATALLAR") || criterion == QLatin1String("ABONOS"))
        return QStringLiteral("# ") + batalla.toString();
    // The en-US locale is built once and shared by every call.
    static const QLocale enUS(QLocale::English, QLocale::UnitedStates);
    bool ok = false;
    const qint64 whole = batalla.toLongLong(&ok);
    if (ok && batalla.typeId() != QMetaType::Double && batalla.typeId() != QMetaType::QString)
        return QStringLiteral("$ ") + enUS.toString(whole);
    // A value stored as a decimal (or as text): rounded to a whole amount.
    const auto value = numbers::parseDecimal(batalla.toString(), -9.0e18, 9.0e18);
    const double d = value ? *value : batalla.toDouble(&ok);
    if ((value || ok) && std::isfinite(d)) {
        if (const auto rounded = numbers::roundHalfEven(d))
            return QStringLiteral("$ ") + enUS.toString(*rounded);
    }
    return QStringLiteral("$ ") + batalla.toString();
}

namespace {

// The shapes every row repeats (the card, the badge circles) are drawn once
// per size and colour into a picture with a pixel of room around it for the
// border's outer half, and the rows copy the picture.
QPixmap shape(QPainter *p, const QSize &size, const QString &what, const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // The pixel ratio is part of the key, so a screen and an off-screen image of another ratio
    // keep separate pictures.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("vorn-routerow-%1-%2x%3@%4").arg(what).arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    // Two extra pixels each way, scaled by the ratio, form the 1-pixel margin. The shape is drawn
    // at (1, 1), and callers compensate by placing the picture one pixel up and left.
    picture = QPixmap(QSize(size.width() + 2, size.height() + 2) * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    {
        QPainter q(&picture);
        q.setRenderHint(QPainter::Antialiasing, true);
        draw(q, QRectF(1, 1, size.width(), size.height()));
    }
    // The cache may evict the entry at any time; the next call then draws it again.
    QPixmapCache::insert(key, picture);
    return picture;
}

} // namespace

void Delegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The same painter paints every row, so its state is saved here and restored at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    // With kRowHeight 60 the card is 54 pixels high, leaving 3 pixels above and below it and 4 at
    // each side.
    const QRect card = option.rect.adjusted(4, 3, -4, -3);
    const bool selected = option.state & QStyle::State_Selected;
    // The card colour is part of the cache key, so selected and unselected cards are separate
    // cached pictures for each size.
    const QColor cardColour = selected ? QColor(0xE3, 0xF4, 0xFB) : QColor(Qt::white);
    p->drawPixmap(card.topLeft() - QPoint(1, 1),
                  shape(p, card.size(), QStringLiteral("card-") + cardColour.name(QColor::HexArgb),
                        [&](QPainter &q, const QRectF &r) {
                            QPainterPath cardPath;
                            cardPath.addRoundedRect(r, 8, 8);
                            q.fillPath(cardPath, cardColour);
                            q.setPen(QColor(0xDD, 0xDD, 0xDD));
                            q.drawPath(cardPath);
                        }));

    // The badge: a circle with a dark grey border.
    const int d = qMin(40, card.height() - 8);
    // The diameter is 8 less than the card height but at most 40; for a 54-pixel card it is 40,
    // centred vertically 8 pixels in from the card's left edge.
    const QRect circle(card.left() + 8, card.center().y() - d / 2, d, d);
    const QColor badgeColour = index.data(BadgeBackground).value<QColor>();
    p->drawPixmap(circle.topLeft() - QPoint(1, 1),
                  shape(p, circle.size(), QStringLiteral("badge-") + badgeColour.name(QColor::HexArgb),
                        [&](QPainter &q, const QRectF &r) {
                            q.setPen(QPen(QColor::fromRgba(0xFF444444u), 1));
                            q.setBrush(badgeColour);
                            q.drawEllipse(r);
                        }));
    QFont badgeFont = option.font;
    // A point size of 0, or an unset role, keeps the view's font size.
    const int size = index.data(BadgePointSize).toInt();
    if (size > 0)
        badgeFont.setPointSize(size);
    p->setFont(badgeFont);
    const QColor fg = index.data(BadgeForeground).value<QColor>();
    // An invalid foreground (role unset) falls back to dark grey.
    p->setPen(fg.isValid() ? fg : QColor(0x22, 0x22, 0x22));
    p->drawText(circle, Qt::AlignCenter, index.data(BadgeText).toString());

    // Name and value.
    const QRect textArea(circle.right() + 10, card.top(), card.right() - circle.right() - 18, card.height());
    QFont valueFont = option.font;
    p->setFont(valueFont);
    const QString value = index.data(Dato).toString();
    // The value gets its measured width plus 4, capped at half the text area, right-aligned. The
    // name takes the rest minus an 8-pixel gap and is elided at its right end.
    const int valueWidth = qMin(textArea.width() / 2, QFontMetrics(valueFont).horizontalAdvance(value) + 4);
    p->setPen(QColor(0x55, 0x55, 0x55));
    p->drawText(QRect(textArea.right() - valueWidth, textArea.top(), valueWidth, textArea.height()),
                Qt::AlignRight | Qt::AlignVCenter, value);
    QFont nameFont = option.font;
    nameFont.setBold(true);
    p->setFont(nameFont);
    p->setPen(QColor(0x22, 0x22, 0x22));
    const QRect nameRect(textArea.left(), textArea.top(), textArea.width() - valueWidth - 8, textArea.height());
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  nameRect.width()));
    p->restore();
}

// The flag is set only once a non-null view arrives, so a call with null does not use up the
// single preparation.
void prepare(QWidget *view)
{
    static bool prepared = false;
    if (prepared || !view)
        return;
    prepared = true;
    QListWidget sample;
    // Positions 0, 1 and 2 yield each of the badge styles badge() produces, so each badge picture
    // is cached and the sample texts' glyphs are loaded.
    for (int i = 0; i < 3; ++i) {
        const Badge b = badge(i);
        auto *item = new QListWidgetItem(QStringLiteral("Ruta ABCDEFGHIJKLMNÑOPQRSTUVWXYZ abcdefghijklmnñopqrstuvwxyz"));
        item->setData(Dato, QStringLiteral("$ # -0123456789,."));
        item->setData(BadgeText, QStringLiteral("1234567890"));
        item->setData(BadgeBackground, b.background);
        if (b.foreground.isValid())
            item->setData(BadgeForeground, b.foreground);
        if (b.pointSize > 0)
            item->setData(BadgePointSize, b.pointSize);
        sample.addItem(item);
    }
    // Cards are cached per size, so this width (the view's, at least 200) decides which card
    // picture gets prepared.
    const int width = qMax(200, view->width());
    QImage picture(width, kRowHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = QRect(0, 0, width, kRowHeight);
    // The selected flag is cleared so the unselected card picture is the one cached.
    option.state &= ~QStyle::State_Selected;
    const Delegate delegate;
    for (int i = 0; i < sample.count(); ++i)
        delegate.paint(&painter, option, sample.model()->index(i, 0));
}

// Width 0 leaves the width to the view, and every row is kRowHeight high whatever it holds, so a
// long list is laid out without measuring its rows.
QSize Delegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {0, kRowHeight};
}

} // namespace vorn::routerows
