/*
 * Supplies the shared widgets and helpers that pages build on: checkable buttons that screen
 * readers operate by a real click, a double-click filter, a combo box and radio button that report
 * only user choices, an Enter-consuming line edit, two scrolling lists, a tab bar, a spinner, fade
 * and move animations, and a loader for .ui layouts. ItemList is the least obvious part:
 * bulk-added rows get their widgets only when scrolled into view, built by a per-batch builder
 * from a zero-delay single-shot timer that merges every scroll, resize and insertion into one
 * pass. TabBar numbers its tabs from 1 and turns a click into a call to an owner method named from
 * a prefix and that number. Layouts reads ":/assets/layouts/<name>.ui" through a QUiLoader that
 * asks registered factories first, then the built-in vorn classes, then Qt.
 */
#include "platform/views.h"

#include "platform/iconfont.h"
#include "platform/log.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUiLoader>
#include <QVBoxLayout>

namespace vorn {

// ----------------------------------------------------- assistive actions

namespace {

// Dynamic property key: a button whose property is true gets ClickingButtonAccessible from
// clickingButtonFactory; every other button keeps Qt's default interface.
const char *const kClickForAssistive = "vorn_clickForAssistiveTools";

// The accessible face of a checkable button whose toggle must be a user's
// click: the press and toggle actions click it, so the button's clicked()
// (and whatever the page hangs on it) follows as for a tap.
class ClickingButtonAccessible : public QAccessibleWidget
{
public:
    // The role follows the widget: radio buttons announce as RadioButton, every other button (such
    // as the tab bar's tool buttons) as PageTab.
    explicit ClickingButtonAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, qobject_cast<QRadioButton *>(button) ? QAccessible::RadioButton
                                                                          : QAccessible::PageTab)
    {
    }
    // The factory only creates this for QAbstractButton objects, so the static_cast matches what
    // object() holds.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(object()); }

    QString text(QAccessible::Text t) const override
    {
        // An explicit accessible name wins; otherwise the visible text is used with every '&'
        // mnemonic marker removed, so "&Guardar" is read as "Guardar".
        if (t == QAccessible::Name) {
            if (!button()->accessibleName().isEmpty())
                return button()->accessibleName();
            QString plain = button()->text();
            plain.remove(QLatin1Char('&'));
            return plain;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        // Checkable, checked and pressed are read from the button on each query, so the reader
        // never sees a stale state.
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = button()->isCheckable();
        st.checked = button()->isChecked();
        st.pressed = button()->isDown();
        return st;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        // A disabled button offers no press or toggle action; the base widget's actions are still
        // listed after these.
        if (button()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        // Both actions go through click(), which emits pressed(), released() and clicked() as a
        // tap does; the action is consumed even when the button is disabled, so the base class
        // never toggles it without a click.
        if (name == pressAction() || name == toggleAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // Space is reported as the key for both actions, matching the keyboard activation of a
        // focused button.
        if (name == pressAction() || name == toggleAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

// Returning nullptr for any other object leaves Qt to build its usual interface for it.
QAccessibleInterface *clickingButtonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (button && button->property(kClickForAssistive).toBool())
        return new ClickingButtonAccessible(button);
    return nullptr;
}

} // namespace

void actAsClickForAssistiveTools(QAbstractButton *button)
{
    // The static initialiser installs the factory once per process, however many buttons are
    // marked.
    static const bool installed = [] {
        QAccessible::installFactory(clickingButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    button->setProperty(kClickForAssistive, true);
    // An accessible face made before (setting a name makes one when a screen
    // reader listens) would keep the plain toggle: it goes, and the next
    // query makes the clicking one.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    // Only an interface of another class is removed; a clicking one already in place is kept.
    if (iface && !dynamic_cast<ClickingButtonAccessible *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

namespace {

// Swallows the double-click press and lifts the button, so that the release
// that follows finds it up and clicks nothing.
class SingleTapFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every other event passes through untouched.
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (auto *button = qobject_cast<QAbstractButton *>(watched))
            button->setDown(false);
        // Returning true consumes the second press of a double click, so a double tap produces one
        // click instead of two toggles.
        return true;
    }
};

} // namespace

void singleTapOnly(QAbstractButton *button)
{
    // Null buttons and buttons that already own a direct child filter are skipped, so calling this
    // twice installs one filter.
    if (!button || button->findChild<SingleTapFilter *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The filter is a child of the button and is deleted with it.
    button->installEventFilter(new SingleTapFilter(button));
}

// ---------------------------------------------------------------- DropDown

DropDown::DropDown(QWidget *parent) : QComboBox(parent)
{
    // activated() is emitted only for user interaction, never for setCurrentIndex, so picked()
    // reports user choices only.
    connect(this, &QComboBox::activated, this, [this](int index) { pickByUser(index); });
}

void DropDown::setItems(const QStringList &items)
{
    // Signals stay blocked while the items are rebuilt; the selection lands on the first item, or
    // -1 when the list is empty.
    const QSignalBlocker block(this);
    clear();
    addItems(items);
    setCurrentIndex(items.isEmpty() ? -1 : 0);
}

QStringList DropDown::items() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out.append(itemText(i));
    return out;
}

void DropDown::setSelectedIndex(int index)
{
    // Programmatic selection: blocked signals mean neither currentIndexChanged nor picked fires.
    const QSignalBlocker block(this);
    setCurrentIndex(index);
}

void DropDown::pickByUser(int index)
{
    // Out-of-range indexes, including -1, are ignored.
    if (index < 0 || index >= count())
        return;
    // Duplicate texts collapse to their first occurrence: with items "A", "B", "A", picking index
    // 2 finds index 0, selects it and emits picked(0).
    const int first = findText(itemText(index), Qt::MatchExactly | Qt::MatchCaseSensitive);
    const int chosen = first >= 0 ? first : index;
    setSelectedIndex(chosen);
    Q_EMIT picked(chosen);
}

// ------------------------------------------------------------- RadioButton

RadioButton::RadioButton(QWidget *parent) : RadioButton(QString(), parent) {}

RadioButton::RadioButton(const QString &text, QWidget *parent) : QRadioButton(text, parent)
{
    actAsClickForAssistiveTools(this);
    // The state before the click is recorded on press; click() emits pressed() too, so assistive
    // clicks are covered.
    connect(this, &QAbstractButton::pressed, this, [this]() { m_wasChecked = isChecked(); });
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        // Only a transition from unchecked to checked counts; clicking an already checked radio
        // emits nothing.
        if (checked && !m_wasChecked)
            Q_EMIT checkedByUser();
        // Refreshed after each click so later programmatic changes do not leave a stale value.
        m_wasChecked = isChecked();
    });
}

// ----------------------------------------------------------- HintTextField

HintTextField::HintTextField(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::returnPressed, this, &HintTextField::enterPressed);
}

void HintTextField::keyPressEvent(QKeyEvent *event)
{
    // The base class edits the text and emits returnPressed first; only then is the event marked
    // accepted.
    QLineEdit::keyPressEvent(event);
    // A line edit lets Enter go on to its window, where a dialog presses its
    // default button with it: here Enter is the field's own event only.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        event->accept();
}

void HintTextField::setHint(const QString &hint)
{
    setPlaceholderText(hint);
    // The hint doubles as the accessible name, since a placeholder alone is not read as a label.
    setAccessibleName(hint);
}

void HintTextField::setMasked(bool masked)
{
    // Password mode hides typed characters; Normal shows them.
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

// ---------------------------------------------------------------- ItemList

namespace {
// Item data: the number of the bulk add that made the item (0 or none for
// an item added with its view).
constexpr int kBatchRole = Qt::UserRole + 1;
} // namespace

ItemList::ItemList(QWidget *parent) : QListWidget(parent)
{
    // Single selection, and non-uniform sizes until noteHeight has seen heights that agree.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(false);
    setAccessibleName(QStringLiteral("Lista"));
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The row is taken at click time, so it reflects earlier removals.
        const int i = row(item);
        Q_EMIT itemClick(i, item->data(Qt::UserRole));
    });
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // Enter on a focused item acts like a tap; a mouse activation is
        // already reported by itemClicked.
        if (QApplication::mouseButtons() != Qt::NoButton)
            return;
        // Keyboard activation reports the same row and value as a click.
        const int i = row(item);
        Q_EMIT itemClick(i, item->data(Qt::UserRole));
    });
    // The views in view are made once per turn of the event loop, however
    // many scroll steps, resizes or additions came before.
    m_fill.setSingleShot(true);
    m_fill.setInterval(0);
    connect(&m_fill, &QTimer::timeout, this, &ItemList::fillVisible);
    // Scrolling and range changes alter which rows are visible, so views may need building.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ItemList::scheduleFill);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ItemList::scheduleFill);
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ItemList::scheduleFill);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ItemList::scheduleFill);
    // A reset drops every stored builder and the shared height; batch numbers keep counting, so an
    // old number cannot match a new builder.
    connect(model(), &QAbstractItemModel::modelReset, this, [this]() {
        m_builders.clear();
        m_height = -1;
        setUniformItemSizes(false);
        scheduleFill();
    });
}

ItemList::~ItemList()
{
    // The model and the scroll bars outlive this part of the list while it
    // goes; what they say then is not for it.
    disconnect(model(), nullptr, this, nullptr);
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
}

void ItemList::noteHeight(int height)
{
    // noteHeight runs before the item is inserted, so count() == 0 means the list was empty; -1
    // means no height yet, 0 means mixed heights, above 0 a common height: adding 48, 48 keeps 48,
    // then 60 turns it to 0 until the list empties.
    if (m_height == -1 || count() == 0)
        m_height = height;
    else if (m_height != height)
        m_height = 0;
    // Items of one height let the view place them without asking each one.
    setUniformItemSizes(m_height > 0);
}

void ItemList::add(QWidget *view, int height, const QVariant &value, const QString &accessibleText)
{
    noteHeight(height);
    auto *item = new QListWidgetItem(this);
    // Only the height of the size hint matters; width 0 lets the row take the view's width.
    item->setSizeHint(QSize(0, height));
    item->setData(Qt::UserRole, value);
    // With accessible text the item's text role and the view's name carry it, and the tooltip is
    // cleared.
    if (!accessibleText.isEmpty()) {
        item->setData(Qt::AccessibleTextRole, accessibleText);
        item->setToolTip(QString());
        view->setAccessibleName(accessibleText);
    }
    view->setFixedHeight(height);
    // Eager views carry no batch number, so ensureView always returns them as they are.
    setItemWidget(item, view);
}

void ItemList::addMany(const QVariantList &values, int height, ViewBuilder builder, TextOf accessibleText)
{
    // An empty list returns before taking a batch number or storing a builder.
    if (values.isEmpty())
        return;
    noteHeight(height);
    // Each bulk add gets its own number, and the builder is stored under it for ensureView to
    // find.
    const int batch = m_nextBatch++;
    m_builders.insert(batch, std::move(builder));
    const QSize hint(0, height);
    // The previous updates state is restored afterwards rather than forced on.
    const bool wasEnabled = updatesEnabled();
    setUpdatesEnabled(false);
    // All items join the list in one insertion; their data is then set with
    // the model quiet, so the view hears of the new rows once and lays the
    // list out once, later.
    const int first = count();
    // Empty-text items for every value are inserted in one call, a single rowsInserted for the
    // whole batch.
    addItems(QStringList(values.size(), QString()));
    {
        const QSignalBlocker quiet(model());
        for (int i = 0; i < values.size(); ++i) {
            QListWidgetItem *it = item(first + i);
            const QVariant &v = values.at(i);
            it->setSizeHint(hint);
            it->setData(Qt::UserRole, v);
            it->setData(kBatchRole, batch);
            if (accessibleText)
                it->setData(Qt::AccessibleTextRole, accessibleText(v));
        }
    }
    setUpdatesEnabled(wasEnabled);
    // No view is built here; fillVisible builds the rows on screen on the next turn of the loop.
    scheduleFill();
}

QVariant ItemList::value(int index) const
{
    QListWidgetItem *it = item(index);
    // An out-of-range index gives an invalid QVariant.
    return it ? it->data(Qt::UserRole) : QVariant();
}

QWidget *ItemList::view(int index) const
{
    QListWidgetItem *it = item(index);
    // Returns only a view already built; it never calls a builder.
    return it ? itemWidget(it) : nullptr;
}

QWidget *ItemList::ensureView(int index)
{
    QListWidgetItem *it = item(index);
    if (!it)
        return nullptr;
    // Any view already set is returned without building.
    if (QWidget *w = itemWidget(it))
        return w;
    // A missing batch role reads as 0, which never has a builder.
    const int batch = it->data(kBatchRole).toInt();
    const auto builder = m_builders.constFind(batch);
    if (batch == 0 || builder == m_builders.cend() || !*builder)
        return nullptr;
    const QVariant value = it->data(Qt::UserRole);
    // The builder gets the row and the stored value; it may run arbitrary code, including changes
    // to this list.
    QWidget *view = (*builder)(index, value);
    // The builder may have cleared the list or removed the item.
    if (!view || item(index) != it) {
        if (view)
            view->deleteLater();
        return nullptr;
    }
    const QString text = it->data(Qt::AccessibleTextRole).toString();
    if (!text.isEmpty() && view->accessibleName().isEmpty())
        view->setAccessibleName(text);
    // The height comes from the item's size hint, so the view matches its row exactly.
    view->setFixedHeight(it->sizeHint().height());
    setItemWidget(it, view);
    return view;
}

QPair<int, int> ItemList::visibleRange() const
{
    // A hidden or empty list, or one with no row at the viewport's top, reports (-1, -1).
    if (count() == 0 || !isVisible())
        return {-1, -1};
    const QRect area = viewport()->rect();
    if (area.isEmpty())
        return {-1, -1};
    // Rows are probed at x = 1 on the top and bottom edges: with 50-pixel rows and a 120-pixel
    // viewport at scroll 0, top is row 0 and y = 119 falls in row 2, giving (0, 2).
    const QModelIndex top = indexAt(QPoint(1, area.top()));
    if (!top.isValid())
        return {-1, -1};
    QModelIndex bottom = indexAt(QPoint(1, area.bottom()));
    // When the rows end above the viewport's bottom, the last row closes the range.
    const int last = bottom.isValid() ? bottom.row() : count() - 1;
    return {top.row(), last};
}

void ItemList::scheduleFill()
{
    // While a fill is pending nothing restarts it, so any number of triggers run fillVisible once.
    if (!m_fill.isActive())
        m_fill.start();
}

void ItemList::fillVisible()
{
    const QPair<int, int> range = visibleRange();
    if (range.first < 0) {
        // The empty range is stored without a signal, so the next visible range counts as a change
        // and is reported.
        m_lastRange = range;
        return;
    }
    // A builder may delete the list itself; the QPointer ends the loop once it is gone.
    QPointer<ItemList> self(this);
    // count() is checked each pass since a builder may remove rows.
    for (int i = range.first; i <= range.second && i < count(); ++i) {
        ensureView(i);
        if (!self)
            return;
    }
    // visibleRangeChanged fires only when the range differs from the last one seen.
    if (range != m_lastRange) {
        m_lastRange = range;
        Q_EMIT visibleRangeChanged(range.first, range.second);
    }
}

void ItemList::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    // A new size can bring more rows into view.
    scheduleFill();
}

void ItemList::showEvent(QShowEvent *event)
{
    QListWidget::showEvent(event);
    // While hidden, visibleRange is empty, so the first show builds the visible views.
    scheduleFill();
}

// ---------------------------------------------------------------- ViewList

ViewList::ViewList(QWidget *parent) : QScrollArea(parent)
{
    // The content follows the viewport's width; horizontal scrolling is off, so views never widen
    // past it.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Lista"));
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("viewlist_content"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The trailing stretch keeps the views packed at the top when they are shorter than the
    // viewport.
    m_column->addStretch(1);
    setWidget(m_content);
}

void ViewList::add(QWidget *view, int height, const QVariant &value, const QString &accessibleText)
{
    if (!accessibleText.isEmpty())
        view->setAccessibleName(accessibleText);
    view->setFixedHeight(height);
    // Before the closing stretch; being the newest child, the view's buttons
    // come last in the Tab order.
    m_column->insertWidget(m_column->count() - 1, view);
    // A widget added to an already shown parent stays hidden unless shown explicitly.
    view->show();
    // m_views and m_values stay parallel: index i in one matches index i in the other.
    m_views.append(view);
    m_values.append(value);
}

QVariant ViewList::value(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values.at(index) : QVariant();
}

QWidget *ViewList::view(int index) const
{
    // The QPointer turns null when a view is deleted elsewhere, so such an index yields nullptr.
    return index >= 0 && index < m_views.size() ? m_views.at(index).data() : nullptr;
}

void ViewList::clear()
{
    for (const QPointer<QWidget> &v : std::as_const(m_views)) {
        if (!v)
            continue;
        m_column->removeWidget(v);
        // Hidden at once so the list looks empty before the deferred deletion runs.
        v->hide();
        // Later: the clear may come from a handler of a button inside it.
        v->deleteLater();
    }
    m_views.clear();
    m_values.clear();
}

void ViewList::scrollToTop()
{
    if (QScrollBar *bar = verticalScrollBar())
        bar->setValue(bar->minimum());
}

// ------------------------------------------------------------------ TabBar

TabBar::TabBar(QWidget *parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Margins and spacing are zero so the expanding buttons fill the bar.
    setAccessibleName(QStringLiteral("Pestañas"));
}

void TabBar::addTab(const QString &text, char32_t glyph, int glyphSize)
{
    auto *b = new QToolButton(this);
    // Tabs are numbered from 1: the first becomes "tab1", and that number is what select, button
    // and tabClick use.
    const int index = m_buttons.size() + 1;
    b->setObjectName(QStringLiteral("tab%1").arg(index));
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The glyph is drawn in the icon font as the button's icon.
    QPixmap pm(glyphSize + 8, glyphSize + 8);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setFont(iconfont::font(glyphSize * 3 / 4));
        p.setPen(QColor(0x32, 0xB4, 0xE5));
        p.drawText(pm.rect(), Qt::AlignCenter, iconfont::glyph(glyph));
    }
    b->setIcon(QIcon(pm));
    b->setIconSize(pm.size());
    b->setText(text);
    // Marked before the name is set, so any interface made for the name is the clicking one.
    actAsClickForAssistiveTools(b);
    b->setAccessibleName(text);
    connect(b, &QToolButton::clicked, this, [this, index]() {
        // Selected without raise, so tabClick is emitted once here, synchronously, rather than
        // queued as well.
        select(index, false);
        Q_EMIT tabClick(index);
    });
    m_buttons.append(b);
    m_layout->addWidget(b);
}

void TabBar::clearTabs()
{
    for (QToolButton *b : std::as_const(m_buttons))
        b->deleteLater();
    // After clearing, m_selected 0 means no tab, and the next addTab numbers from 1 again.
    m_buttons.clear();
    m_selected = 0;
}

void TabBar::select(int index, bool raise)
{
    // An index outside 1..count changes nothing: no selection and no signal.
    if (index < 1 || index > m_buttons.size())
        return;
    m_selected = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setChecked(i + 1 == index);
    if (raise)
        QMetaObject::invokeMethod(this, [this, index]() { Q_EMIT tabClick(index); }, Qt::QueuedConnection);
}

void TabBar::connectHandlers(QObject *owner, const QString &eventPrefix)
{
    connect(this, &TabBar::tabClick, owner, [owner, eventPrefix](int index) {
        // With prefix "Main" and index 2 the method is "Main_Tab2Click"; it must be a slot or
        // invokable known to the owner's meta-object.
        const QByteArray method = (eventPrefix + QStringLiteral("_Tab%1Click").arg(index)).toLatin1();
        // A tab without a handler is dropped quietly.
        if (owner->metaObject()->indexOfMethod(method + "()") >= 0)
            QMetaObject::invokeMethod(owner, method.constData(), Qt::DirectConnection);
    });
}

QToolButton *TabBar::button(int index) const
{
    // Index 1 is the first button; anything outside 1..count gives nullptr.
    return index >= 1 && index <= m_buttons.size() ? m_buttons.at(index - 1) : nullptr;
}

// -------------------------------------------------------- LoadingIndicator

LoadingIndicator::LoadingIndicator(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Cargando"));
    // 50 ms per frame and 30 degrees per step make 12 frames per turn, one revolution every 600
    // ms.
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void LoadingIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring sits 4 pixels inside the shorter side; a 40 by 40 widget gives a 32-pixel square
    // and a 3-pixel pen.
    const int side = qMin(width(), height()) - 8;
    if (side <= 0)
        return;
    const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen pen(QColor(0x32, 0xB4, 0xE5));
    pen.setWidth(qMax(3, side / 10));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Angles are in sixteenths of a degree; the negated start turns the 270-degree arc clockwise,
    // leaving a 90-degree gap.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void LoadingIndicator::showEvent(QShowEvent *)
{
    // The timer runs only while the widget is shown, so a hidden indicator costs nothing.
    m_timer.start();
}

void LoadingIndicator::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

// ------------------------------------------------------------------- anim

namespace anim {

void fade(QWidget *panel, bool visible, int ms)
{
    if (!panel)
        return;
    // An existing opacity effect is reused; a new one starts at the opacity matching the current
    // visibility.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(panel);
        effect->setOpacity(panel->isVisible() ? 1.0 : 0.0);
        panel->setGraphicsEffect(effect);
    }
    // A hidden panel fading in starts from transparent rather than jumping in fully opaque.
    if (visible && !panel->isVisible())
        effect->setOpacity(0.0);
    if (visible)
        panel->show();
    // No start value is set, so the animation starts from the current opacity, wherever an earlier
    // fade left it; the panel owns the animation.
    auto *a = new QPropertyAnimation(effect, "opacity", panel);
    a->setDuration(ms);
    a->setEndValue(visible ? 1.0 : 0.0);
    QPointer<QWidget> guard(panel);
    QPointer<QGraphicsOpacityEffect> fx(effect);
    if (visible) {
        // A fully shown panel carries no effect: an opacity effect over a web
        // view, which draws on its own surface, would spoil its painting.
        QObject::connect(a, &QPropertyAnimation::finished, panel, [guard, fx]() {
            // Only the effect this fade used is removed; one replaced in the meantime is left
            // alone.
            if (guard && fx && guard->graphicsEffect() == fx)
                guard->setGraphicsEffect(nullptr);
        });
    } else {
        QObject::connect(a, &QPropertyAnimation::finished, panel, [guard]() {
            // Hidden only once fully faded, so the panel stays visible during the animation.
            if (guard)
                guard->hide();
        });
    }
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void moveTo(QWidget *panel, const QPoint &pos, int ms)
{
    if (!panel)
        return;
    // The move starts from the current position; the animation is owned by the panel and deletes
    // itself when done.
    auto *a = new QPropertyAnimation(panel, "pos", panel);
    a->setDuration(ms);
    a->setEndValue(pos);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void clearPanel(QWidget *panel)
{
    if (!panel)
        return;
    if (QLayout *l = panel->layout()) {
        // Layout items are taken one by one until none remain; widgets go later, while their
        // layout items are deleted now.
        while (QLayoutItem *item = l->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        // Deleting the layout lets the panel take a new one, as Layouts::load does.
        delete l;
    }
    // Widget children not in the layout, and those just taken from it (deleteLater has not yet
    // unparented them), are collected here.
    const auto children = panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children) {
        w->hide();
        // Unparented so they leave the panel at once, before their deferred deletion.
        w->setParent(nullptr);
        w->deleteLater();
    }
}

} // namespace anim

// ---------------------------------------------------------------- Layouts

static QHash<QString, Layouts::Factory> &factories()
{
    // Built on first use, so registration from any static initialiser finds the map ready.
    static QHash<QString, Layouts::Factory> map;
    return map;
}

namespace {
class Loader : public QUiLoader
{
public:
    explicit Loader(QObject *owner) : m_owner(owner) {}
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override
    {
        // Registered factories come first, so a registration can replace even a built-in vorn
        // class; a factory's nullptr is returned as is.
        if (factories().contains(className)) {
            QWidget *w = factories().value(className)(parent, name, m_owner);
            if (w)
                w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::DropDown")) {
            auto *w = new DropDown(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::HintTextField")) {
            auto *w = new HintTextField(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::RadioButton")) {
            auto *w = new RadioButton(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::ItemList")) {
            auto *w = new ItemList(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::ViewList")) {
            auto *w = new ViewList(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::TabBar")) {
            auto *w = new TabBar(parent);
            w->setObjectName(name);
            return w;
        }
        if (className == QLatin1String("vorn::LoadingIndicator")) {
            auto *w = new LoadingIndicator(parent);
            w->setObjectName(name);
            return w;
        }
        // Any other class name goes to Qt's own widgets.
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    QObject *m_owner;
};
} // namespace

void Layouts::registerCustomView(const QString &className, Factory factory)
{
    // Registering a class name again replaces the earlier factory.
    factories().insert(className, std::move(factory));
}

static QString layoutPath(const QString &name)
{
    // "main" maps to ":/assets/layouts/main.ui".
    return QStringLiteral(":/assets/layouts/") + name + QStringLiteral(".ui");
}

QStringList Layouts::names()
{
    QStringList out;
    const QDir dir(QStringLiteral(":/assets/layouts"));
    for (const QString &file : dir.entryList({QStringLiteral("*.ui")}, QDir::Files, QDir::Name))
        out.append(file.chopped(3));
    return out;
}

QObject *Layouts::findView(QObject *root, const QString &name)
{
    // The root itself counts, then any descendant found recursively.
    if (root->objectName() == name)
        return root;
    return root->findChild<QObject *>(name);
}

void Layouts::reportMissing(const QString &layout, const QString &name, QObject *found)
{
    // A found object means the name exists with the wrong class; null means the name is absent.
    if (found)
        log::line(QStringLiteral("Layout %1: the view %2 is a %3, not the kind the code expects")
                      .arg(layout, name, QString::fromLatin1(found->metaObject()->className())));
    else
        log::line(QStringLiteral("Layout %1: no view named %2").arg(layout, name));
}

bool Layouts::exists(const QString &name)
{
    return QFile::exists(layoutPath(name));
}

QWidget *Layouts::load(const QString &name, QWidget *panel, QObject *owner)
{
    QFile file(layoutPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        log::line(QStringLiteral("Layout not found: ") + name);
        return nullptr;
    }
    Loader loader(owner);
    // With a panel the root becomes its child; otherwise the caller owns it.
    QWidget *root = loader.load(&file, panel);
    if (!root) {
        log::line(QStringLiteral("Layout could not be loaded: ") + name + QStringLiteral(": ") + loader.errorString());
        return nullptr;
    }
    if (panel) {
        auto *layout = panel->layout();
        // A panel without a layout gets a margin-free vertical one so the root fills it.
        if (!layout) {
            layout = new QVBoxLayout(panel);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        layout->addWidget(root);
        // Shown explicitly, since a widget added to a visible panel stays hidden.
        root->show();
    }
    // A layout gives a text field its hint directly; a screen reader then
    // needs the hint as the field's name.
    for (HintTextField *field : root->findChildren<HintTextField *>())
        if (field->accessibleName().isEmpty() && !field->placeholderText().isEmpty())
            field->setAccessibleName(field->placeholderText());
    return root;
}

// ----------------------------------------------------------- OneShotTimer

OneShotTimer::OneShotTimer(int intervalMs, QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // The interval applies on each start; the timer fires once per start.
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &OneShotTimer::tick);
}

void OneShotTimer::setEnabled(bool on)
{
    // Starting while already running restarts the full interval, and disabling cancels a pending
    // tick.
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace vorn
