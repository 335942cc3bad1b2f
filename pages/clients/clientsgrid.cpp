/*
 * Builds the grid page on the general path and keeps the credits behind its rows. readAnswer takes
 * listCred's text apart into credit objects plus each element's span in that text, and reads cant
 * and sumaSald. RowsBuilder then writes one escaped, cut-down HTML row per credit, in timed steps,
 * while StateClasses numbers each distinct state colour pair. pageHtml wraps the rows in the
 * table, using the CSS of that same StateClasses, so it comes after the last row. GridCredits
 * turns a row back into its credit's JSON as Base64, and runParts spreads numbered parts of work
 * over threads.
 */
#include "pages/clients/clientsgrid.h"

#include "core/util/base64.h"
#include "core/util/numbers.h"
#include "ui/common/clstablarepor.h"

#include <QColor>
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <sched.h>

namespace vorn::clientsgrid {

namespace {

// Appends the text escaped for HTML: &, <, >, " and ' as character
// references.
void appendEscaped(QString &out, QStringView s)
{
    // from marks where the run not yet copied begins, so plain text is copied in runs; "a<b"
    // appends "a", then "&lt;", then "b" after the loop.
    qsizetype from = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const char *ref = nullptr;
        switch (c) {
        case u'&': ref = "&amp;"; break;
        case u'<': ref = "&lt;"; break;
        case u'>': ref = "&gt;"; break;
        case u'"': ref = "&quot;"; break;
        case u'\'': ref = "&#39;"; break;
        default: continue;
        }
        out += s.mid(from, i - from);
        out += QLatin1String(ref);
        from = i + 1;
    }
    out += s.mid(from);
}

// The text cut to n characters (a character outside the basic plane counts
// as one and is never split), "..." after a text that was longer.
void appendCutEscaped(QString &out, const QString &text, int n)
{
    if (text.size() <= n) {
        appendEscaped(out, text);
        return;
    }
    // Per the comment above, cutPoint counts a surrogate pair as one character, so a text of 12
    // UTF-16 units holding two such pairs is 10 characters and comes back whole for n = 10, with
    // no "...".
    const qsizetype at = base64::cutPoint(text, n);
    if (at >= text.size()) {
        appendEscaped(out, text);
        return;
    }
    appendEscaped(out, QStringView(text).left(at));
    out += QLatin1String("...");
}

// The four whitespace characters JSON allows between tokens.
bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

// Column widths add up to the whole table: four columns of 17.5% plus 30% make 100%.
QString extraCss()
{
    return QStringLiteral("\n"
                          ".colClt{width: 17.5%;}\n"
                          ".colNom{width: 30%;}\n"
                          ".btnNom{height:28px; border:none; border-radius: 0 0 0 0; width:100%; margin:0; padding:0; \n"
                          "text-align: left; font-size: 11px;\n"
                          "background-color:transparent;}\n"
                          ".btnNom:hover{border: 2px solid #32B4E5; border-radius: 3px 3px 3px 3px;}\n"
                          ".btnNom:active{border: 2px solid #000000; background-color:rgba(50,180,229, 0.5);}");
}

// The five headings follow the cell order appendRow writes.
QString headerRow()
{
    return QStringLiteral("\n"
                          "<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n"
                          "<th class=\"colClt\">Ruta</th>\n"
                          "<th class=\"colClt\">Documento</th>\n"
                          "<th class=\"colNom\">Nombre</th>\n"
                          "<th class=\"colClt\">Crédito</th>\n"
                          "<th class=\"colClt\">Saldo</th>\n"
                          "</tr>");
}

// Accepts only a hex colour of 3, 4, 6 or 8 digits, an rgb/rgba/hsl/hsla call with three or four
// numbers, or a name of 3 to 32 letters; "#abc" passes, "#abcde" does not.
bool isColourValue(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    static const QRegularExpression name(QStringLiteral("^[a-zA-Z]{3,32}$"));
    static const QRegularExpression function(
        QStringLiteral("^(?:rgb|rgba|hsl|hsla)\\(\\s*[-+]?[0-9.]+%?(?:\\s*[,/\\s]\\s*[-+]?[0-9.]+%?){2,3}\\s*\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty() || text.size() > 64)
        return false;
    if (hex.match(text).hasMatch() || function.match(text).hasMatch())
        return true;
    // The letters pattern alone is not enough: QColor must know the name, so "red" passes and
    // "foo" fails.
    return name.match(text).hasMatch() && QColor::isValidColor(text);
}

// Each colour is checked on its own: a bad one is left out and the other kept, and with both bad
// the result is empty and the cells get no class.
QString stateDeclarations(const QString &color, const QString &color2)
{
    const bool background = isColourValue(color);
    const bool foreground = isColourValue(color2);
    if (background && foreground)
        return QStringLiteral("background-color: ") + color + QStringLiteral("; color: ") + color2 +
               QLatin1Char(';');
    if (background)
        return QStringLiteral("background-color: ") + color + QLatin1Char(';');
    if (foreground)
        return QStringLiteral("color: ") + color2 + QLatin1Char(';');
    return QString();
}

// ("ab","c") gives "2:abc" and ("a","bc") gives "1:abc", so pairs with the same joined text still
// differ.
std::string StateClasses::pairKey(const std::string &color, const std::string &color2)
{
    // The first colour's length in front: any two pairs give two keys.
    return std::to_string(color.size()) + ':' + color + color2;
}

// A pair is checked once: later rows with it get the stored number. A pair with no valid colour is
// stored as -1 too, so it is not checked again.
int StateClasses::add(const std::string &color, const std::string &color2)
{
    const std::string key = pairKey(color, color2);
    const auto found = m_numbers.find(key);
    if (found != m_numbers.end())
        return found->second;
    const QString declarations = stateDeclarations(QString::fromStdString(color), QString::fromStdString(color2));
    int number = -1;
    // Only pairs with declarations take a number, so numbers run 0, 1, 2 with no gaps and match
    // the rule order css writes.
    if (!declarations.isEmpty()) {
        number = int(m_declarations.size());
        m_declarations.push_back(declarations);
    }
    m_numbers.emplace(key, number);
    return number;
}

// Unlike add, nothing is stored: an unseen pair and a pair without declarations both give -1.
int StateClasses::find(const std::string &color, const std::string &color2) const
{
    const std::string key = pairKey(color, color2);
    const auto found = m_numbers.find(key);
    return found == m_numbers.end() ? -1 : found->second;
}

// -1 gives a plain "<td>"; 3 gives "<td class=\"e3\">".
std::string StateClasses::cellOpen(int number)
{
    return number < 0 ? std::string("<td>") : "<td class=\"e" + std::to_string(number) + "\">";
}

QString StateClasses::css() const
{
    QString out;
    for (size_t n = 0; n < m_declarations.size(); ++n)
        out += QStringLiteral("\n#gvMain td.e%1 { %2 }").arg(n).arg(m_declarations[n]);
    return out;
}

// The same button markup as the name cell in appendRow, cut to 20 characters.
QString nameButton(const Map &row)
{
    QString out;
    out.reserve(120);
    out += QLatin1String("<button class=\"btnNom\">");
    appendCutEscaped(out, row.text(QStringLiteral("nom")), 20);
    out += QLatin1String("</button>");
    return out;
}

namespace {

// Route and document are cut to 10 characters, the name to 20; credit and balance stay whole, and
// only these last two cells take the state class.
void appendRow(QString &out, const Map &row, StateClasses &classes)
{
    static const QString kNomRuta = QStringLiteral("nom_ruta");
    static const QString kDni = QStringLiteral("dni");
    static const QString kNom = QStringLiteral("nom");
    static const QString kEntrega = QStringLiteral("entrega");
    static const QString kSald = QStringLiteral("sald");
    static const QString kEstado = QStringLiteral("arrayEstado");
    const Map estado = row.map(kEstado);
    // The pair is added before the row is written, so its class number exists in classes by the
    // time css is asked for it.
    const int state =
        classes.add(estado.text(QStringLiteral("color")).toStdString(), estado.text(QStringLiteral("color2")).toStdString());
    const QString cellOpen = QString::fromStdString(StateClasses::cellOpen(state));
    out += QLatin1String("<tr class=\"GridViewScrollItem\">\n<td>");
    appendCutEscaped(out, row.text(kNomRuta), 10);
    out += QLatin1String("</td>\n<td>");
    appendCutEscaped(out, row.text(kDni), 10);
    out += QLatin1String("</td>\n<td><button class=\"btnNom\">");
    appendCutEscaped(out, row.text(kNom), 20);
    out += QLatin1String("</button></td>\n");
    out += cellOpen;
    appendEscaped(out, row.text(kEntrega));
    out += QLatin1String("</td>\n");
    out += cellOpen;
    appendEscaped(out, row.text(kSald));
    out += QLatin1String("</td>\n</tr>");
}

} // namespace

QString rowHtml(const Map &row, StateClasses &classes)
{
    QString out;
    appendRow(out, row, classes);
    return out;
}

// Finds each top-level element of a JSON array as (start, length), spaces trimmed, tracking only
// strings and brackets. "[ {\"a\":1} , 2 ]" gives (2,7) and (12,1). Any text it cannot close gives
// an empty list.
QList<std::pair<qsizetype, qsizetype>> arrayElementSpans(QStringView text)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isSpace(text[i].unicode()))
        ++i;
    if (i >= n || text[i] != u'[')
        return {};
    ++i;
    while (true) {
        while (i < n && isSpace(text[i].unicode()))
            ++i;
        if (i >= n)
            return {};
        if (text[i] == u']')
            return spans;
        const qsizetype start = i;
        int depth = 0;
        bool inString = false;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (inString) {
                // A backslash skips the next character, so an escaped quote does not end the
                // string.
                if (c == u'\\')
                    ++i;
                else if (c == u'"')
                    inString = false;
                continue;
            }
            if (c == u'"')
                inString = true;
            else if (c == u'{' || c == u'[')
                ++depth;
            else if (c == u'}' || c == u']') {
                // A closing bracket at depth 0 ends both this element and the array.
                if (depth == 0)
                    break;
                --depth;
            } else if (c == u',' && depth == 0)
                break;
        }
        // Running off the end means an unclosed string, bracket or array.
        if (i >= n)
            return {};
        qsizetype end = i;
        while (end > start && isSpace(text[end - 1].unicode()))
            --end;
        // An empty element, as in "[1,,2]", ends the scan with an empty list.
        if (end == start)
            return {};
        spans.append({start, end - start});
        if (text[i] == u',')
            ++i;
    }
}

// listCred must arrive as a text; a number or nested object is refused. Only listText is filled
// here.
Answer readAnswerHead(const Map &dataResult)
{
    Answer a;
    const QVariant list = dataResult.get(QStringLiteral("listCred"));
    if (list.metaType().id() != QMetaType::QString)
        throw VornError(QStringLiteral("la lista de créditos (listCred) no es un texto"));
    a.listText = list.toString();
    return a;
}

// sumaSald is rounded half to even (2.5 gives 2, 3.5 gives 4), and toNumber's own error is swapped
// for this field's message.
void readAnswerTail(const Map &dataResult, Answer &a)
{
    a.cant = values::toText(dataResult.get(QStringLiteral("cant")));
    double total = 0;
    try {
        total = values::toNumber(dataResult.get(QStringLiteral("sumaSald")));
    } catch (const VornError &) {
        throw VornError(QStringLiteral("la suma de saldos (sumaSald) no es un número"));
    }
    const auto rounded = numbers::roundHalfEven(total);
    if (!rounded)
        throw VornError(QStringLiteral("la suma de saldos (sumaSald) está fuera de rango"));
    a.sumaSald = *rounded;
}

// The list is parsed and checked first, so a bad list is reported before a bad cant or sumaSald.
// Credits are numbered from 1 in the message.
Answer readAnswer(const Map &dataResult)
{
    Answer a = readAnswerHead(dataResult);
    a.credits = base64::tolist(a.listText, false);
    for (qsizetype i = 0; i < a.credits.size(); ++i) {
        if (!values::isMap(a.credits.at(i)))
            throw VornError(QStringLiteral("el crédito %1 de la lista no es un objeto").arg(i + 1));
    }
    // The spans come from the same text; fromAnswer compares their count with the parsed credits
    // to decide whether they can be trusted.
    a.spans = arrayElementSpans(a.listText);
    readAnswerTail(dataResult, a);
    return a;
}

// US grouping: 1234567 gives "$ 1,234,567".
QString totalText(qint64 sumaSald)
{
    return QStringLiteral("$ ") + QLocale(QLocale::English, QLocale::UnitedStates).toString(sumaSald);
}

QString countText(const QString &cant)
{
    return QStringLiteral("# ") + cant;
}


// When the span count matches the credit count, a payload is the credit's own text; otherwise it
// is rebuilt from the parsed object.
std::shared_ptr<GridCredits> GridCredits::fromAnswer(const Answer &answer, quint64 generation)
{
    auto out = std::make_shared<GridCredits>();
    out->m_generation = generation;
    if (answer.spans.size() == answer.credits.size()) {
        out->m_text = answer.listText;
        out->m_textSpans = answer.spans;
    } else {
        out->m_credits = answer.credits;
    }
    return out;
}

// These spans are (start, end) byte offsets into list, unlike the (start, length) UTF-16 spans of
// fromAnswer. owner keeps list's memory alive until compact lets it go.
std::shared_ptr<GridCredits> GridCredits::fromUtf8(std::shared_ptr<const void> owner, std::string_view list,
                                                   std::vector<std::pair<qsizetype, qsizetype>> spans,
                                                   quint64 generation)
{
    auto out = std::make_shared<GridCredits>();
    out->m_generation = generation;
    out->m_owner = std::move(owner);
    out->m_utf8 = list;
    out->m_utf8Spans = std::move(spans);
    return out;
}

qsizetype GridCredits::size() const
{
    if (!m_utf8Spans.empty())
        return qsizetype(m_utf8Spans.size());
    return m_textSpans.isEmpty() ? m_credits.size() : m_textSpans.size();
}

// The UTF-8 branch reads under the mutex because compact may swap the view for compressed blocks
// at any time. After compaction, row r is in block r / kBlock, whose bytes begin at the start of
// row (r / kBlock) * kBlock.
QString GridCredits::payload(qsizetype row) const
{
    if (row < 0 || row >= size())
        return QString();
    if (!m_utf8Spans.empty()) {
        const auto &span = m_utf8Spans[size_t(row)];
        QMutexLocker lock(&m_mutex);
        if (m_owner)
            return QString::fromLatin1(
                QByteArray::fromRawData(m_utf8.data() + span.first, span.second - span.first).toBase64());
        const QByteArray block = qUncompress(m_blocks[size_t(row / kBlock)]);
        const qsizetype start = span.first - m_utf8Spans[size_t(row / kBlock * kBlock)].first;
        // qUncompress gives an empty array when it fails, so a short block yields an empty
        // payload.
        if (block.size() < start + (span.second - span.first))
            return QString(); // no memory to unpack it
        return QString::fromLatin1(block.mid(start, span.second - span.first).toBase64());
    }
    if (!m_textSpans.isEmpty()) {
        const auto &span = m_textSpans.at(row);
        // Text spans are (start, length) in UTF-16, turned into UTF-8 before Base64.
        return QString::fromLatin1(QStringView(m_text).mid(span.first, span.second).toUtf8().toBase64());
    }
    return base64::createjson(values::toMap(m_credits.at(row)), true);
}

// Packs the UTF-8 list into zlib blocks of kBlock credits each, at level 1, so the owner's buffer
// can be freed. It returns true when nothing is left to pack or packing worked, and false with
// nothing changed. There is one part per 16 blocks, up to threads: 100 blocks and 8 threads give 6
// parts.
bool GridCredits::compact(int threads)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_owner)
            return true;
    }
    // The list's text stays as it is while it is read here: only this call
    // lets it go.
    const qsizetype count = qsizetype(m_utf8Spans.size());
    const qsizetype blocks = (count + kBlock - 1) / kBlock;
    if (threads <= 0)
        threads = defaultBuildThreads();
    const qsizetype parts = std::clamp<qsizetype>(blocks / 16, 1, threads);
    std::vector<QByteArray> packed;
    std::atomic<bool> failed{false};
    try {
        packed.resize(static_cast<size_t>(blocks));
        runParts(parts, [&](qsizetype p) {
            // Parts split the blocks evenly: with 100 blocks in 6 parts, part 0 packs blocks 0 to
            // 15 and part 1 packs 16 to 32.
            for (qsizetype b = blocks * p / parts; b < blocks * (p + 1) / parts; ++b) {
                if (failed.load(std::memory_order_relaxed))
                    return;
                const qsizetype first = b * kBlock;
                const qsizetype last = std::min(count, first + kBlock) - 1;
                const qsizetype start = m_utf8Spans[size_t(first)].first;
                // A block covers the first credit's start to the last credit's end, separators
                // included; payload relies on these offsets.
                const qsizetype end = m_utf8Spans[size_t(last)].second;
                packed[size_t(b)] =
                    qCompress(reinterpret_cast<const uchar *>(m_utf8.data() + start), end - start, 1);
                // An empty result means qCompress failed; the flag makes every part stop at its
                // next block.
                if (packed[size_t(b)].isEmpty())
                    failed.store(true);
            }
        });
    } catch (...) {
        return false; // no memory: the credits stay as they are
    }
    if (failed.load())
        return false; // the credits stay as they are
    std::shared_ptr<const void> owner;
    // The swap happens under the lock, so payload sees either the old view with its owner or the
    // new blocks, never half of each.
    QMutexLocker lock(&m_mutex);
    m_blocks = std::move(packed);
    m_utf8 = std::string_view();
    // Let go after the lock: the owner may be large.
    owner = std::move(m_owner);
    lock.unlock();
    return true;
}

// Only a pointer to the answer is kept, so the answer must outlive the builder.
RowsBuilder::RowsBuilder(const Answer &answer) : m_answer(&answer)
{
    // Each row: some 200 characters.
    m_rows.reserve(answer.credits.size() * 220 + 64);
}

// The clock is read only every 64 rows, so a step may run past its budget until the next multiple
// of 64 rows. Even a budget of 0 writes rows up to that point, and the caller repeats until done.
bool RowsBuilder::step(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    const qsizetype count = m_answer->credits.size();
    while (m_next < count) {
        appendRow(m_rows, values::toMap(m_answer->credits.at(m_next)), m_classes);
        ++m_next;
        if ((m_next & 63) == 0 && clock.elapsed() >= budgetMs)
            break;
    }
    return done();
}

// Only the rows are handed over; the builder keeps its classes, which pageHtml still needs.
QString RowsBuilder::take()
{
    QString out = std::move(m_rows);
    m_rows = QString();
    return out;
}

// The CSS is fixed when the table is made, so every row's state must already be in classes.
clstablarepor gridTable(double height, const StateClasses &classes)
{
    clstablarepor table;
    table.initialize();
    table.setalto(height);
    table.setclasscss(extraCss() + classes.css());
    table.setheader2(headerRow());
    table.setfreezecolumncount(0);
    return table;
}

// The generation goes in as the rows' reference, so a tap on a row carries it.
QString pageHtml(QString rows, double height, quint64 generation, const StateClasses &classes)
{
    clstablarepor table = gridTable(height, classes);
    table.setrowreferences(generation);
    table.filas = std::move(rows);
    return table.gethtmlbody();
}

int defaultBuildThreads()
{
    // The cores this process may run on (a process held to some cores
    // gains nothing from more threads), else all of them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the cores this process may run on, falls back to hardware_concurrency (which may be
    // 0), then clamps to 1..8, so 16 cores give 8.
    int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    if (cores <= 0)
        cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 8);
}

// Calls work with every part number from 0 to parts - 1. Parts 1 and up get their own threads, and
// part 0 plus any part whose thread could not start run one after another on the caller.
void runParts(qsizetype parts, const std::function<void(qsizetype)> &work)
{
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    std::vector<char> started(static_cast<size_t>(parts), 0);
    std::vector<std::thread> workers;
    workers.reserve(size_t(parts));
    auto guarded = [&](qsizetype part) {
        try {
            work(part);
        } catch (...) {
            errors[size_t(part)] = std::current_exception();
        }
    };
    for (qsizetype part = 1; part < parts; ++part) {
        try {
            workers.emplace_back(guarded, part);
            started[size_t(part)] = 1;
        } catch (...) {
            // No thread to be had: threads exhausted (system_error), or no
            // memory for the thread's own state (bad_alloc). The part runs
            // on this thread below, like any part whose thread is missing.
        }
    }
    for (qsizetype part = 0; part < parts; ++part) {
        if (!started[size_t(part)])
            guarded(part);
    }
    // Every thread is joined before any error is rethrown, so no thread outlives the references
    // work captured.
    for (std::thread &t : workers)
        t.join();
    // Only the first error in part order is rethrown; the rest are dropped.
    for (const std::exception_ptr &e : errors) {
        if (e)
            std::rethrow_exception(e);
    }
}

} // namespace vorn::clientsgrid
