#pragma once
#include "core/util/map.h"
#include "ui/common/clstablarepor.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <functional>
#include <QString>
#include <QVariantList>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The clients grid's own markup and the reading of the clients answer: what
// the clients page writes into the grid page (its column widths, header row,
// body rows and name buttons) and how it reads listCred, cant and sumaSald.
// Raises VornError on an answer it cannot read. Everything here may run on
// any thread (the pages' builders on worker threads).
namespace vorn::clientsgrid {

// The grid's extra style: column widths and the name buttons.
QString extraCss();
// The grid's header row (Ruta, Documento, Nombre, Crédito, Saldo).
QString headerRow();

// Whether a text from the server is a CSS colour value and nothing else: a
// "#" colour of 3, 4, 6 or 8 hexadecimal digits, a colour name, or an rgb(),
// rgba(), hsl() or hsla() of numbers.
bool isColourValue(const QString &text);
// The style of the two amount cells for a row's state (arrayEstado's color
// and color2): "background-color: …; color: …;". A colour that is not a
// colour value is left out; empty when neither is one.
QString stateDeclarations(const QString &color, const QString &color2);

// The classes of the amount cells' state colours. Each pair of arrayEstado's
// color and color2 (UTF-8) that gives declarations gets the class "e<n>", n
// counted from 0 in the order the pairs are first added (their order in the
// list); the page's extra style holds one rule per class with the
// pair's declarations, and cells name their class instead of carrying a
// style attribute each. Lookups (find) may run on several threads at once
// once nothing is added any more.
class StateClasses
{
public:
    // The pair's class number, the pair added when new; -1 for a pair that
    // gives no declarations.
    int add(const std::string &color, const std::string &color2);
    // The class number of a pair added before; -1 for a pair that gives no
    // declarations or was never added.
    int find(const std::string &color, const std::string &color2) const;
    // The opening tag of an amount cell of a class number:
    // "<td class=\"e<n>\">", or "<td>" for -1.
    static std::string cellOpen(int number);
    // The rules of every class, for the grid's extra style.
    QString css() const;
    // A pair's key: any two pairs give two keys.
    static std::string pairKey(const std::string &color, const std::string &color2);

private:
    std::unordered_map<std::string, int> m_numbers; // by pairKey
    std::vector<QString> m_declarations;            // by class number
};

// The name button: the caption is the name cut to 20 characters and escaped.
// It carries nothing else: the page hands a tap on it on as the row's
// reference (see clstablarepor::rowreference and pageHtml).
QString nameButton(const Map &row);
// One body row of the grid for a credit; its state's colours are added to
// the classes.
QString rowHtml(const Map &row, StateClasses &classes);

// The readable part of a clients answer.
struct Answer {
    QString listText;      // listCred as sent (the JSON text of the array)
    QVariantList credits;  // its elements, each a map
    // Where each element's JSON text stands in listText (start, length).
    QList<std::pair<qsizetype, qsizetype>> spans;
    QString cant;          // cant as text, as it came
    qint64 sumaSald = 0;   // sumaSald rounded half to even
};
// Reads the decoded answer object (dataResult); raises VornError when
// listCred is not the text of a JSON array of objects or sumaSald does not
// read as a number.
Answer readAnswer(const Map &dataResult);
// The two halves of readAnswer around the reading of the list: listText
// only (raises when listCred is not a text), then cant and sumaSald (raises
// as readAnswer on sumaSald).
Answer readAnswerHead(const Map &dataResult);
void readAnswerTail(const Map &dataResult, Answer &answer);
// "$ " and the total grouped by threes with ",".
QString totalText(qint64 sumaSald);
// "# " and the count.
QString countText(const QString &cant);

// The start and length of each element of a JSON array text (one that reads
// as JSON); empty when the text is not an array.
QList<std::pair<qsizetype, qsizetype>> arrayElementSpans(QStringView text);

// The credits of a grid page, kept beside it: a tapped row's payload, the
// Base64 of the credit's JSON text exactly as listCred holds it, is made
// here from its reference.
class GridCredits
{
public:
    // The credits of an answer read by the general path.
    static std::shared_ptr<GridCredits> fromAnswer(const Answer &answer, quint64 generation);
    // The credits at spans (start, end) of a list's UTF-8 text, kept alive
    // by owner.
    static std::shared_ptr<GridCredits> fromUtf8(std::shared_ptr<const void> owner, std::string_view list,
                                                 std::vector<std::pair<qsizetype, qsizetype>> spans,
                                                 quint64 generation);

    quint64 generation() const { return m_generation; }
    qsizetype size() const;
    // The row's payload; empty for a row not in the list. May be asked on
    // any thread, also while compact() runs.
    QString payload(qsizetype row) const;
    // The credits of a list's UTF-8 text packed small, in blocks of some
    // credits each, and the list's text (and its owner) let go; the payloads
    // stay the same. With threads, packed on up to that many threads. False
    // (nothing changed) when there is not the memory for it.
    bool compact(int threads = 0);

private:
    quint64 m_generation = 0;
    // Guards the UTF-8 credits while compact() replaces them.
    mutable QMutex m_mutex;
    std::shared_ptr<const void> m_owner;
    std::string_view m_utf8;
    std::vector<std::pair<qsizetype, qsizetype>> m_utf8Spans;
    // Packed: block b holds the credits b * kBlock .. of the list's text
    // from the first one's start, packed.
    static constexpr qsizetype kBlock = 64;
    std::vector<QByteArray> m_blocks;
    // Or the list's own text and each credit's (start, length) in it, or
    // the credits read (where their places are not known).
    QString m_text;
    QList<std::pair<qsizetype, qsizetype>> m_textSpans;
    QVariantList m_credits;
};

// Builds the body rows in steps, so that the UI loop can run between them.
class RowsBuilder
{
public:
    explicit RowsBuilder(const Answer &answer);
    // Appends rows until the budget (milliseconds) has passed or every row
    // is in; true once every row is in.
    bool step(int budgetMs);
    bool done() const { return m_next >= m_answer->credits.size(); }
    // The rows text (once done); the builder is empty afterwards.
    QString take();
    // The classes of the state colours of the rows built so far.
    const StateClasses &classes() const { return m_classes; }

private:
    const Answer *m_answer;
    qsizetype m_next = 0;
    QString m_rows;
    StateClasses m_classes;
};

// A new page builder set up for the clients grid: the table height, the
// grid's CSS with the rules of the rows' state classes, its header row, no
// frozen column.
clstablarepor gridTable(double height, const StateClasses &classes);

// The whole grid page for the rows, the table height and the classes of the
// rows' state colours (a new builder); a tap on a row's name button hands on
// clstablarepor::rowreference(generation, row). Raises VornError when a grid asset cannot
// be read.
QString pageHtml(QString rows, double height, quint64 generation, const StateClasses &classes);

// Runs work(0) .. work(parts - 1), each but the first on a thread of its
// own; a part whose thread cannot be made runs on this thread. Returns once
// every part has ended, raising then the first exception a part raised (out
// of memory above all): nothing escapes a worker thread.
void runParts(qsizetype parts, const std::function<void(qsizetype)> &work);
// How many threads such work takes when none is asked for: the cores the
// process may run on, at most 8.
int defaultBuildThreads();

} // namespace vorn::clientsgrid
