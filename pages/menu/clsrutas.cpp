/*
 * Keeps each user's routes in a local SQLite table and fills it from the server's "rutas" calls. A
 * download runs fetchRutas (request, decoding, per-element check into rows) and then storeRutas,
 * which waits for any earlier store, writes delete-then-insert through the asynchronous store and
 * primes the ordered list cache. routeRows serves the list and its name search from that cache,
 * and rereads the table only when the user, the ordering criterion or the table's change marks
 * differ. Stores share m_storing, the storeEnded signal and a cancel flag that replaceRows, clear
 * and Close raise. The other server calls build their request the same way and turn every failure
 * into an error map.
 */
#include "pages/menu/clsrutas.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vorn {

namespace {

// The criterion under which routes are ordered by name instead of by their batalla value, in both
// routeOrder and inRouteOrder.
const QString kNoBatallar = QStringLiteral("NO BATALLAR");
const QString kSessionChanged =
    QStringLiteral("La sesión cambió mientras se descargaban las rutas; la lista no se guardó.");
// The columns userRows returns, rowid included.
const QString kColumns = QStringLiteral("info, nom, cod_ruta, cod_user, batalla, rowid");

// The lead, a blank line, then the detail, e.g. "La descarga de getRutas fallo:\n\nservicio
// cerrado".
QString failureText(const QString &lead, const QString &detail)
{
    return lead + QStringLiteral("\n\n") + detail;
}

// Whether the text is a JSON object in the plainest form: standard JSON with
// no \u escapes, no surrogates, no control characters, no exponents, no long
// numbers and little nesting. Every such text is one Qt's reader takes; false
// only means "not sure" (the reader itself then decides).
class PlainJson
{
public:
    // Walks the UTF-16 code units in place; the text must stay alive while object() runs.
    explicit PlainJson(QStringView text) : m_p(text.utf16()), m_end(text.utf16() + text.size()) {}

    // The whole text, blanks aside, must be one object: "{}" passes, while "{} x" fails because
    // the walk stops before the end.
    bool object()
    {
        skipBlanks();
        if (m_p == m_end || *m_p != u'{' || !value(0))
            return false;
        skipBlanks();
        return m_p == m_end;
    }

private:
    const char16_t *m_p;
    const char16_t *m_end;

    // Only the four JSON whitespace characters count as blanks.
    void skipBlanks()
    {
        while (m_p != m_end && (*m_p == u' ' || *m_p == u'\t' || *m_p == u'\n' || *m_p == u'\r'))
            ++m_p;
    }
    // Advances over the word one unit at a time; "trux" fails at the x, and the end of the text
    // fails too.
    bool literal(const char16_t *word)
    {
        for (; *word; ++word, ++m_p)
            if (m_p == m_end || *m_p != *word)
                return false;
        return true;
    }
    // Expects m_p on the opening quote and leaves it past the closing one. Any surrogate unit
    // makes it false, so text outside the basic plane always goes to Qt's reader.
    bool string()
    {
        ++m_p; // the opening quote
        while (m_p != m_end) {
            const char16_t c = *m_p++;
            if (c == u'"')
                return true;
            if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF))
                return false;
            if (c == u'\\') {
                if (m_p == m_end)
                    return false;
                const char16_t e = *m_p++;
                if (e != u'"' && e != u'\\' && e != u'/' && e != u'b' && e != u'f' && e != u'n' && e != u'r' &&
                    e != u't')
                    return false;
            }
        }
        return false;
    }
    // The JSON number grammar without exponents: an optional minus, a single 0 or digits, then an
    // optional fraction with at least one digit. Called only with m_p before the end.
    bool number()
    {
        const char16_t *start = m_p;
        if (*m_p == u'-')
            ++m_p;
        if (m_p == m_end || *m_p < u'0' || *m_p > u'9')
            return false;
        // A leading 0 ends the integer part: in "01" the number is "0", and the container then
        // fails on the "1".
        if (*m_p == u'0')
            ++m_p;
        else
            while (m_p != m_end && *m_p >= u'0' && *m_p <= u'9')
                ++m_p;
        if (m_p != m_end && *m_p == u'.') {
            ++m_p;
            if (m_p == m_end || *m_p < u'0' || *m_p > u'9')
                return false;
            while (m_p != m_end && *m_p >= u'0' && *m_p <= u'9')
                ++m_p;
        }
        // At most 15 units, sign and point included: "-12.5" (5 units) passes, "1234567890123456"
        // (16) does not. A following e or E is refused rather than read.
        return m_p - start <= 15 && (m_p == m_end || (*m_p != u'e' && *m_p != u'E'));
    }
    // depth counts the containers around this value; any other first character falls to number(),
    // which refuses it unless it is a minus or a digit.
    bool value(int depth)
    {
        skipBlanks();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case u'"':
            return string();
        case u't':
            return literal(u"true");
        case u'f':
            return literal(u"false");
        case u'n':
            return literal(u"null");
        case u'{':
        case u'[': {
            // The top object is depth 0, so at most 16 levels of nested containers pass.
            if (depth >= 16)
                return false;
            const bool isObject = *m_p++ == u'{';
            const char16_t close = isObject ? u'}' : u']';
            skipBlanks();
            // An empty object or array is accepted at once.
            if (m_p != m_end && *m_p == close) {
                ++m_p;
                return true;
            }
            // Each member is a key string and a colon (objects only) followed by a value, and then
            // either the close or a comma. "[1,]" fails because the value after the comma is "]",
            // which number() refuses.
            for (;;) {
                if (isObject) {
                    skipBlanks();
                    if (m_p == m_end || *m_p != u'"' || !string())
                        return false;
                    skipBlanks();
                    if (m_p == m_end || *m_p++ != u':')
                        return false;
                }
                if (!value(depth + 1))
                    return false;
                skipBlanks();
                if (m_p == m_end)
                    return false;
                const char16_t c = *m_p++;
                if (c == close)
                    return true;
                if (c != u',')
                    return false;
            }
        }
        default:
            return number();
        }
    }
};

// Largest whole number a double holds exactly.
constexpr double kMaxExact = 9007199254740992.0;

// The row a route element of the server's list becomes; raises VornError
// naming what is wrong with the element.
QVariantList rowOf(const QVariant &element, qsizetype index, const QString &codUser)
{
    // The position counts from 1 in messages: element 0 is "la ruta 1 de la respuesta".
    const QString where = QStringLiteral("la ruta %1 de la respuesta").arg(index + 1);
    if (!values::isMap(element))
        throw VornError(where + QStringLiteral(" no es un objeto"));
    const Map m = values::toMap(element);
    const QVariant info = m.get(QStringLiteral("info"));
    // Only text is taken; a number, null or object as info is refused.
    if (info.metaType().id() != QMetaType::QString)
        throw VornError(where + QStringLiteral(" no trae su registro de acceso (info)"));
    // The record must read back as a JSON object: the route's choosers, the
    // relay command and the password change parse it later. Qt's reader
    // decides what the JSON reader takes (a plain record needs no reading);
    // only a refused record goes through the JSON reader itself, for its
    // account of what is wrong.
    const QString infoText = info.toString();
    // The quick check first. Qt's reader runs only when that check is not sure, and fromJson only
    // when Qt refuses the text or does not find an object.
    if (!PlainJson(infoText).object()) {
        const QByteArray record = infoText.toUtf8();
        QJsonParseError parsed;
        const QJsonDocument doc = QJsonDocument::fromJson(record, &parsed);
        // The result is not used; this call matters only for what it raises, which leaves rowOf as
        // the element's error.
        if (parsed.error != QJsonParseError::NoError || !doc.isObject())
            base64::fromJson(record, false);
    }

    const QVariant nom = m.get(QStringLiteral("nom_ruta"));
    if (nom.metaType().id() != QMetaType::QString)
        throw VornError(where + QStringLiteral(" no trae su nombre (nom_ruta)"));

    // The code may be text or one of the four number types; any other type, or a text form that is
    // empty, is refused.
    const QVariant code = m.get(QStringLiteral("cod_ruta"));
    const int codeType = code.metaType().id();
    const bool codeIsText = codeType == QMetaType::QString;
    const bool codeIsNumber = codeType == QMetaType::Double || codeType == QMetaType::LongLong ||
                              codeType == QMetaType::Int || codeType == QMetaType::ULongLong;
    const QString codeText = values::toText(code);
    if ((!codeIsText && !codeIsNumber) || codeText.isEmpty())
        throw VornError(where + QStringLiteral(" no trae su código (cod_ruta)"));

    const QVariant batalla = m.get(QStringLiteral("batalla"));
    double value = 0;
    try {
        // A VornError from the conversion is replaced by one naming this element and field.
        value = values::toNumber(batalla);
    } catch (const VornError &) {
        throw VornError(where + QStringLiteral(" no trae un valor numérico (batalla)"));
    }
    // NaN, infinities and magnitudes above 2^53 are refused, so the whole-number conversion below
    // is exact.
    if (!std::isfinite(value) || std::fabs(value) > kMaxExact)
        throw VornError(where + QStringLiteral(" trae un valor fuera de rango (batalla)"));
    // A whole value is kept as an integer and any other value as a double: 250.0 becomes 250,
    // while 12.5 stays 12.5.
    const QVariant stored = (value == std::trunc(value)) ? QVariant(qint64(value)) : QVariant(value);

    // Same column order as the insert statements (info, nom, cod_ruta, cod_user, batalla);
    // inRouteOrder reads indexes 1, 2 and 4.
    return {infoText, nom.toString(), codeText, codUser, stored};
}

} // namespace

clsrutas::clsrutas(QObject *parent) : QObject(parent) {}

void clsrutas::initialize()
{
    accesos = shared().accesos;
    api_vorn = shared().api_vorn;
    // When the file cannot be opened the failure is only logged and no table is created; Close
    // later sees the closed database and does nothing.
    if (!db.open(files::docPath(file_rutas))) {
        log::line(QStringLiteral("clsrutas: cannot open the route table: ") + db.lastError());
        return;
    }
    // The declared rowid grows with each insert and breaks ties in the table's order, matching the
    // stable sort of inRouteOrder.
    db.exec(QStringLiteral("CREATE TABLE if not exists rutas(info TEXT ,nom TEXT, cod_ruta TEXT, cod_user TEXT, "
                           "batalla INTEGER, rowid INTEGER PRIMARY KEY AUTOINCREMENT)"));
}

QString clsrutas::currentUser() const
{
    // Empty when there is no session service, so queries then match only rows stored under an
    // empty user code.
    return accesos ? accesos->getcod_user() : QString();
}

QString clsrutas::criterion()
{
    if (RankingCriterion *c = shared().batallarutas)
        return c->getbatallapor();
    // The criterion used when no ranking service is registered.
    return QStringLiteral("ABONOS");
}

// A request of class "rutas" whose parametros start with the session's
// correo and pass.
Map clsrutas::sessionRequest(const QString &function) const
{
    // Without the session service, correo and pass are sent as empty texts.
    Map parametros;
    parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("rutas"));
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    return request;
}

// ---------------------------------------------------------------- download

QCoro::Task<Map> clsrutas::dwRutas()
{
    // Lets the coroutine see whether the object was destroyed while it waited.
    QPointer<clsrutas> self(this);
    RouteDownload download = co_await fetchRutas();
    // A fetch failure is already an error map and is returned unchanged.
    if (!download.failure.isEmpty())
        co_return download.failure;
    if (!self)
        co_return base64::mperr(failureText(QStringLiteral("La descarga de getRutas fallo:"),
                                            QStringLiteral("servicio cerrado")));
    // Copied before the download is moved into the store, so the answer still carries the decoded
    // list as its dataResult.
    const QVariantList list = download.list;
    const Map stored = co_await storeRutas(std::move(download));
    // A store failure is passed on as it is, without the list.
    if (values::toBool(stored.get(QStringLiteral("err"))))
        co_return stored;
    Map r;
    r.put(QStringLiteral("err"), 0);
    r.put(QStringLiteral("dataResult"), list);
    co_return r;
}

namespace {

const QString kDownloadLead = QStringLiteral("La descarga de getRutas fallo:");

// Fills the table rows of the download from its list, or its failure.
void checkRows(RouteDownload &d)
{
    // Every element is checked before any row is kept; the first bad one fails the whole list,
    // leaving d.rows empty and the failure naming that element.
    QList<QVariantList> rows;
    rows.reserve(d.list.size());
    try {
        for (qsizetype i = 0; i < d.list.size(); ++i)
            rows.append(rowOf(d.list.at(i), i, d.codUser));
    } catch (const VornError &e) {
        log::line(QStringLiteral("clsrutas: route list refused: ") + e.message());
        d.failure = base64::mperr(failureText(kDownloadLead, e.message()));
        return;
    }
    d.rows = std::move(rows);
}

void decodeList(RouteDownload &d, const QString &answer)
{
    try {
        // Either kind of decoding error becomes the download's failure under the same lead.
        d.list = base64::answerlist(answer);
    } catch (const VornError &e) {
        d.failure = base64::mperr(failureText(kDownloadLead, e.message()));
    } catch (const std::exception &e) {
        d.failure = base64::mperr(failureText(kDownloadLead, QString::fromUtf8(e.what())));
    }
}

} // namespace

// Applies the same decoding and checks as a download to a given answer and user code, with no
// server call and no store.
RouteDownload clsrutas::checkAnswer(const QString &codUser, const QString &answer)
{
    RouteDownload d;
    d.codUser = codUser;
    decodeList(d, answer);
    if (d.failure.isEmpty())
        checkRows(d);
    return d;
}

QCoro::Task<RouteDownload> clsrutas::fetchRutas()
{
    const QString lead = kDownloadLead;
    QPointer<clsrutas> self(this);
    RouteDownload d;
    try {
        Map request = sessionRequest(QStringLiteral("getRutas"));
        Map parametros = request.map(QStringLiteral("parametros"));
        // The user is fixed when the request is built; it is compared again once the answer
        // arrives and again before storing.
        d.codUser = currentUser();
        parametros.put(QStringLiteral("cod_user"), d.codUser);
        parametros.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
        // The optional ranking hook runs before the criterion is read, so the request carries the
        // criterion as the hook leaves it.
        if (shared().startBatallaRutas) {
            co_await shared().startBatallaRutas();
            if (!self) {
                d.failure = base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
                co_return d;
            }
        }
        parametros.put(QStringLiteral("batalla"), criterion());
        if (!api_vorn) {
            d.failure = base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
            co_return d;
        }
        const Map result = co_await api_vorn->Setup(request);
        if (!self) {
            d.failure = base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
            co_return d;
        }
        // The server's own message becomes the failure, with no lead.
        if (values::toBool(result.get(QStringLiteral("err")))) {
            d.failure = base64::mperr(result.text(QStringLiteral("msj")));
            co_return d;
        }
        const QVariant data = result.get(QStringLiteral("dataResult"));
        // A dataResult that is not text raises here, and the catch below turns it into a failure
        // with the lead.
        if (data.metaType().id() != QMetaType::QString)
            throw VornError(QStringLiteral("la respuesta no trae la lista de rutas"));
        decodeList(d, data.toString());
        if (!d.failure.isEmpty())
            co_return d;
        // A list asked for by a user who has logged out meanwhile is not
        // stored under whoever holds the session now.
        if (currentUser() != d.codUser) {
            log::line(QStringLiteral("clsrutas: the session changed during the route download; the list is dropped"));
            d.failure = base64::mperr(kSessionChanged);
            co_return d;
        }
        checkRows(d);
        co_return d;
    } catch (const VornError &e) {
        d.failure = base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        d.failure = base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
    co_return d;
}

QCoro::Task<Map> clsrutas::storeRutas(RouteDownload download)
{
    QPointer<clsrutas> self(this);
    const QString gone = failureText(kDownloadLead, QStringLiteral("servicio cerrado"));
    // A failed download passes through without waiting for other stores.
    if (!download.failure.isEmpty())
        co_return download.failure;
    // One store at a time, in the order they were asked for.
    while (self && m_storing)
        co_await async::signalOrGone(this, &clsrutas::storeEnded);
    // The wait above also ends when the object is destroyed.
    if (!self)
        co_return base64::mperr(gone);
    const QString codUser = download.codUser;
    // Checked again after the wait, since the session may have changed while an earlier store ran.
    if (currentUser() != codUser) {
        log::line(QStringLiteral("clsrutas: the session changed before the route list was stored; it is dropped"));
        co_return base64::mperr(kSessionChanged);
    }
    // Set before the first await, so a store asked for meanwhile waits on storeEnded.
    m_storing = true;
    // Each store gets its own flag; dropPendingStore raises the newest one, and the database steps
    // receive it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_storeCancel = cancel;
    const QList<QVariantList> rows = download.rows;
    QList<SqlStore::Step> steps;
    // Both steps go to stepsAsync together: the user's old rows are deleted, then every checked
    // row is inserted.
    steps.append({QStringLiteral("delete from rutas where cod_user = ?"), {{codUser}}});
    steps.append({QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                  rows});
    const bool ok = co_await db.stepsAsync(std::move(steps), cancel);
    if (!self)
        co_return base64::mperr(gone);
    // Cleared before storeEnded, so a waiter that wakes finds no store running and goes ahead.
    m_storing = false;
    // The pointer is cleared only while it still holds this store's flag.
    if (m_storeCancel == cancel)
        m_storeCancel.reset();
    // Read before the signal, so the message is the one this store left.
    const QString error = db.lastError();
    Q_EMIT storeEnded();
    if (!ok) {
        // A cancelled store reports the session change only when the user really differs; a cancel
        // from replaceRows, clear or Close for the same user gives the storage error.
        if (cancel->load() && currentUser() != codUser)
            co_return base64::mperr(kSessionChanged);
        co_return base64::mperr(
            failureText(kDownloadLead, QStringLiteral("no se pudo guardar la lista de rutas: ") + error));
    }
    // The rows are known: the next list or search of them reads nothing.
    Listed listed;
    listed.user = codUser;
    listed.criterion = criterion();
    listed.valid = tableMarks(&listed.version, &listed.changes);
    listed.rows = inRouteOrder(rows, listed.criterion);
    m_listed = std::move(listed);
    Q_EMIT routesChanged();
    Map r;
    r.put(QStringLiteral("err"), 0);
    co_return r;
}

QCoro::Task<void> clsrutas::settled()
{
    // Returns at once when no store runs, and also when the object is destroyed while waiting.
    QPointer<clsrutas> self(this);
    while (self && m_storing)
        co_await async::signalOrGone(this, &clsrutas::storeEnded);
}

void clsrutas::dropPendingStore()
{
    // Only raises the flag; the store ends by itself, reporting failure, and clears m_storing.
    if (m_storeCancel)
        m_storeCancel->store(true);
}

QList<RouteRow> clsrutas::inRouteOrder(const QList<QVariantList> &rows, const QString &criterion)
{
    // The table's order: names compared as SQLite compares text (UTF-8
    // bytes), values as numbers, highest first; equal ones in stored order,
    // which is the order of the answer.
    std::vector<qsizetype> order(size_t(rows.size()));
    // Indexes 0 to n-1 in stored order; the stable sorts keep that order for ties.
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Keys pair a non-null flag with the UTF-8 bytes: false sorts before true, and the bytes
    // compare like SQLite's binary text. "Zeta" comes before "alfa" because 0x5A < 0x61, and "Ñ"
    // (C3 91) comes after all ASCII names.
    if (criterion == kNoBatallar) {
        // A name stored as NULL (a null text) comes before every text.
        std::vector<std::pair<bool, QByteArray>> keys;
        keys.reserve(order.size());
        for (const QVariantList &r : rows) {
            const QString nom = r.at(1).toString();
            keys.emplace_back(!nom.isNull(), nom.toUtf8());
        }
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return keys[size_t(a)] < keys[size_t(b)];
        });
    } else {
        // batalla is compared as a double, highest first: values 5, 12, 5 order as 12, then the
        // first 5, then the second.
        std::vector<double> keys;
        keys.reserve(order.size());
        for (const QVariantList &r : rows)
            keys.push_back(r.at(4).toDouble());
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return keys[size_t(a)] > keys[size_t(b)];
        });
    }
    QList<RouteRow> out;
    out.reserve(rows.size());
    for (const qsizetype i : order) {
        const QVariantList &r = rows.at(i);
        const QString nom = r.at(1).toString();
        out.append(RouteRow{nom, r.at(2).toString(), r.at(4), nom.isNull()});
    }
    return out;
}

QCoro::Task<bool> clsrutas::rtAdd(QString codUser, QVariantList list)
{
    // Runs synchronously inside the coroutine; the failure reason is not passed on.
    co_return replaceRows(codUser, list);
}

bool clsrutas::replaceRows(const QString &codUser, const QVariantList &list, QString *why)
{
    // A store still running is older than this list.
    dropPendingStore();
    // All elements are checked before the transaction, so one bad element leaves the table
    // untouched.
    QList<QVariantList> rows;
    rows.reserve(list.size());
    try {
        for (qsizetype i = 0; i < list.size(); ++i)
            rows.append(rowOf(list.at(i), i, codUser));
    } catch (const VornError &e) {
        log::line(QStringLiteral("clsrutas: route list refused: ") + e.message());
        if (why)
            *why = e.message();
        return false;
    }
    // The delete and the inserts commit together; any failed step returns before the commit.
    SqlStore::Transaction tx(db);
    if (!tx.active() || !db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {codUser}) ||
        !db.execEach(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                     rows) ||
        !tx.commit()) {
        if (why)
            *why = QStringLiteral("no se pudo guardar la lista de rutas: ") + db.lastError();
        return false;
    }
    // The cache is not refreshed here; the commit moves total_changes, so the next routeRows
    // rereads the table.
    Q_EMIT routesChanged();
    return true;
}

// ------------------------------------------------------------------ reads

QList<QVariantMap> clsrutas::userRows(const QString &extraCondition, const QVariantList &extraArgs)
{
    // The user fills the first placeholder; extraArgs fill the extraCondition's placeholders, in
    // order.
    QVariantList args{currentUser()};
    args.append(extraArgs);
    // extraCondition is appended straight after the user condition, so it must start with " and";
    // the ordering always comes last.
    return db.rows(QStringLiteral("select ") + kColumns + QStringLiteral(" from rutas where cod_user = ?") +
                       extraCondition + routeOrder(),
                   args);
}

QString clsrutas::routeOrder() const
{
    // rowid ascending breaks ties as stored order does in inRouteOrder; in an ascending order
    // SQLite puts NULL names first, as the sort there does.
    return criterion() == kNoBatallar ? QStringLiteral(" order by nom asc, rowid asc")
                                      : QStringLiteral(" order by batalla desc, rowid asc");
}

bool clsrutas::tableMarks(qint64 *version, qint64 *changes)
{
    // The file's version moves with every commit of another connection, the
    // count of changed rows with every change made through this one.
    bool read = false;
    db.forEach(QStringLiteral("select data_version, total_changes() from pragma_data_version"), {},
               [&](const QSqlQuery &q) {
                   *version = q.value(0).toLongLong();
                   *changes = q.value(1).toLongLong();
                   // Set only when a row arrives, so a failed query leaves the marks unread.
                   read = true;
               });
    return read;
}

QList<RouteRow> clsrutas::routeRows(const QString &text)
{
    const QString user = currentUser();
    const QString order = criterion();
    qint64 version = -1;
    qint64 changes = -1;
    const bool marked = tableMarks(&version, &changes);
    // Any difference in user, criterion, version or change count, an invalid cache, or unreadable
    // marks causes a reread in table order.
    if (!marked || !m_listed.valid || m_listed.user != user || m_listed.criterion != order ||
        m_listed.version != version || m_listed.changes != changes) {
        Listed listed;
        listed.rows = readRouteRows();
        // Marked valid only when the marks were read, so an unmarked read is done again on the
        // next call.
        listed.valid = marked;
        listed.user = user;
        listed.criterion = order;
        listed.version = version;
        listed.changes = changes;
        m_listed = std::move(listed);
    }
    if (text.isEmpty())
        return m_listed.rows;
    // The search runs over the cached rows through likeMatch, in the same order; a name stored as
    // NULL never matches, as with LIKE in SQLite.
    const QString pattern = QStringLiteral("%") + base64::cleartext(text) + QStringLiteral("%");
    QList<RouteRow> out;
    for (const RouteRow &r : std::as_const(m_listed.rows))
        if (!r.nullName && likeMatch(r.nom, pattern))
            out.append(r);
    return out;
}

namespace {

// One character (a whole surrogate pair) on from position i.
qsizetype nextChar(QStringView s, qsizetype i)
{
    // A surrogate pair counts as one character, so "_" and "%" step over whole code points; a lone
    // surrogate counts as one.
    if (i + 1 < s.size() && s[i].isHighSurrogate() && s[i + 1].isLowSurrogate())
        return i + 2;
    return i + 1;
}

char16_t foldAscii(char16_t c)
{
    // Only A to Z are folded, like SQLite's default LIKE, which ignores case only for ASCII
    // letters.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

} // namespace

bool clsrutas::nameMatches(const QString &nom, const QString &text)
{
    // The same pattern routeRows builds, applied to one name.
    return likeMatch(nom, QStringLiteral("%") + base64::cleartext(text) + QStringLiteral("%"));
}

bool clsrutas::likeMatch(QStringView s, QStringView p)
{
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype star = -1; // the pattern just after the last "%" seen
    qsizetype mark = 0;  // where in the name that "%" run ends for now
    while (i < s.size()) {
        // A run of "%" counts as one. star keeps the pattern position after it, and mark keeps
        // where in the name that run stops for now.
        if (j < p.size() && p[j] == u'%') {
            while (j < p.size() && p[j] == u'%')
                ++j;
            star = j;
            mark = i;
            continue;
        }
        // "_" takes one whole character; pattern characters are never escaped, so "%" and "_" are
        // always wildcards.
        if (j < p.size() && p[j] == u'_') {
            i = nextChar(s, i);
            ++j;
            continue;
        }
        if (j < p.size() && foldAscii(p[j].unicode()) == foldAscii(s[i].unicode())) {
            ++i;
            ++j;
            continue;
        }
        // A mismatch with no "%" before it ends the match.
        if (star < 0)
            return false;
        // The last "%" takes one character more.
        mark = nextChar(s, mark);
        // Backtracks: "Mariana" against "%ana%" fails at marks 0 to 3 and matches from index 4,
        // leaving only the final "%".
        i = mark;
        j = star;
    }
    // Trailing "%" matches the empty rest: "abc" matches "abc%", and an empty name matches "%%"
    // but not "%x%".
    while (j < p.size() && p[j] == u'%')
        ++j;
    return j == p.size();
}

QList<RouteRow> clsrutas::readRouteRows(const QString &text)
{
    // The same rows and order routeRows caches, read from SQLite; with a text, SQLite's LIKE
    // filters them.
    QString sql = QStringLiteral("select nom, cod_ruta, batalla from rutas where cod_user = ?");
    QVariantList args{currentUser()};
    if (!text.isEmpty()) {
        sql += QStringLiteral(" and nom LIKE ?");
        args.append(QStringLiteral("%") + base64::cleartext(text) + QStringLiteral("%"));
    }
    sql += routeOrder();
    QList<RouteRow> out;
    db.forEach(sql, args, [&out](const QSqlQuery &q) {
        // nullName reflects the column's own NULL, not an empty text.
        out.append(RouteRow{q.value(0).toString(), q.value(1).toString(), q.value(2), q.value(0).isNull()});
    });
    return out;
}

QList<QVariantMap> clsrutas::getrutas()
{
    return userRows(QString(), {});
}

QList<QVariantMap> clsrutas::rutas2(QString text)
{
    // The SQL counterpart of the routeRows search, returning every column of kColumns.
    const QString clean = base64::cleartext(text);
    return userRows(QStringLiteral(" and nom LIKE ?"), {QStringLiteral("%") + clean + QStringLiteral("%")});
}

qint64 clsrutas::getcount()
{
    const auto n = db.scalar(QStringLiteral("select count(*) from rutas where cod_user = ?"), {currentUser()});
    // 0 when the count yields no value.
    return n ? n->toLongLong() : 0;
}

std::optional<QString> clsrutas::findCodRuta(const QString &nom)
{
    // With repeated names, the earliest stored row wins; no row gives an empty optional.
    const auto code = db.scalar(
        QStringLiteral("select cod_ruta from rutas where cod_user = ? and nom = ? order by rowid asc limit 1"),
        {currentUser(), nom});
    if (!code)
        return std::nullopt;
    return code->toString();
}

QString clsrutas::cod_ruta(const QString &nom)
{
    // "0" stands for a name with no stored row.
    return findCodRuta(nom).value_or(QStringLiteral("0"));
}

Map clsrutas::dataruta2(const QString &code)
{
    // With repeated codes, the row whose name sorts first is used; no row gives an empty Map.
    const auto info = db.scalar(
        QStringLiteral("select info from rutas where cod_user = ? and cod_ruta = ? order by nom asc limit 1"),
        {currentUser(), code});
    if (!info)
        return Map();
    return base64::tomap(info->toString(), false);
}

Map clsrutas::getdataruta()
{
    // The record of the user's route whose name sorts first.
    const auto info =
        db.scalar(QStringLiteral("select info from rutas where cod_user = ? order by nom asc limit 1"), {currentUser()});
    if (!info)
        return Map();
    return base64::tomap(info->toString(), false);
}

// ----------------------------------------------------------- server calls

QCoro::Task<Map> clsrutas::getInfoRuta(QString code)
{
    const QString lead = QStringLiteral("La descarga de getInfoRuta fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("getInfoRuta"));
        // The route code is added to the request's parametros in place.
        request.map(QStringLiteral("parametros")).put(QStringLiteral("cod_ruta"), code);
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        // The text answer is decoded as a map; a decoding error is caught below and given the
        // lead.
        const Map info = base64::answermap(result.text(QStringLiteral("dataResult")));
        Map r;
        r.put(QStringLiteral("err"), 0);
        r.put(QStringLiteral("dataResult"), QVariant::fromValue(info));
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<Map> clsrutas::getPermisos(QString code)
{
    const QString lead = QStringLiteral("La descarga de getPermisos fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("getPermisos"));
        request.map(QStringLiteral("parametros")).put(QStringLiteral("cod_ruta"), code);
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        // The whole server answer is returned, with err set to 0.
        result = base64::mpadd(result, QStringLiteral("err"), 0);
        co_return result;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<Map> clsrutas::updatePer(Map request, Map permiso)
{
    const QString lead = QStringLiteral("La descarga de setPer fallo:");
    QPointer<clsrutas> self(this);
    try {
        // The caller's map itself becomes the parametros, with the session's correo and pass
        // added; its codes_rutas and new_valor are reused for the relay below.
        Map parametros = base64::mpadd(request, QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
        parametros = base64::mpadd(parametros, QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
        Map call;
        call.put(QStringLiteral("class"), QStringLiteral("rutas"));
        call.put(QStringLiteral("function"), QStringLiteral("setPer"));
        call.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(call);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));

        // The relay command maps codes_rutas, tipo to tp, new_valor to valor and nom to nomper.
        Map command;
        command.put(QStringLiteral("codes_rutas"), parametros.get(QStringLiteral("codes_rutas")));
        command.put(QStringLiteral("tp"), permiso.get(QStringLiteral("tipo")));
        command.put(QStringLiteral("valor"), parametros.get(QStringLiteral("new_valor")));
        command.put(QStringLiteral("nomper"), permiso.get(QStringLiteral("nom")));
        // Its result is not checked; success is reported once the server call has succeeded.
        co_await PERMISOS_VORN(command);
        // The server holds the change; the relay posts only hurry the phones.
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QString clsrutas::comandoNotificacion(const QString &funcion, const Map &parametros)
{
    Map outer;
    outer.put(QStringLiteral("funcion"), funcion);
    // The parameters are nested as JSON text inside the outer object, and the body becomes
    // "method=" followed by that object's JSON.
    outer.put(QStringLiteral("parametros"), base64::createjson(parametros, true));
    return QStringLiteral("method=") + base64::createjson(outer, true);
}

QCoro::Task<Map> clsrutas::PERMISOS_VORN(Map command)
{
    QPointer<clsrutas> self(this);
    // The route codes come as a list held in text form.
    const QVariantList codes = base64::tolist(command.text(QStringLiteral("codes_rutas")), false);
    const QString relay = api_vorn ? api_vorn->url_server_noty : QString();
    // valor is read once as an integer and sent the same for every route.
    const qint64 valor = values::toInteger(command.get(QStringLiteral("valor")));
    // Routes are posted one at a time, each post awaited before the next; the loop stops if the
    // object is destroyed.
    for (const QVariant &c : codes) {
        if (!self)
            break;
        const QString code = values::toText(c);
        // The parameters hold the route's access data: only the route code
        // and the outcome are logged.
        Map record;
        try {
            // A record that cannot be read skips only this route.
            record = dataruta2(code);
        } catch (const VornError &e) {
            log::line(QStringLiteral("PERMISOS_VORN: route ") + code +
                      QStringLiteral(": its access record cannot be read; no command sent"));
            continue;
        }
        if (record.isEmpty()) {
            log::line(QStringLiteral("PERMISOS_VORN: route ") + code +
                      QStringLiteral(" has no local access record; no command sent"));
            continue;
        }
        Map params;
        // The target is named by the cod_reg in the route's local record.
        params.put(QStringLiteral("cod_reg"), record.get(QStringLiteral("cod_reg")));
        params.put(QStringLiteral("nomper"), command.get(QStringLiteral("nomper")));
        params.put(QStringLiteral("tp"), command.get(QStringLiteral("tp")));
        params.put(QStringLiteral("valor"), valor);
        HttpTask task(QStringLiteral("PERMISOS_VORN"));
        task.postString(relay, comandoNotificacion(QStringLiteral("PERMISOS_VORN"), params));
        // The outcome is only logged; the call always returns an empty Map.
        const bool ok = co_await task.waitDone();
        log::line(QStringLiteral("PERMISOS_VORN: route ") + code + (ok ? QStringLiteral(": sent") : QStringLiteral(": failed")));
    }
    co_return Map();
}

QCoro::Task<Map> clsrutas::upPassRutas(Map data)
{
    const QString lead = QStringLiteral("El cambio de clave fallo:");
    QPointer<clsrutas> self(this);
    try {
        Map request = sessionRequest(QStringLiteral("setPassRutas"));
        Map parametros = request.map(QStringLiteral("parametros"));
        // The target route's account goes under correo2, cod_reg and pass2, apart from the
        // session's correo and pass.
        parametros.put(QStringLiteral("correo2"), data.get(QStringLiteral("correo")));
        parametros.put(QStringLiteral("cod_reg"), data.get(QStringLiteral("cod_reg")));
        parametros.put(QStringLiteral("pass2"), data.get(QStringLiteral("pass")));
        if (!api_vorn)
            co_return base64::mperr(failureText(lead, QStringLiteral("sin cliente del servidor")));
        const Map result = co_await api_vorn->Setup(request);
        if (!self)
            co_return base64::mperr(failureText(lead, QStringLiteral("servicio cerrado")));
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(failureText(lead, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(failureText(lead, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<bool> clsrutas::upPassLocal(QString code, QString info)
{
    // After a list being stored: the record changes in the new rows.
    QPointer<clsrutas> self(this);
    // Waits for a running store so that the update lands on the rows that store writes rather than
    // being replaced by them.
    co_await settled();
    if (!self)
        co_return true;
    // Updates by route code alone, in every user's rows; the result is true whether or not a row
    // changed.
    if (db.exec(QStringLiteral("update rutas set info = ? where cod_ruta = ?"), {info, code}))
        Q_EMIT routesChanged();
    co_return true;
}

// ---------------------------------------------------------- dropping rows

void clsrutas::clear()
{
    // Raises the running store's cancel flag, then deletes the user's rows without waiting for
    // that store to end.
    dropPendingStore();
    if (db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {currentUser()}))
        Q_EMIT routesChanged();
}

QCoro::Task<bool> clsrutas::Close()
{
    // No open table or no session service: there is nothing to drop.
    if (!db.isOpen() || !accesos)
        co_return true;
    // Read before waiting, so the rows deleted are those of the user at close time even if the
    // session changes meanwhile.
    const QString user = accesos->getcod_user();
    // A list still being stored is not kept: it ends before the rows go.
    QPointer<clsrutas> self(this);
    dropPendingStore();
    co_await settled();
    // Checked again after the wait, since the object or the database may have gone in the
    // meantime.
    if (self && db.isOpen() && db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {user}))
        Q_EMIT routesChanged();
    co_return true;
}

} // namespace vorn
