#pragma once
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVariant>
#include <QWidget>
#include <QCoro/QCoroTask>

class QHBoxLayout;
class QVBoxLayout;

#include <functional>
#include <type_traits>

namespace vorn {

// Drop-down list. Handing it items selects item 0 (nothing, -1, when empty)
// and raises nothing; selecting from code raises nothing; every pick by the
// user (also of the item already selected) selects the first item with the
// picked text and raises picked(index).
class DropDown : public QComboBox
{
    Q_OBJECT
public:
    explicit DropDown(QWidget *parent = nullptr);
    void setItems(const QStringList &items);
    QStringList items() const;
    void setSelectedIndex(int index);
    int selectedIndex() const { return currentIndex(); }
    QString selectedItem() const { return currentText(); }
    // Simulates the user's pick of an index (what a tap on that item does).
    void pickByUser(int index);

Q_SIGNALS:
    void picked(int index);
};

// Radio button that raises checkedByUser() only when the user turns it on: a
// tap, the keyboard (Space) or an assistive tool's press or toggle action;
// setting it from code, or choosing the one already on, raises nothing.
class RadioButton : public QRadioButton
{
    Q_OBJECT
public:
    explicit RadioButton(QWidget *parent = nullptr);
    explicit RadioButton(const QString &text, QWidget *parent = nullptr);

Q_SIGNALS:
    void checkedByUser();

private:
    bool m_wasChecked = false;
};

// Text field with a hint; Enter raises enterPressed() and nothing else (it
// does not go on to press a dialog's default button). Its accessible name is
// its hint (also a hint given by a layout, see Layouts::load).
class HintTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit HintTextField(QWidget *parent = nullptr);
    void setHint(const QString &hint);
    QString hint() const { return placeholderText(); }
    void setMasked(bool masked);
    bool isMasked() const { return echoMode() == QLineEdit::Password; }

Q_SIGNALS:
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A list of custom item views of a fixed height, each with a value.
class ItemList : public QListWidget
{
    Q_OBJECT
public:
    // Makes the view of a bulk-added item (given its index and value) the
    // first time the item comes into view. The list sets its height and owns it.
    using ViewBuilder = std::function<QWidget *(int index, const QVariant &value)>;
    // Gives the text a screen reader reads for a bulk-added item.
    using TextOf = std::function<QString(const QVariant &value)>;

    explicit ItemList(QWidget *parent = nullptr);
    ~ItemList() override;
    // Adds an item view; accessibleText is what a screen reader reads (as a
    // rule the item's first line).
    void add(QWidget *view, int height, const QVariant &value, const QString &accessibleText = QString());
    // Adds one item per value, all of the given height, in one step (a cost
    // linear in the number of items). The views are made by the builder only
    // when their items come into view, and are kept from then on.
    void addMany(const QVariantList &values, int height, ViewBuilder builder, TextOf accessibleText = {});
    int size() const { return count(); }
    QVariant value(int index) const;
    // The item's view; nullptr for a bulk-added item not yet in view.
    QWidget *view(int index) const;
    // Whether the item has its view (always for items given by add()).
    bool isBuilt(int index) const { return view(index) != nullptr; }
    // Makes the view of a bulk-added item now (no effect when it has one).
    QWidget *ensureView(int index);
    // The first and last index in view (-1, -1 for an empty or hidden list).
    QPair<int, int> visibleRange() const;

Q_SIGNALS:
    void itemClick(int index, const QVariant &value);
    // The visible range changed (after a scroll, a resize, new items); the
    // views of the items in it are built by then.
    void visibleRangeChanged(int first, int last);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void scheduleFill();
    void fillVisible();
    void noteHeight(int height);

    QTimer m_fill;
    QHash<int, ViewBuilder> m_builders;
    int m_nextBatch = 1;
    int m_height = -1; // the one item height so far; 0 once heights differ
    QPair<int, int> m_lastRange{-1, -1};
};

// A scrolling column of item views of a fixed height, each with a value.
// Unlike ItemList, the item views are real children of the list: the buttons
// in them take the keyboard focus in their order (Tab) and screen readers
// reach them by their names.
class ViewList : public QScrollArea
{
    Q_OBJECT
public:
    explicit ViewList(QWidget *parent = nullptr);
    // Adds an item view at the end; accessibleText names the item for a
    // screen reader (as a rule its first line).
    void add(QWidget *view, int height, const QVariant &value, const QString &accessibleText = QString());
    int count() const { return int(m_views.size()); }
    int size() const { return count(); }
    QVariant value(int index) const;
    QWidget *view(int index) const;
    // Removes every item view.
    void clear();
    void scrollToTop();

private:
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QPointer<QWidget>> m_views;
    QList<QVariant> m_values;
};

// Bottom tab bar of tool buttons, each a text and an icon-font glyph. A tap,
// the keyboard (Space) or an assistive tool's press or toggle action raises
// tabClick(index), also on the tab already selected; selecting from code
// raises nothing unless asked. Tabs are numbered from 1.
class TabBar : public QWidget
{
    Q_OBJECT
public:
    explicit TabBar(QWidget *parent = nullptr);
    void addTab(const QString &text, char32_t glyph, int glyphSize = 24);
    void clearTabs();
    int count() const { return m_buttons.size(); }
    int selected() const { return m_selected; }
    // Selects a tab; with raise, its click event follows (queued).
    void select(int index, bool raise);
    QToolButton *button(int index) const;
    // Hands every tab click to the owner's method named
    // <eventPrefix>_Tab<N>Click (a slot or invokable), at once.
    void connectHandlers(QObject *owner, const QString &eventPrefix);

Q_SIGNALS:
    void tabClick(int index);

private:
    QHBoxLayout *m_layout = nullptr;
    QList<QToolButton *> m_buttons;
    int m_selected = 0;
};

// A spinning loading indicator.
class LoadingIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Makes the assistive tools' press and toggle actions on the button act as a
// user's click (a plain toggle() would change it without any click event).
void actAsClickForAssistiveTools(QAbstractButton *button);

// A double tap on the button is one tap: the second press of a double click
// (which can come after the first tap's work has ended and the page has
// changed under it) does not click the button again.
void singleTapOnly(QAbstractButton *button);

// Panel animations: fade (opacity) and slide (position), both over ms.
namespace anim {
void fade(QWidget *panel, bool visible, int ms);
void moveTo(QWidget *panel, const QPoint &pos, int ms);
// Removes every child view of a panel.
void clearPanel(QWidget *panel);
} // namespace anim

// Loads the Qt Designer layout assets/layouts/<name>.ui into a panel: the
// layout's root fills the panel; views keep their names; a text field that
// the layout names only by its hint gets the hint as its accessible name. Custom views named
// in the layout are made by the factories registered for their class names.
class Layouts
{
public:
    using Factory = std::function<QWidget *(QWidget *parent, const QString &name, QObject *owner)>;
    static void registerCustomView(const QString &className, Factory factory);
    // Loads the layout; nullptr (and a log line) when it cannot be loaded.
    static QWidget *load(const QString &name, QWidget *panel, QObject *owner);
    static bool exists(const QString &name);
    // The names of every layout bundled with the application.
    static QStringList names();

    // One named view of a layout and the owner's field it is bound to.
    template <typename Owner>
    struct View {
        QString name;
        // Whether a view found under the name is of the field's class.
        std::function<bool(QObject *)> accepts;
        // Sets the owner's field (nullptr clears it).
        std::function<void(Owner *, QObject *)> assign;
    };
    template <typename Owner, typename T>
    static View<Owner> view(const char *name, T *Owner::*field)
    {
        static_assert(std::is_base_of_v<QObject, T>);
        return {QString::fromLatin1(name), [](QObject *o) { return qobject_cast<T *>(o) != nullptr; },
                [field](Owner *owner, QObject *o) { owner->*field = qobject_cast<T *>(o); }};
    }
    template <typename Owner, typename T>
    static View<Owner> view(const char *name, QPointer<T> Owner::*field)
    {
        return {QString::fromLatin1(name), [](QObject *o) { return qobject_cast<T *>(o) != nullptr; },
                [field](Owner *owner, QObject *o) { owner->*field = qobject_cast<T *>(o); }};
    }

    // Binds the owner's fields to the named views under root (a layout
    // already loaded): a name the layout lacks, or a view of another class,
    // leaves its field null and writes a log line naming the layout and the
    // view. Gives the number of views bound.
    template <typename Owner>
    static int bind(QObject *root, const QString &layout, Owner *owner, const QList<View<Owner>> &views)
    {
        int bound = 0;
        for (const View<Owner> &v : views) {
            QObject *found = root ? findView(root, v.name) : nullptr;
            if (found && !v.accepts(found)) {
                reportMissing(layout, v.name, found);
                found = nullptr;
            } else if (!found) {
                reportMissing(layout, v.name, nullptr);
            }
            v.assign(owner, found);
            if (found)
                ++bound;
        }
        return bound;
    }
    // Loads the layout into the panel (as load()) and binds the views (as
    // bind()). Gives the layout's root; nullptr when it does not load, every
    // field then cleared.
    template <typename Owner>
    static QWidget *loadAndBind(QWidget *panel, const QString &layout, Owner *owner, const QList<View<Owner>> &views)
    {
        QWidget *root = load(layout, panel, owner);
        bind(static_cast<QObject *>(root), layout, owner, views);
        return root;
    }

private:
    static QObject *findView(QObject *root, const QString &name);
    static void reportMissing(const QString &layout, const QString &name, QObject *found);
};

// A timer that raises tick() once after its interval when enabled.
class OneShotTimer : public QObject
{
    Q_OBJECT
public:
    explicit OneShotTimer(int intervalMs, QObject *parent = nullptr);
    void setEnabled(bool on);
    bool isEnabled() const { return m_timer.isActive(); }
    void setInterval(int ms) { m_timer.setInterval(ms); }

Q_SIGNALS:
    void tick();

private:
    QTimer m_timer;
};

} // namespace vorn
