/*
 * Keeps the logged-in user's session as a Base64 JSON record in a file resolved through
 * files::docPath, with no copy held in memory: every getter reads and decodes the file again, so
 * the file's presence and readability are the login state. Acceder sends an accesos/login request
 * through the API client, decodes the answer's dataResult into the session, writes it and raises
 * sessionChanged. Close clears the shared route table's rows before it removes the file. dwMenu
 * sends the stored credentials to accesos/menu. initialize picks the API client, and each call
 * falls back to shared().api_vorn when none was picked.
 */
#include "core/local/clsaccesos.h"

#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/log.h"

namespace vorn {

// A session record: the standard Base64 (line breaks and blanks allowed) of
// the JSON text of one object. Anything else raises VornError: text that is
// not Base64, bytes that are not UTF-8 JSON, a JSON array or a plain value.
static Map decodeRecord(const QString &text)
{
    // Blanks and line breaks are dropped, so a 12-character record split over two lines is decoded
    // as the same 12 characters.
    QByteArray clean;
    clean.reserve(text.size());
    for (const QChar ch : text) {
        if (ch.isSpace())
            continue;
        // Any non-ASCII character is refused here, because char(ch.unicode()) below would keep
        // only its low byte and could turn it into a valid Base64 character.
        if (ch.unicode() > 0x7f)
            throw VornError(QStringLiteral("the session record is not Base64 text"));
        clean.append(char(ch.unicode()));
    }
    // With AbortOnBase64DecodingErrors an invalid character makes decodingStatus report failure
    // instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    // Padding is required: a 10-character text is refused even if it would decode, and an
    // all-blank text leaves clean empty and is refused too.
    if (clean.isEmpty() || clean.size() % 4 != 0 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw VornError(QStringLiteral("the session record is not Base64 text"));
    return values::toMap(base64::fromJson(decoded.decoded, false));
}

// Only a QString dataResult is accepted; a number, list or map in the answer is refused rather
// than converted to text.
static Map decodeRecord(const QVariant &dataResult)
{
    if (dataResult.metaType().id() != QMetaType::QString)
        throw VornError(QStringLiteral("the answer holds no session record"));
    return decodeRecord(dataResult.toString());
}

clsaccesos::clsaccesos(QObject *parent) : QObject(parent) {}

void clsaccesos::initialize()
{
    // Takes the client published in shared() at this moment; if it is still null, Acceder and
    // dwMenu look it up again at each call.
    api_vorn = shared().api_vorn;
}

QString clsaccesos::sessionPath() const
{
    // Resolved on every call, so a change to file redirects every later read and write.
    return files::docPath(file);
}

std::optional<Map> clsaccesos::readSession()
{
    // A missing file gives nullopt without a log line; a file that exists but does not decode is
    // logged, and both count as logged out.
    const auto bytes = files::readAll(sessionPath());
    if (!bytes)
        return std::nullopt;
    try {
        return decodeRecord(QString::fromUtf8(*bytes));
    } catch (const VornError &e) {
        log::line(QStringLiteral("clsaccesos: the session file cannot be read: ") + e.message());
        return std::nullopt;
    }
}

bool clsaccesos::writeSession(const Map &session, QString *error)
{
    // createjson(session, true) has to yield the Base64 text that readSession decodes, or the
    // stored session would read as no session.
    return files::writeAtomic(sessionPath(), base64::createjson(session, true).toUtf8(), error);
}

static QString callFailure(const QString &function, const QString &detail)
{
    // Callers pass the function name in capitals, e.g. "LOGIN", and the failure detail follows a
    // blank line.
    return QStringLiteral("Ocurrió un error en class ACCESOS, función ") + function + QStringLiteral("\n\nDetalles2:\n") +
           detail;
}

QCoro::Task<Map> clsaccesos::Acceder(QString correo, QString pass)
{
    // Whitespace-only values are refused before any request, but the values are sent untrimmed.
    if (correo.trimmed().isEmpty())
        co_return base64::mperr(QStringLiteral("El correo es requerido."));
    if (pass.trimmed().isEmpty())
        co_return base64::mperr(QStringLiteral("La clave es requerida."));
    Map parametros;
    parametros.put(QStringLiteral("correo"), correo);
    parametros.put(QStringLiteral("pass"), pass);
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("accesos"));
    request.put(QStringLiteral("function"), QStringLiteral("login"));
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
    if (!api)
        co_return base64::mperr(callFailure(QStringLiteral("LOGIN"), QStringLiteral("no API client")));
    // The object may be deleted while the request is awaited; the guard keeps the steps after the
    // await from touching it.
    QPointer<clsaccesos> self(this);
    const Map result = co_await api->Setup(request);
    if (!self)
        co_return base64::mperr(callFailure(QStringLiteral("LOGIN"), QStringLiteral("session service closed")));
    // A failure reported by Setup is passed on with its own msj, and the session file is left as
    // it was.
    if (values::toBool(result.get(QStringLiteral("err"))))
        co_return base64::mperr(result.text(QStringLiteral("msj")));
    // The answer's record becomes the session; an answer that does not hold
    // one is a failed login and leaves any earlier session as it was.
    Map session;
    try {
        session = decodeRecord(result.get(QStringLiteral("dataResult")));
    } catch (const VornError &e) {
        co_return base64::mperr(callFailure(QStringLiteral("LOGIN"), e.message()));
    }
    QString error;
    // If the write fails, no session is stored and sessionChanged is not raised.
    if (!writeSession(session, &error))
        co_return base64::mperr(QStringLiteral("No se pudo guardar la sesión: ") + error);
    // Raised only after the file is written, so a handler that reads the session already sees the
    // new user.
    Q_EMIT sessionChanged();
    // The caller gets Setup's map as it came: err 0 with the undecoded dataResult.
    co_return result;
}

bool clsaccesos::getstate()
{
    // A file that exists but does not decode counts as logged out.
    return readSession().has_value();
}

QString clsaccesos::field(const QString &key)
{
    // Each getter reads and decodes the whole file once; with no session the result is an empty
    // string.
    const auto session = readSession();
    if (!session)
        return QString();
    return session->text(key);
}

QString clsaccesos::getcod_vn()
{
    return field(QStringLiteral("cod_vn"));
}

QString clsaccesos::getcod_user()
{
    return field(QStringLiteral("cod_user"));
}

QString clsaccesos::getcorreo()
{
    return field(QStringLiteral("correo"));
}

QString clsaccesos::getnom_em()
{
    return field(QStringLiteral("nom_em"));
}

QString clsaccesos::getpass()
{
    return field(QStringLiteral("pass"));
}

QString clsaccesos::getrango()
{
    // A rango of 1 gives "Admin"; any other number, and a value that toNumber refuses, gives
    // "Básico". Only a missing session gives an empty string.
    const auto session = readSession();
    if (!session)
        return QString();
    try {
        if (values::toNumber(session->get(QStringLiteral("rango"))) == 1)
            return QStringLiteral("Admin");
    } catch (const VornError &) {
    }
    return QStringLiteral("Básico");
}

QCoro::Task<bool> clsaccesos::setData(QString key, QVariant value)
{
    const auto session = readSession();
    // Without a readable session nothing is written, so setData cannot create a session; it also
    // never raises sessionChanged.
    if (!session)
        co_return false;
    // The key is put on a clone, and the whole record, with every other field kept, is written
    // back.
    Map copy = session->clone();
    copy.put(key, value);
    QString error;
    if (!writeSession(copy, &error)) {
        log::line(QStringLiteral("clsaccesos: the session could not be written: ") + error);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> clsaccesos::Close()
{
    QPointer<clsaccesos> self(this);
    // The route rows are deleted and awaited first, so they are gone even when the file removal
    // below fails.
    if (RouteTable *rutas = shared().rutas)
        co_await rutas->Close();
    if (!self)
        co_return false;
    const QString path = sessionPath();
    // Only a removal that succeeded raises sessionChanged.
    if (files::remove(path)) {
        Q_EMIT sessionChanged();
        co_return true;
    }
    // A failed removal with no file left means there was nothing to log out of.
    if (files::exists(path)) {
        // The next start would find the session and open the menu again.
        log::line(QStringLiteral("clsaccesos: the session file could not be removed"));
        co_return false;
    }
    co_return true; // there was no session
}

QCoro::Task<Map> clsaccesos::dwMenu()
{
    Map parametros;
    // Each of these three getters reads the file once; without a session all three are empty
    // strings and the request is still sent.
    parametros.put(QStringLiteral("correo"), getcorreo());
    parametros.put(QStringLiteral("pass"), getpass());
    parametros.put(QStringLiteral("cod_user"), getcod_user());
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("accesos"));
    request.put(QStringLiteral("function"), QStringLiteral("menu"));
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
    if (!api)
        co_return base64::mperr(callFailure(QStringLiteral("MENU"), QStringLiteral("no API client")));
    const Map result = co_await api->Setup(request);
    if (values::toBool(result.get(QStringLiteral("err"))))
        co_return base64::mperr(result.text(QStringLiteral("msj")));
    try {
        // dataResult is decoded as a list of modules here; text that answerlist refuses becomes a
        // MENU error map.
        const QVariantList modules = base64::answerlist(result.text(QStringLiteral("dataResult")));
        Map r;
        // The caller gets err 0 with the decoded list in place of the raw text.
        r.put(QStringLiteral("err"), 0);
        r.put(QStringLiteral("dataResult"), modules);
        co_return r;
    } catch (const VornError &e) {
        co_return base64::mperr(callFailure(QStringLiteral("MENU"), e.message()));
    }
}

} // namespace vorn
