#pragma once
#include "core/util/map.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace vorn {

// Builder of one whole HTML grid page: a table "gvMain" whose header row stays
// fixed and whose leading columns can stay frozen while the body scrolls,
// every cell a button that reports its data through the page script
// pulsa_cell (the page navigates to its own address + "INI_B64" + payload).
// It also holds the cell rules of the general summary report. A builder
// belongs to one page and is used on the UI thread only.
class clstablarepor
{
public:
    clstablarepor();

    // Every field back to its default: no header, no rows, height 0, an empty
    // name list, no extra CSS, one frozen column, no cell references.
    void initialize();

    void setalto(double height) { altura_table = height; }
    double getalto() const { return altura_table; }
    void setfreezecolumncount(qint32 count) { columcongeladas = count; }
    qint32 getfreezecolumncount() const { return columcongeladas; }
    void setclasscss(const QString &css) { extraclass = css; }
    QString getclasscss() const { return extraclass; }

    // Keeps the names and builds the header row from them (names escaped).
    void setheader(const QVariantList &names);
    // Takes a complete header row as it is; the name list stays as it was.
    void setheader2(const QString &rowMarkup) { cabecera = rowMarkup; }
    QVariantList getheader() const { return collist; }
    // The header row markup (set by setheader or setheader2).
    QString getcabecera() const { return cabecera; }

    // The body rows' markup, written by the owning page.
    QString filas;

    // The whole page text. Reads the three grid assets anew on every call and
    // raises VornError when one is missing or not UTF-8 text. Changes nothing.
    //
    // A table of more rows than one group (about four hundred cells) comes in
    // row groups, each its own tbody, so that the engine lays out only the
    // groups near the screen: the first group is followed by the script that
    // fixes the column widths and turns the table into blocks, and by the tap
    // script, which holds the taps made before the page's load has ended and
    // then answers them in order. Its rows leave out the blanks between row
    // and cell tags and the plain division around the summary cells' buttons.
    // What a tap delivers, the rows, the cells and their texts stay the same.
    QString gethtmlbody() const;

    // Taps that hand on cell references instead of payloads. With a
    // generation set, the page answers a tap on a body cell's button that
    // has no onclick of its own by calling pulsa_cell with the cell's
    // reference (cellreference: the generation, the body row and the cell,
    // both counted from 0), and the owning page finds the cell's map from it.
    // Such cells carry no payload in the page (cellmarkup). Nothing (the
    // default, and after initialize) leaves the page as it was.
    void setcellreferences(std::optional<quint64> generation) { referencias = generation; }
    std::optional<quint64> getcellreferences() const { return referencias; }
    // Taps that hand on row references: with a generation set, the page
    // answers a tap on a body row's button that has no onclick of its own by
    // calling pulsa_cell with the row's reference (rowreference: the
    // generation and the body row, counted from 0). Such buttons carry
    // neither payload nor handler in the page. Nothing (the default, and
    // after initialize) leaves the page as it was.
    void setrowreferences(std::optional<quint64> generation) { referenciasFila = generation; }
    // The script of the page that answers those taps (gethtmlbody puts it in
    // itself; for callers that write the page's pieces themselves).
    static QString rowreferencescript(quint64 generation);
    // "<generation>.<row>.<cell>" in decimal digits.
    static QString cellreference(quint64 generation, qsizetype row, qsizetype cell);
    // The parts of a cell reference; false for any other text (a payload,
    // whose Base64 holds no '.').
    static bool readcellreference(QStringView text, quint64 *generation, qsizetype *row, qsizetype *cell);
    // "<generation>.<row>" in decimal digits.
    static QString rowreference(quint64 generation, qsizetype row);
    // The parts of a row reference; false for any other text.
    static bool readrowreference(QStringView text, quint64 *generation, qsizetype *row);

    // The pieces of the whole page for callers that write the rows of a long
    // table themselves, already compact (no blanks between row and cell
    // tags, as gethtmlbody makes them): the page is
    //   pagehead() + the first grouprows() rows + firstgroupend(per group,
    //   rows of the last group), then for every further group groupopen(is
    //   it the last) + its rows + groupclose(), then groupedend() +
    //   pagetail().
    // Gives the same text as gethtmlbody for the same rows of more than one
    // group. A table of one group is pagehead() + its rows + plainend() +
    // the tap script (rowreferencescript, or none) + pagetail(), as
    // gethtmlbody makes it. pagehead reads the grid assets and raises
    // VornError as gethtmlbody does.
    QString pagehead() const;
    static int grouprows(int cellsPerRow);
    static QString firstgroupend(qsizetype perGroup, qsizetype lastRows);
    static QString groupopen(bool last);
    static QString groupclose();
    static QString groupedend();
    static QString plainend();
    static QString pagetail();

    // A length in pixels for a length in points (the same number here).
    qint32 diptopx(qint32 length) const { return length; }
    // The style rules of the cell buttons.
    QString stylebotones() const;
    // Markup of one table cell for column campo of the cell map m (holding
    // "data" and "tipo_fila"); puts "COLUMNA", "DATO" and "CSS_CLASS" into m.
    // Raises VornError when a value the rules read as a number is not one.
    QString creacelda(const QString &campo, Map m) const;
    // The same cell without a payload, for a grid of cell references: the
    // cell's button in a table cell, "<td><button class=\"" class "\">" text
    // "</button></td>", class and text those creacelda gives a cell map of
    // that row kind holding the value under campo. Raises as creacelda.
    QString cellmarkup(const QString &campo, const QVariant &value, const QString &kind) const;
    // The cell map a tap on a cell hands on: m (holding "data" and
    // "tipo_fila") with "COLUMNA", "DATO" and "CSS_CLASS" put in as creacelda
    // puts them. Raises as creacelda.
    Map cellmap(const QString &campo, Map m) const;
    // Class of a cell of an "SQL" row. Raises VornError as creacelda.
    QString celdasql(const QString &campo, const QVariant &value) const;
    // Markup of the button of a cell map inside a division of class w.
    QString creaboton(Map m, const QString &w) const;
    // What the value adds to the total of column cod_col; never raises.
    qint32 sumadato(const QString &cod_col, const QVariant &value) const;
    // The same in 64 bits for sums that must not be cut: nothing when the
    // value reads as a number whose whole part does not fit in 64 bits.
    std::optional<qint64> sumadato64(const QString &cod_col, const QVariant &value) const;

    // The folder the grid assets are read from; the bundle's assets folder
    // unless changed (tests use a folder of their own).
    static void setassetfolder(const QString &folder);
    static QString assetfolder();

    // A value read by its leading decimal number (leading blanks skipped) with
    // its fraction dropped toward zero; raises VornError when there is none.
    static qint64 leadingInteger(const QVariant &value);

private:
    // Appends the rows of a long table in groups, each its own body, with
    // the grid's switch to blocks and the tap script after the first group,
    // and closes the table. False (nothing appended) for a table short
    // enough for one group.
    bool appendGroupedRows(QString &page) const;
    // The class of a cell of the row kind holding the value under campo.
    QString cellclass(const QString &campo, const QVariant &value, const QString &kind) const;
    // The script that answers taps on cells of cell references.
    QString referencescript() const;

    QString cabecera;
    double altura_table = 0;
    QVariantList collist;
    QString extraclass;
    qint32 columcongeladas = 1;
    std::optional<quint64> referencias;
    std::optional<quint64> referenciasFila;
};

} // namespace vorn
