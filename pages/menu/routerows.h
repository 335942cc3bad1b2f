// The rows of the routes tab's list: a position badge, the route name and its
// value under the ranking criterion. A list of several hundred routes is
// filled with plain list items carrying these values; the rows are painted
// when they come into view.
#pragma once
#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>

namespace vorn::routerows {

// Item data of a route row.
enum Role {
    Tag = Qt::UserRole + 1, // the row's FilaRuta map
    Dato,                   // the value text
    BadgeText,
    BadgeBackground,        // QColor
    BadgeForeground,        // QColor; invalid: the row's own text colour
    BadgePointSize,         // 0: the row's own text size
};

constexpr int kRowHeight = 60;

struct Badge {
    QString text;
    QColor background;
    QColor foreground; // invalid: the row's own
    int pointSize = 0; // 0: the row's own
};

// The badge of the row at the 0-based position.
Badge badge(int index);

// The value text of a route under the criterion: "# " and the value as stored
// under "NO BATALLAR" and "ABONOS", else "$ " and the amount with en-US
// grouping and no decimals.
QString dato(const QString &criterion, const QVariant &batalla);

// Paints a few sample rows off screen with the view's font and style, once
// per run of the program: the fonts, glyphs and shapes the rows use are ready
// before a long list is first painted. For the moment a list is shown, before
// its rows arrive.
void prepare(QWidget *view);

// Paints a route row from its item data.
class Delegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace vorn::routerows
