#pragma once
#include "core/util/map.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

class QLabel;

namespace vorn {

class DropDown;

// A field with an icon-font glyph, a small title and a drop-down list that
// keeps a value beside each shown text. The user's pick posts
// <eventName>_SelectedIndexChanged(index) to the owner. Its inner layout
// "frame_combo" is built when the view is made, so it is usable at once.
class combo : public QWidget
{
    Q_OBJECT
public:
    explicit combo(QWidget *parent = nullptr);

    QString meventname;
    QPointer<QObject> mcallback;
    QWidget *mbase = nullptr;
    QVariant tag;

    DropDown *cb = nullptr;
    QStringList listone;
    QVariantList cb_list;
    QWidget *cb_conten = nullptr;
    QLabel *cb_icon = nullptr;
    QLabel *cb_title = nullptr;

    // The views of "frame_combo" the combo binds.
    static const QList<Layouts::View<combo>> &innerViews();

    void initialize(QObject *callback, const QString &eventname);
    void DesignerCreateView(QWidget *base);
    bool isReady() const { return cb != nullptr; }

    void add(const QString &text, const QVariant &value);
    void clear();
    void setselectedindex(int index);
    int getselectedindex() const;
    // The selected text; "" when nothing is selected; a null text while the
    // list does not exist.
    QString getselecteditem() const;
    // The value of the selected item, the stored value itself; an empty map
    // (and a log line) when there is none.
    QVariant getmap() const;
    Map getmapAsMap() const;
    void seticon(const QString &icon);
    void seticon(char32_t icon);
    void settitulo(const QString &text);

    void cb_selectedindexchanged(int index);

protected:
    bool event(QEvent *event) override;

private:
    void readLayoutValues();
};

} // namespace vorn
