#include "pages/clients/clientsfast.h"

#include "core/util/base64.h"
#include "pages/clients/clientsgrid.h"
#include "platform/webview.h"
#include "platform/workfolder.h"
#include "ui/common/clstablarepor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorn::clientsgrid {

namespace {

// The grid's fields: five of the credit, two of its state.
enum FieldIndex { kNomRuta, kDni, kNom, kEntrega, kSald, kColor, kColor2, kFieldCount };

struct Fields {
    std::string value[kFieldCount];
    bool seen[kFieldCount] = {};
    bool seenEstado = false;

    void clear()
    {
        for (int i = 0; i < kFieldCount; ++i) {
            value[i].clear();
            seen[i] = false;
        }
        seenEstado = false;
    }
};

bool startsWithByteOrderMark(const char *p, const char *end)
{
    return end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <typename Sink>
void appendUtf8(Sink &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// A strict reader of one credit's JSON object over UTF-8 bytes that keeps
// the grid's fields. False (give up) on anything it is not sure of; the
// general reader then reads the credit and decides.
class CreditReader
{
public:
    CreditReader(const char *begin, const char *end, Fields &fields) : m_p(begin), m_end(end), m_f(fields) {}

    bool read()
    {
        if (!readObject(0, Top))
            return false;
        blanks();
        return m_p == m_end;
    }

    // The whole input is one JSON text token: its text into out.
    template <typename Sink>
    bool readText(Sink *out)
    {
        return readString(out) && m_p == m_end;
    }

private:
    enum Level { Top, Estado, Other };
    static constexpr int kMaxDepth = 64;

    void blanks()
    {
        while (m_p != m_end && isBlank(*m_p))
            ++m_p;
    }

    // A text (key or value) that starts with a byte-order mark: the general
    // reader drops the mark of a text without escapes, which can turn a key
    // into another (and so repeat it); such a credit is the general
    // reader's.
    bool startsWithMark() const { return startsWithByteOrderMark(m_p, m_end); }

    bool expect(char c)
    {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    static int fieldOf(std::string_view key, Level level)
    {
        if (level == Top) {
            if (key == "nom_ruta")
                return kNomRuta;
            if (key == "dni")
                return kDni;
            if (key == "nom")
                return kNom;
            if (key == "entrega")
                return kEntrega;
            if (key == "sald")
                return kSald;
        } else if (level == Estado) {
            if (key == "color")
                return kColor;
            if (key == "color2")
                return kColor2;
        }
        return -1;
    }

    // A key without escapes (an escaped key is left to the general reader).
    bool readKey(std::string_view *key)
    {
        if (!expect('"') || startsWithMark())
            return false;
        const char *start = m_p;
        while (m_p != m_end && *m_p != '"') {
            if (*m_p == '\\' || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        *key = std::string_view(start, size_t(m_p - start));
        ++m_p;
        return true;
    }

    bool readObject(int depth, Level level)
    {
        if (depth > kMaxDepth || !expect('{'))
            return false;
        blanks();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        while (true) {
            std::string_view key;
            if (!readKey(&key))
                return false;
            blanks();
            if (!expect(':'))
                return false;
            blanks();
            const int field = fieldOf(key, level);
            if (field >= 0) {
                // A repeated key: which one counts is the general reader's.
                if (m_f.seen[field])
                    return false;
                m_f.seen[field] = true;
                if (!readFieldValue(&m_f.value[field]))
                    return false;
            } else if (level == Top && key == "arrayEstado") {
                if (m_f.seenEstado)
                    return false;
                m_f.seenEstado = true;
                if (m_p != m_end && *m_p == '{') {
                    if (!readObject(depth + 1, Estado))
                        return false;
                } else if (!skipValue(depth + 1)) {
                    return false;
                }
            } else if (!skipValue(depth + 1)) {
                return false;
            }
            blanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                blanks();
                continue;
            }
            return expect('}');
        }
    }

    bool readArray(int depth)
    {
        if (depth > kMaxDepth || !expect('['))
            return false;
        blanks();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        while (true) {
            if (!skipValue(depth + 1))
                return false;
            blanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                blanks();
                continue;
            }
            return expect(']');
        }
    }

    bool skipValue(int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            return readString<std::string>(nullptr);
        case '{':
            return readObject(depth, Other);
        case '[':
            return readArray(depth);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return readNumber(nullptr);
        }
    }

    // The text a field shows: a text as it is, a whole number in plain
    // digits as written, null as nothing, true and false as words. Any
    // other value (a number to format, a list, an object) is the general
    // reader's.
    bool readFieldValue(std::string *out)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            return readString(out);
        case 't':
            if (!literal("true"))
                return false;
            *out = "true";
            return true;
        case 'f':
            if (!literal("false"))
                return false;
            *out = "false";
            return true;
        case 'n':
            return literal("null");
        case '{':
        case '[':
            return false;
        default: {
            std::string_view token;
            if (!readNumber(&token))
                return false;
            // Up to 15 digits, no sign but a minus, no leading zero, no
            // fraction, no exponent, and not "-0": exactly the digits.
            std::string_view digits = token;
            if (!digits.empty() && digits.front() == '-')
                digits.remove_prefix(1);
            if (digits.empty() || digits.size() > 15 || token == "-0")
                return false;
            for (const char c : digits)
                if (c < '0' || c > '9')
                    return false;
            out->assign(token);
            return true;
        }
        }
    }

    // A number of the strict JSON form; one with an exponent or of more
    // than 20 characters (which may be out of range) is not read here.
    bool readNumber(std::string_view *token)
    {
        const char *start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return false;
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            const char *digits = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E'))
            return false;
        if (m_p - start > 20)
            return false;
        if (token)
            *token = std::string_view(start, size_t(m_p - start));
        return true;
    }

    bool readHex4(char32_t *unit)
    {
        if (m_end - m_p < 4)
            return false;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0)
                return false;
            v = (v << 4) | char32_t(h);
        }
        m_p += 4;
        *unit = v;
        return true;
    }

    // A text with the standard escapes (into out when given); raw control
    // characters, other escapes and lone surrogates are not read here.
    template <typename Sink>
    bool readString(Sink *out)
    {
        if (!expect('"') || startsWithMark())
            return false;
        while (true) {
            const char *run = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            if (out)
                out->append(run, size_t(m_p - run));
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            ++m_p; // the backslash
            if (m_p == m_end)
                return false;
            const char e = *m_p++;
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                char32_t unit = 0;
                if (!readHex4(&unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char32_t low = 0;
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!readHex4(&low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out)
                    appendUtf8(*out, unit);
                continue;
            }
            default:
                return false;
            }
            if (out)
                out->push_back(plain);
        }
    }

    const char *m_p;
    const char *m_end;
    Fields &m_f;
};

// Reads the credit with the general reader into the same fields; raises
// VornError when the credit's text is not JSON (then no path can read the
// list). The credit is read as the one element of a list, as deep as it
// stands in listCred: a credit nested one level short of the reader's limit
// is refused as the whole list is.
void readGeneral(QByteArrayView credit, Fields &f)
{
    QByteArray wrapped;
    wrapped.reserve(credit.size() + 2);
    wrapped.append('[').append(credit).append(']');
    const QVariantList list = base64::fromJson(wrapped, true).toList();
    if (list.size() != 1 || !values::isMap(list.first()))
        throw VornError(QStringLiteral("el crédito no es un objeto"));
    const Map row = values::toMap(list.first());
    const Map estado = row.map(QStringLiteral("arrayEstado"));
    f.clear();
    f.value[kNomRuta] = row.text(QStringLiteral("nom_ruta")).toStdString();
    f.value[kDni] = row.text(QStringLiteral("dni")).toStdString();
    f.value[kNom] = row.text(QStringLiteral("nom")).toStdString();
    f.value[kEntrega] = row.text(QStringLiteral("entrega")).toStdString();
    f.value[kSald] = row.text(QStringLiteral("sald")).toStdString();
    f.value[kColor] = estado.text(QStringLiteral("color")).toStdString();
    f.value[kColor2] = estado.text(QStringLiteral("color2")).toStdString();
}

// ------------------------------------------------------------ writing

class Writer
{
public:
    explicit Writer(qsizetype reserve) : m_out(std::make_shared<BigBuffer>(size_t(reserve))) {}

    void raw(std::string_view s) { m_out->append(s); }
    void bytes(const QByteArray &s) { m_out->append(s.constData(), size_t(s.size())); }

    // The text escaped for HTML (&, <, >, " and ' as character references).
    void escaped(std::string_view s)
    {
        size_t from = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char *ref = nullptr;
            switch (s[i]) {
            case '&': ref = "&amp;"; break;
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            case '"': ref = "&quot;"; break;
            case '\'': ref = "&#39;"; break;
            default: continue;
            }
            m_out->append(s.data() + from, i - from);
            m_out->append(std::string_view(ref));
            from = i + 1;
        }
        m_out->append(s.data() + from, s.size() - from);
    }

    // The text cut to n characters, "..." after a text that was longer.
    void cutEscaped(std::string_view s, int n)
    {
        int chars = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                continue;
            if (chars == n) {
                escaped(s.substr(0, i));
                m_out->append(std::string_view("..."));
                return;
            }
            ++chars;
        }
        escaped(s);
    }

    std::shared_ptr<BigBuffer> take() { return std::move(m_out); }

private:
    std::shared_ptr<BigBuffer> m_out;
};

// The opening tag of the amount cells for a state's colours (their class),
// remembered for the last pair (the few states of a list repeat).
class CellOpen
{
public:
    explicit CellOpen(const StateClasses &classes) : m_classes(classes) {}
    const std::string &get(const std::string &color, const std::string &color2)
    {
        if (!m_valid || color != m_color || color2 != m_color2) {
            m_open = StateClasses::cellOpen(m_classes.find(color, color2));
            m_color = color;
            m_color2 = color2;
            m_valid = true;
        }
        return m_open;
    }

private:
    const StateClasses &m_classes;
    bool m_valid = false;
    std::string m_color, m_color2, m_open;
};

// One row in the grid page's compact form (no blanks between row and cell
// tags).
void writeRow(Writer &w, const Fields &f, CellOpen &cells)
{
    const std::string &open = cells.get(f.value[kColor], f.value[kColor2]);
    w.raw("<tr class=\"GridViewScrollItem\"><td>");
    w.cutEscaped(f.value[kNomRuta], 10);
    w.raw("</td><td>");
    w.cutEscaped(f.value[kDni], 10);
    w.raw("</td><td><button class=\"btnNom\">");
    w.cutEscaped(f.value[kNom], 20);
    w.raw("</button></td>");
    w.raw(open);
    w.escaped(f.value[kEntrega]);
    w.raw("</td>");
    w.raw(open);
    w.escaped(f.value[kSald]);
    w.raw("</td></tr>");
}

// Where each element of a JSON array text stands (start, end), blanks
// around it left out; false when the text is not an array of elements
// separated by single commas with nothing but blanks after it.
bool elementSpans(std::string_view text, std::vector<std::pair<qsizetype, qsizetype>> *spans)
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *p = begin;
    while (p != end && isBlank(*p))
        ++p;
    if (p == end || *p != '[')
        return false;
    ++p;
    while (p != end && isBlank(*p))
        ++p;
    if (p != end && *p == ']') {
        ++p;
    } else {
        while (true) {
            const char *start = p;
            int depth = 0;
            for (; p != end; ++p) {
                const char c = *p;
                if (c == '"') {
                    // To the closing quote, over escaped characters.
                    for (++p; p != end && *p != '"'; ++p) {
                        if (*p == '\\' && ++p == end)
                            return false;
                    }
                    if (p == end)
                        return false;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0)
                        break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
            if (p == end)
                return false;
            const char *last = p;
            while (last > start && isBlank(last[-1]))
                --last;
            if (last == start)
                return false;
            spans->emplace_back(start - begin, last - begin);
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p != ',')
                return false;
            ++p;
            while (p != end && isBlank(*p))
                ++p;
        }
    }
    while (p != end && isBlank(*p))
        ++p;
    return p == end;
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The rows of elements [from, to) with the group breaks before them, or
// false when a credit cannot be read by any reader.
struct Slice {
    qsizetype from = 0, to = 0;
    std::shared_ptr<BigBuffer> text;
    int generalRows = 0;
    bool failed = false;
};

struct Breaks {
    const StateClasses *classes = nullptr; // of the list's state colours
    qsizetype perGroup = 0;
    qsizetype groups = 0;
    QByteArray afterFirst; // after the first group, the second's opening
    QByteArray between;    // between later groups
    QByteArray beforeLast; // before the last group (of more than two)
};

void buildSlice(std::string_view list, const std::vector<std::pair<qsizetype, qsizetype>> &spans,
                const Breaks &breaks, const std::atomic<bool> &stop, Slice &slice)
{
    Writer w((slice.to - slice.from) * 280 + 4096);
    Fields fields;
    CellOpen cells(*breaks.classes);
    for (qsizetype i = slice.from; i < slice.to; ++i) {
        if ((i & 255) == 0 && stop.load(std::memory_order_relaxed)) {
            slice.failed = true;
            return;
        }
        if (i > 0 && i % breaks.perGroup == 0) {
            const qsizetype g = i / breaks.perGroup;
            if (g == 1)
                w.bytes(breaks.afterFirst);
            else if (g == breaks.groups - 1)
                w.bytes(breaks.beforeLast);
            else
                w.bytes(breaks.between);
        }
        const auto &span = spans[size_t(i)];
        const std::string_view credit = list.substr(size_t(span.first), size_t(span.second - span.first));
        if (credit.front() != '{') {
            slice.failed = true;
            return;
        }
        fields.clear();
        if (!CreditReader(credit.data(), credit.data() + credit.size(), fields).read()) {
            try {
                readGeneral(QByteArrayView(credit.data(), qsizetype(credit.size())), fields);
            } catch (const VornError &) {
                slice.failed = true;
                return;
            }
            ++slice.generalRows;
        }
        writeRow(w, fields, cells);
    }
    slice.text = w.take();
}


// ------------------------------------------------------------ the answer

// The value of each character of the standard Base64 alphabet, -1 for
// any other.
const std::array<signed char, 128> &base64Values()
{
    static const auto table = [] {
        std::array<signed char, 128> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t['A' + i] = static_cast<signed char>(i);
            t['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            t['0' + i] = static_cast<signed char>(52 + i);
        t['+'] = 62;
        t['/'] = 63;
        return t;
    }();
    return table;
}

// Groups [from, to) of four characters into three bytes each at dst (the
// bytes of group g at dst + 3 g); the last of groups may hold pads '='.
// False on any character outside the alphabet.
bool decodeGroups(const char16_t *src, qsizetype from, qsizetype to, qsizetype groups, qsizetype pads, char *dst)
{
    const std::array<signed char, 128> &table = base64Values();
    for (qsizetype g = from; g < to; ++g) {
        const char16_t *c = src + g * 4;
        const int keep = g == groups - 1 ? 4 - int(pads) : 4;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) {
            quint32 d = 0;
            if (i < keep) {
                if (c[i] >= 128 || table[c[i]] < 0)
                    return false;
                d = quint32(table[c[i]]);
            }
            v = (v << 6) | d;
        }
        char *o = dst + g * 3;
        o[0] = char(v >> 16);
        o[1] = char(v >> 8);
        o[2] = char(v);
    }
    return true;
}

// The Base64 text decoded when it is plain: only the standard alphabet, a
// length that is a multiple of four, one or two '=' only at the very end.
// False for anything else (base64::tomap then reads it as it reads any
// text). Long texts are decoded in slices on several threads.
bool strictBase64(const QString &text, int threads, BigBuffer *out)
{
    const qsizetype n = text.size();
    if (n == 0 || n % 4 != 0)
        return false;
    const char16_t *src = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype pads = 0;
    if (src[n - 1] == u'=')
        pads = src[n - 2] == u'=' ? 2 : 1;
    const qsizetype groups = n / 4;
    out->truncate(0);
    char *dst = out->extend(size_t(groups * 3));
    auto decode = [&](qsizetype from, qsizetype to) { return decodeGroups(src, from, to, groups, pads, dst); };
    if (threads <= 0)
        threads = defaultBuildThreads();
    const qsizetype parts = std::clamp<qsizetype>(groups / 200000, 1, threads);
    std::vector<char> ok(size_t(parts), 0);
    runParts(parts, [&](qsizetype p) { ok[size_t(p)] = decode(groups * p / parts, groups * (p + 1) / parts); });
    for (const char k : ok)
        if (!k)
            return false;
    out->truncate(size_t(groups * 3 - pads));
    return true;
}

// The end of a JSON value that starts at p (strings skipped whole), or
// nullptr; only the bounds are found here, not whether it is valid.
const char *valueEnd(const char *p, const char *end)
{
    int depth = 0;
    for (; p != end; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p; p != end && *p != '"'; ++p) {
                if (*p == '\\' && ++p == end)
                    return nullptr;
            }
            if (p == end)
                return nullptr;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return p;
            --depth;
        } else if (c == ',' && depth == 0) {
            return p;
        }
    }
    return depth == 0 ? p : nullptr;
}

// The answer's JSON object when it is plain: listCred a text (written into
// list as the UTF-8 of its text) and the other members read by the general
// reader into rest. False for anything else (not UTF-8, a byte-order mark,
// escaped or repeated keys, listCred missing or not a text, escapes the
// strict reader leaves to the general one).
// Writes the text it is given back into the memory it is read from, at or
// before the place being read: undoes escapes in place.
struct InPlaceSink {
    char *w;
    void append(const char *s, size_t n)
    {
        if (s != w)
            std::memmove(w, s, n);
        w += n;
    }
    void push_back(char c) { *w++ = c; }
};

bool readOuter(BigBuffer *buffer, std::string_view *list, Map *rest)
{
    const std::string_view json = buffer->view();
    if (json.substr(0, 3) == "\xEF\xBB\xBF" || !QByteArrayView(json.data(), qsizetype(json.size())).isValidUtf8())
        return false;
    const char *p = json.data();
    const char *const end = p + json.size();
    auto blanks = [&] {
        while (p != end && isBlank(*p))
            ++p;
    };
    blanks();
    if (p == end || *p != '{')
        return false;
    ++p;
    QByteArray others = "{";
    bool seenList = false;
    blanks();
    if (p != end && *p == '}')
        return false; // no listCred
    while (true) {
        blanks();
        if (p == end || *p != '"')
            return false;
        const char *keyStart = p + 1;
        if (startsWithByteOrderMark(keyStart, end))
            return false; // the general reader drops the mark: which key is it
        const char *q = keyStart;
        while (q != end && *q != '"') {
            if (*q == '\\' || static_cast<unsigned char>(*q) < 0x20)
                return false;
            ++q;
        }
        if (q == end)
            return false;
        const std::string_view key(keyStart, size_t(q - keyStart));
        p = q + 1;
        blanks();
        if (p == end || *p != ':')
            return false;
        ++p;
        blanks();
        if (key == "listCred") {
            if (seenList || p == end || *p != '"')
                return false;
            seenList = true;
            // The text's escapes undone into UTF-8.
            const char *start = p;
            const char *stop = valueEnd(p, end);
            if (!stop)
                return false;
            while (stop > start && isBlank(stop[-1]))
                --stop;
            // Undone in the answer's own buffer: the text is never longer
            // than its JSON form.
            char *const at = buffer->data() + (start - json.data());
            InPlaceSink sink{at};
            Fields unused;
            if (!CreditReader(start, stop, unused).readText(&sink))
                return false;
            *list = std::string_view(at, size_t(sink.w - at));
            p = stop;
        } else {
            const char *stop = valueEnd(p, end);
            if (!stop)
                return false;
            if (others.size() > 1)
                others += ',';
            others.append(keyStart - 1, qsizetype(stop - (keyStart - 1)));
            p = stop;
        }
        blanks();
        if (p == end)
            return false;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '}')
            return false;
        ++p;
        break;
    }
    blanks();
    if (p != end || !seenList)
        return false;
    others += '}';
    try {
        *rest = values::toMap(base64::fromJson(others, false));
    } catch (const VornError &) {
        return false;
    }
    return true;
}
} // namespace

QByteArray GridPage::html() const
{
    QByteArray out;
    out.reserve(size());
    for (const QByteArray &part : parts)
        out.append(part);
    return out;
}

qsizetype GridPage::size() const
{
    qsizetype n = 0;
    for (const QByteArray &part : parts)
        n += part.size();
    return n;
}

GridPage buildGridPageGeneral(const Map &dataResult, double height, quint64 generation)
{
    QElapsedTimer clock;
    clock.start();
    GridPage out;
    Answer answer = readAnswer(dataResult);
    out.decodeMs = msSince(clock);
    clock.restart();
    RowsBuilder rows(answer);
    while (!rows.step(1000)) {
    }
    out.credits = GridCredits::fromAnswer(answer, generation);
    out.rowsMs = msSince(clock);
    clock.restart();
    out.rows = answer.credits.size();
    out.cant = answer.cant;
    out.sumaSald = answer.sumaSald;
    out.general = true;
    out.generalRows = int(out.rows);
    answer = Answer();
    out.parts = {pageHtml(rows.take(), height, generation, rows.classes()).toUtf8()};
    out.pageMs = msSince(clock);
    return out;
}

namespace {

// The rows of the first count credits of spans (the breaks of a page of
// count rows) in slices on up to threads threads; false when a credit
// cannot be read by any reader.
bool writeRows(std::string_view list, const std::vector<std::pair<qsizetype, qsizetype>> &spans, qsizetype count,
               int threads, quint64 generation, const StateClasses &classes, std::vector<Slice> *slices,
               int *generalRows)
{
    const int perGroup = clstablarepor::grouprows(5);
    Breaks breaks;
    breaks.classes = &classes;
    breaks.perGroup = perGroup;
    breaks.groups = (count + perGroup - 1) / perGroup;
    const qsizetype lastRows = count - (breaks.groups - 1) * perGroup;
    breaks.afterFirst = (clstablarepor::firstgroupend(perGroup, lastRows) +
                         clstablarepor::rowreferencescript(generation) + clstablarepor::groupopen(breaks.groups == 2))
                            .toUtf8();
    breaks.between = (clstablarepor::groupclose() + clstablarepor::groupopen(false)).toUtf8();
    breaks.beforeLast = (clstablarepor::groupclose() + clstablarepor::groupopen(true)).toUtf8();

    if (threads <= 0)
        threads = defaultBuildThreads();
    // Slices of at least some hundreds of rows: a thread costs more than a
    // few rows.
    const qsizetype sliceCount = std::clamp<qsizetype>(count / 500, 1, threads);
    slices->assign(static_cast<size_t>(sliceCount), Slice());
    for (qsizetype s = 0; s < sliceCount; ++s) {
        (*slices)[size_t(s)].from = count * s / sliceCount;
        (*slices)[size_t(s)].to = count * (s + 1) / sliceCount;
    }
    std::atomic<bool> stop{false};
    // A slice that cannot go on (a credit no reader reads, or no memory
    // left) stops the others.
    runParts(sliceCount, [&](qsizetype s) {
        Slice &slice = (*slices)[size_t(s)];
        try {
            buildSlice(list, spans, breaks, stop, slice);
        } catch (...) {
            slice.failed = true;
            stop.store(true);
            throw;
        }
        if (slice.failed)
            stop.store(true);
    });
    for (const Slice &s : *slices) {
        if (s.failed)
            return false;
        *generalRows += s.generalRows;
    }
    return true;
}

// The page's parts: its head, the slices' rows and its end.
void assemble(const QByteArray &pageHead, std::vector<Slice> &slices, QList<QByteArray> *parts,
              std::vector<std::shared_ptr<BigBuffer>> *keep)
{
    parts->reserve(qsizetype(slices.size()) + 2);
    parts->append(pageHead);
    for (Slice &s : slices) {
        parts->append(QByteArray::fromRawData(s.text->data(), qsizetype(s.text->size())));
        keep->push_back(std::move(s.text));
    }
    parts->append((clstablarepor::groupclose() + clstablarepor::groupedend() + clstablarepor::pagetail()).toUtf8());
}

// Whether every credit of spans reads, by the strict reader or else by the
// general one, in slices on up to threads threads. Once it is so, writing
// the rows of any of them can no longer fail on the answer (the same
// readers read the same texts), and the answer is known good. The credits'
// state colours go into classes, in the order of the list.
bool creditsRead(std::string_view list, const std::vector<std::pair<qsizetype, qsizetype>> &spans, int threads,
                 StateClasses *classes)
{
    const qsizetype count = qsizetype(spans.size());
    if (threads <= 0)
        threads = defaultBuildThreads();
    const qsizetype parts = std::clamp<qsizetype>(count / 500, 1, threads);
    std::vector<char> ok(static_cast<size_t>(parts), 1);
    // Each part's colour pairs in the order they first come in it.
    std::vector<std::vector<std::pair<std::string, std::string>>> pairs(static_cast<size_t>(parts));
    std::atomic<bool> stop{false};
    runParts(parts, [&](qsizetype part) {
        std::unordered_set<std::string> seen;
        Fields fields;
        for (qsizetype i = count * part / parts; i < count * (part + 1) / parts; ++i) {
            if ((i & 255) == 0 && stop.load(std::memory_order_relaxed))
                return;
            const auto &span = spans[size_t(i)];
            const std::string_view credit = list.substr(size_t(span.first), size_t(span.second - span.first));
            bool read = credit.front() == '{';
            if (read) {
                fields.clear();
                if (!CreditReader(credit.data(), credit.data() + credit.size(), fields).read()) {
                    try {
                        readGeneral(QByteArrayView(credit.data(), qsizetype(credit.size())), fields);
                    } catch (const VornError &) {
                        read = false;
                    }
                }
            }
            if (!read) {
                ok[size_t(part)] = 0;
                stop.store(true);
                return;
            }
            if (seen.insert(StateClasses::pairKey(fields.value[kColor], fields.value[kColor2])).second)
                pairs[size_t(part)].emplace_back(fields.value[kColor], fields.value[kColor2]);
        }
    });
    if (!std::all_of(ok.begin(), ok.end(), [](char k) { return k != 0; }))
        return false;
    for (const auto &partPairs : pairs) {
        for (const auto &pair : partPairs)
            classes->add(pair.first, pair.second);
    }
    return true;
}

// The page's head for the grid's height and the state classes of its rows.
QByteArray gridPageHead(double height, const StateClasses &classes)
{
    return gridTable(height, classes).pagehead().toUtf8();
}

// The first rows' page: the first count credits of spans (each known to
// read) after the page's head, as a table of one group with its tap
// script; the parts into parts, the rows' text into keep. The length of
// the rows in bytes, or -1 when a credit does not read after all.
qsizetype writeFirstRowsPage(std::string_view list, const std::vector<std::pair<qsizetype, qsizetype>> &spans,
                             qsizetype count, const QByteArray &pageHead, quint64 generation,
                             const StateClasses &classes, QList<QByteArray> *parts,
                             std::vector<std::shared_ptr<BigBuffer>> *keep)
{
    Breaks breaks;
    breaks.classes = &classes;
    breaks.perGroup = count + 1; // one group: no breaks
    Slice slice;
    slice.to = count;
    const std::atomic<bool> stop{false};
    buildSlice(list, spans, breaks, stop, slice);
    if (slice.failed)
        return -1;
    const qsizetype rowBytes = qsizetype(slice.text->size());
    parts->append(pageHead);
    parts->append(QByteArray::fromRawData(slice.text->data(), rowBytes));
    parts->append((clstablarepor::plainend() + clstablarepor::rowreferencescript(generation) +
                   clstablarepor::pagetail())
                      .toUtf8());
    keep->push_back(std::move(slice.text));
    return rowBytes;
}

// ------------------------------------------------------------ the start of the answer

// Where the characters of a JSON text that starts at p (after its opening
// quote) can be cut without cutting an escape: at its closing quote when
// that comes before end (*closed then), else at the start of the escape
// that end cuts, or at end.
const char *textCut(const char *p, const char *end, bool *closed)
{
    *closed = false;
    while (p != end) {
        if (*p == '"') {
            *closed = true;
            return p;
        }
        if (*p != '\\') {
            ++p;
            continue;
        }
        qsizetype need = 2;
        if (end - p >= 2 && p[1] == 'u') {
            need = 6;
            // A high surrogate comes with the low one after it.
            if (end - p >= 4 && (p[2] == 'd' || p[2] == 'D') && hexValue(p[3]) >= 8 && hexValue(p[3]) <= 11)
                need = 12;
        }
        if (end - p < need)
            return p;
        p += need;
    }
    return end;
}

enum class StartRead { Done, More, No };

// The first count credits of listCred from the start of the answer's JSON
// (bytes [begin, end), end cutting the answer anywhere): listCred's text
// up to the end of those credits into list (escapes undone, as readOuter
// undoes them), their places in it into spans, and the bytes of the
// answer they take into *taken. More when the start is too short for
// them; No when the answer is not of the plain form readOuter reads, when
// listCred does not come before the end or holds no more than count
// credits. *before: the bytes of the answer before listCred's text.
StartRead readListStart(const char *begin, const char *end, qsizetype count, std::string *list,
                        std::vector<std::pair<qsizetype, qsizetype>> *spans, qsizetype *taken, qsizetype *before)
{
    const char *p = begin;
    // Past blanks and the character c: More at the end, No at another one.
    auto next = [&](char c) {
        while (p != end && isBlank(*p))
            ++p;
        if (p == end)
            return StartRead::More;
        if (*p != c)
            return StartRead::No;
        ++p;
        return StartRead::Done;
    };
    if (startsWithByteOrderMark(p, end))
        return StartRead::No;
    if (const StartRead r = next('{'); r != StartRead::Done)
        return r;
    const char *textStart = nullptr;
    while (!textStart) {
        if (const StartRead r = next('"'); r != StartRead::Done)
            return r;
        const char *keyStart = p;
        if (startsWithByteOrderMark(keyStart, end))
            return StartRead::No;
        const char *q = keyStart;
        while (q != end && *q != '"') {
            if (*q == '\\' || static_cast<unsigned char>(*q) < 0x20)
                return StartRead::No;
            ++q;
        }
        if (q == end)
            return StartRead::More;
        const std::string_view key(keyStart, size_t(q - keyStart));
        p = q + 1;
        if (const StartRead r = next(':'); r != StartRead::Done)
            return r;
        if (key == "listCred") {
            if (const StartRead r = next('"'); r != StartRead::Done)
                return r;
            textStart = p;
            break;
        }
        while (p != end && isBlank(*p))
            ++p;
        const char *stop = valueEnd(p, end);
        if (!stop || stop == end)
            return StartRead::More;
        if (*stop != ',')
            return StartRead::No; // no listCred before the object ends
        p = stop + 1;
    }
    if (!QByteArrayView(begin, textStart - begin).isValidUtf8())
        return StartRead::No;
    bool closed = false;
    const char *cut = textCut(textStart, end, &closed);
    // The text read as readOuter reads it, closed by a quote of its own.
    std::string quoted;
    quoted.reserve(size_t(cut - textStart) + 2);
    quoted.push_back('"');
    quoted.append(textStart, size_t(cut - textStart));
    quoted.push_back('"');
    list->clear();
    Fields unused;
    if (!CreditReader(quoted.data(), quoted.data() + quoted.size(), unused).readText(list))
        return StartRead::No;
    const char *const b = list->data();
    const char *const e = b + list->size();
    const char *q = b;
    auto listBlanks = [&] {
        while (q != e && isBlank(*q))
            ++q;
    };
    listBlanks();
    if (q == e)
        return closed ? StartRead::No : StartRead::More;
    if (*q != '[')
        return StartRead::No;
    ++q;
    spans->clear();
    while (qsizetype(spans->size()) < count) {
        listBlanks();
        const char *start = q;
        const char *stop = start == e ? nullptr : valueEnd(start, e);
        if (!stop || stop == e)
            return closed ? StartRead::No : StartRead::More;
        if (*stop != ',')
            return StartRead::No; // the list ends here: a short one
        const char *last = stop;
        while (last > start && isBlank(last[-1]))
            --last;
        if (last == start)
            return StartRead::No;
        spans->emplace_back(start - b, last - b);
        q = stop + 1;
    }
    if (!QByteArrayView(b, spans->back().second).isValidUtf8())
        return StartRead::No;
    // The bytes of the answer the credits take, in the proportion of the
    // text read to the escaped text it came from.
    const double escapedPerByte = list->empty() ? 1.0 : double(cut - textStart) / double(list->size());
    *taken = qsizetype(double(spans->back().second) * escapedPerByte);
    *before = textStart - begin;
    return StartRead::Done;
}

// The first rows' page of a long answer from the start of its Base64 text
// alone: the first count credits of listCred decoded and read, the page of
// their rows written (GridPage::previewParts, with their credits). False
// when the start is not of the plain form the fast path reads, when a
// credit of it does not read, or when the answer does not look long enough
// for a page of its own for the first rows (more than twice as many
// credits, a page too long to show inline).
bool firstRowsFromStart(const QString &dataResult, double height, qsizetype count, quint64 generation,
                        GridPage *out)
{
    QElapsedTimer clock;
    clock.start();
    const qsizetype n = dataResult.size();
    const char16_t *src = reinterpret_cast<const char16_t *>(dataResult.constData());
    auto list = std::make_shared<std::string>();
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    qsizetype taken = 0, before = 0;
    // Enough for a few hundred credits; more is read only for long ones.
    constexpr qsizetype kFirstChars = 64 * 1024;
    constexpr qsizetype kMostChars = 4 * 1024 * 1024;
    std::string bytes;
    for (qsizetype chars = kFirstChars;; chars *= 2) {
        // The last group, which may hold the padding, is never read here.
        if (chars >= n || chars > kMostChars)
            return false;
        const qsizetype groups = chars / 4;
        bytes.resize(size_t(groups * 3));
        if (!decodeGroups(src, 0, groups, groups, 0, bytes.data()))
            return false;
        const StartRead read = readListStart(bytes.data(), bytes.data() + bytes.size(), count, list.get(), &spans,
                                             &taken, &before);
        if (read == StartRead::No)
            return false;
        if (read == StartRead::Done)
            break;
    }
    bytes = std::string();
    const std::string_view text(*list);
    const qsizetype answerBytes = n / 4 * 3;
    // The credits the answer looks to hold, from the bytes the first ones
    // take.
    const double looksLike = double(count) * double(answerBytes - before) / double(std::max<qsizetype>(taken, 1));
    if (looksLike <= 2.0 * double(count))
        return false;
    StateClasses classes;
    if (!creditsRead(text, spans, 1, &classes))
        return false;
    GridPage page;
    const QByteArray pageHead = gridPageHead(height, classes);
    const qsizetype rowBytes =
        writeFirstRowsPage(text, spans, count, pageHead, generation, classes, &page.previewParts, &page.keep);
    if (rowBytes < 0 || double(pageHead.size()) + double(rowBytes) * looksLike / double(count) < WebView::kInlineLimit)
        return false;
    page.rows = count;
    page.credits = GridCredits::fromUtf8(list, text, std::move(spans), generation);
    page.decodeMs = msSince(clock);
    *out = std::move(page);
    return true;
}

// How a page is built: threads, the first rows' page, the rows'
// generation, what is told the first rows' page as soon as it is ready
// (for a page that looks too long to show inline), and what is told once
// the answer is known good (its text is no longer needed then).
struct BuildOptions {
    int threads = 0;
    int previewRows = 0;
    quint64 generation = 0;
    std::function<void(const GridPage &)> firstRows;
    std::function<void()> answerRead;
};

// The page from listCred's UTF-8 text (kept alive by owner) and the
// answer's other members. Every credit is read first (an answer with one
// the general path refuses goes to it whole and shows nothing); then the
// first rows are written and told, and the rest are written after them.
GridPage buildFromList(std::string_view list, std::shared_ptr<const void> owner, const Map &rest, double height,
                       const BuildOptions &options, const std::function<GridPage()> &general)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    const int perGroup = clstablarepor::grouprows(5);
    // A list of one group is a small page: the general path makes it.
    if (!elementSpans(list, &spans) || qsizetype(spans.size()) <= perGroup)
        return general();
    StateClasses classes;
    if (!creditsRead(list, spans, options.threads, &classes))
        return general(); // the general path decides (and names the fault)
    // The general path reads the list before sumaSald: with the list good,
    // its fault is the one it would name.
    Answer head;
    readAnswerTail(rest, head);
    if (options.answerRead)
        options.answerRead();
    GridPage out;
    out.decodeMs = msSince(clock);
    clock.restart();
    const qsizetype count = qsizetype(spans.size());
    out.cant = head.cant;
    out.sumaSald = head.sumaSald;
    out.rows = count;
    out.credits = GridCredits::fromUtf8(std::move(owner), list, spans, options.generation);

    const QByteArray pageHead = gridPageHead(height, classes);
    // The first rows alone, as a page of their own; told at once when the
    // whole page, as long as its first rows make it look, will not show
    // inline.
    bool told = false;
    if (options.previewRows > 0 && count > 2 * qsizetype(options.previewRows)) {
        const qsizetype rowBytes = writeFirstRowsPage(list, spans, options.previewRows, pageHead, options.generation,
                                                      classes, &out.previewParts, &out.keep);
        if (rowBytes >= 0) {
            const qsizetype estimate = pageHead.size() + rowBytes * count / options.previewRows;
            if (options.firstRows && estimate >= WebView::kInlineLimit) {
                options.firstRows(out);
                told = true;
            }
        }
    }

    std::vector<Slice> slices;
    // Every credit was read above: only memory can fail here.
    if (!writeRows(list, spans, count, options.threads, options.generation, classes, &slices, &out.generalRows))
        throw std::bad_alloc();
    out.rowsMs = msSince(clock);
    clock.restart();
    assemble(pageHead, slices, &out.parts, &out.keep);
    out.pageMs = msSince(clock);
    if (options.firstRows && !told && !out.previewParts.isEmpty() && out.size() >= WebView::kInlineLimit)
        options.firstRows(out);
    return out;
}

GridPage buildFromMap(const Map &dataResult, double height, const BuildOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    const Answer head = readAnswerHead(dataResult);
    auto listUtf8 = std::make_shared<const QByteArray>(head.listText.toUtf8());
    const double decodeMs = msSince(clock);
    const std::string_view list(listUtf8->constData(), size_t(listUtf8->size()));
    GridPage out = buildFromList(list, std::move(listUtf8), dataResult, height, options,
                                 [&] { return buildGridPageGeneral(dataResult, height, options.generation); });
    out.decodeMs += decodeMs;
    return out;
}

// With options.answerRead, the caller lets go of dataResult when told.
GridPage buildFromText(const QString &dataResult, double height, const BuildOptions &given)
{
    BuildOptions options = given;
    if (options.firstRows && options.previewRows > 0) {
        // A long answer's first rows are told from its start, before the
        // rest of it is read.
        GridPage first;
        if (firstRowsFromStart(dataResult, height, options.previewRows, options.generation, &first)) {
            options.firstRows(first);
            options.firstRows = {};
            options.previewRows = 0;
        }
    }
    QElapsedTimer clock;
    clock.start();
    auto general = [&] {
        QElapsedTimer generalClock;
        generalClock.start();
        const Map data = base64::answermap(dataResult);
        const double decodeMs = msSince(generalClock);
        GridPage page = buildGridPageGeneral(data, height, options.generation);
        page.decodeMs += decodeMs;
        return page;
    };
    // The decoded answer stays as long as its credits are kept.
    auto json = std::make_shared<BigBuffer>();
    std::string_view list;
    Map rest;
    if (!strictBase64(dataResult, options.threads, json.get()) || !readOuter(json.get(), &list, &rest)) {
        json.reset();
        // Not plain: read as tomap reads it.
        const Map data = base64::answermap(dataResult);
        const double decodeMs = msSince(clock);
        GridPage out = buildFromMap(data, height, options);
        out.decodeMs += decodeMs;
        return out;
    }
    const double decodeMs = msSince(clock);
    GridPage out = buildFromList(list, std::move(json), rest, height, options, general);
    out.decodeMs += decodeMs;
    return out;
}

} // namespace

GridPage buildGridPage(const Map &dataResult, double height, int threads, int previewRows, quint64 generation)
{
    return buildFromMap(dataResult, height, BuildOptions{threads, previewRows, generation, {}, {}});
}

GridPage buildGridPage(const QString &dataResult, double height, int threads, int previewRows, quint64 generation,
                       const std::function<void(const GridPage &)> &firstRows)
{
    return buildFromText(dataResult, height, BuildOptions{threads, previewRows, generation, firstRows, {}});
}

namespace {

// A page too long to show inline goes to an owner-only file of a private
// folder among the run's working files; nothing is written for a short page, or when the file cannot be
// (the view then writes the page itself).
void writePageFile(GridPage &page)
{
    const qsizetype size = page.size();
    if (size < WebView::kInlineLimit && WebView::fitsInline(page.html()))
        return;
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<QTemporaryDir> dir = workfolder::makeTemporaryDir(QStringLiteral("grid"));
    if (!dir)
        return;
    const QString path = dir->filePath(QStringLiteral("clientes.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    bool ok = true;
    for (const QByteArray &part : page.parts)
        ok = ok && file.write(part) == part.size();
    ok = ok && file.flush();
    file.close();
    if (!ok) {
        QFile::remove(path);
        return;
    }
    page.file = path;
    page.fileDir = std::move(dir);
    page.fileMs = msSince(clock);
}

} // namespace

namespace {

const QString &noMemoryText()
{
    static const QString text = QStringLiteral("no hay memoria suficiente para la lista de clientes");
    return text;
}

} // namespace

namespace {

// Hands the result on; when even that finds no memory, a failure instead.
// The promise is finished in any case.
void deliver(QPromise<GridPageResult> &promise, GridPageResult &&result, const QString &noMemory)
{
    try {
        promise.addResult(std::move(result));
    } catch (...) {
        GridPageResult failed;
        failed.failure = noMemory;
        try {
            promise.addResult(std::move(failed));
        } catch (...) {
        }
    }
    promise.finish();
}

} // namespace

GridBuild buildGridPageInBackground(const QString &dataResult, double height, quint64 generation)
{
    // Made here, where memory is not yet short.
    const QString noMemory = noMemoryText();
    // A screen of rows and a half (a name button is 28 pixels high), at
    // least 40, at most a group: every row more costs the engine time before
    // the first ones show.
    const int perGroup = clstablarepor::grouprows(5);
    const int previewRows = std::clamp(int(std::ceil(height * 1.5 / 28.0)), std::min(40, perGroup), perGroup);
    auto first = std::make_shared<QPromise<GridPageResult>>();
    auto whole = std::make_shared<QPromise<GridPageResult>>();
    GridBuild build{first->future(), whole->future()};
    first->start();
    whole->start();
    // Every failure, out of memory and out of threads too, ends in the
    // result's failure: nothing escapes the pool's thread.
    QThreadPool::globalInstance()->start([first, whole, text = dataResult, height, generation, previewRows,
                                          noMemory]() mutable {
        GridPageResult result;
        bool firstTold = false;
        try {
            BuildOptions options;
            options.previewRows = previewRows;
            // Two cores are left to the engine, which shows the first rows
            // meanwhile.
            options.threads = std::max(1, defaultBuildThreads() - 2);
            options.generation = generation;
            options.firstRows = [&](const GridPage &page) {
                GridPageResult rows;
                rows.page.previewParts = page.previewParts;
                rows.page.keep = page.keep;
                rows.page.credits = page.credits;
                rows.page.rows = page.rows;
                rows.page.cant = page.cant;
                rows.page.sumaSald = page.sumaSald;
                firstTold = true;
                deliver(*first, std::move(rows), noMemory);
            };
            // The answer's text is let go as soon as it is known good (the
            // caller holds no copy of it).
            options.answerRead = [&text] { text = QString(); };
            result.page = buildFromText(text, height, options);
            try {
                writePageFile(result.page);
            } catch (...) {
                // The view writes the page itself.
                result.page.file.clear();
                result.page.fileDir.reset();
            }
            if (result.page.file.isEmpty())
                result.page.previewParts.clear();
        } catch (const VornError &e) {
            result = GridPageResult();
            result.failure = e.message();
        } catch (const std::bad_alloc &) {
            result = GridPageResult();
            result.failure = noMemory;
        } catch (const std::exception &e) {
            result = GridPageResult();
            try {
                result.failure = QString::fromUtf8(e.what());
            } catch (...) {
                result.failure = noMemory;
            }
        } catch (...) {
            result = GridPageResult();
            result.failure = noMemory;
        }
        if (!firstTold)
            deliver(*first, GridPageResult(), noMemory);
        const std::shared_ptr<GridCredits> credits = result.page.credits;
        deliver(*whole, std::move(result), noMemory);
        // Packed once the page is handed on, out of the way of the first
        // rows and of the whole page: the answer's text goes then.
        if (credits)
            credits->compact();
    });
    return build;
}

} // namespace vorn::clientsgrid
