#pragma once
#include "core/util/map.h"
#include "platform/views.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRgb>

namespace vorn {

// One item of the shared list item layout "Form_Backup_Items": a card with an
// icon, three text lines one above the other and two icon buttons. The list's
// owner loads it into an item panel when the item first comes into view and
// fills what it needs; whatever it leaves keeps the layout's own text, glyph
// and colour.
//
// A tap on btnupluad posts the event "btnUpluad_Click", a tap on btndel
// "btnDel_Click", to the owner given at loading, without arguments: the
// handler takes the button from events::eventSender() and reads the item's
// record from it with recordOf().
struct BackupItem {
    QPointer<QFrame> pnl1;
    QPointer<QLabel> lbicon;
    QPointer<QLabel> lninfo1;
    QPointer<QLabel> lninfo2;
    QPointer<QLabel> lninfo3;
    QPointer<QPushButton> btnupluad;
    QPointer<QPushButton> btndel;

    static const QList<Layouts::View<BackupItem>> &views();

    // Loads the layout into the panel and binds its views; the views are
    // null when it does not load (a log line says why).
    static BackupItem load(QWidget *panel, QObject *owner);
    bool isLoaded() const { return pnl1 && lninfo1 && lninfo2 && lninfo3 && lbicon && btnupluad && btndel; }

    // The three lines, as plain text.
    void setLines(const QString &line1, const QString &line2, const QString &line3);
    // The icon's glyph (an icon-font code point) and colour (ARGB).
    void setIcon(char32_t glyph, QRgb argb);
    // The first button's glyph and colour.
    void setUploadGlyph(char32_t glyph, QRgb argb);
    // Puts the item's record into the tags of both buttons.
    void setRecord(const Map &record);
    // Hides the delete button (a list without deletion).
    void hideDelete();

    // The record a button of an item carries (an empty map for any other object).
    static Map recordOf(const QObject *button);
};

} // namespace vorn
