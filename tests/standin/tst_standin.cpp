// Test of the stand-in HTTP server, driven through QNetworkAccessManager so
// every request really crosses a socket the way the application's do.

#include "standin.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <thread>

using StringMap = QMap<QByteArray, QByteArray>;

namespace {

// Copies by explicit length rather than from a C string, so embedded NUL bytes survive; the "nul
// byte" row and the binary bodies depend on this.
QByteArray qba(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Length-based as well, so a QByteArray such as "x\0y" reaches the standin functions as three
// bytes instead of stopping at the NUL.
std::string str(const QByteArray& b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// Converts a parsed std::map into a QMap so expectations can be written as StringMap literals and
// checked with one QCOMPARE; both containers are ordered by key, so insertion order plays no part.
StringMap toMap(const std::map<std::string, std::string>& m)
{
    StringMap out;
    for (const auto& [k, v] : m)
        out.insert(qba(k), qba(v));
    return out;
}

// Plain-value snapshot of a reply, taken before the reply is deleted. finished stays false when
// the wait timed out, and status stays 0 when no HTTP status line arrived.
struct Answer {
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
    QByteArray contentLength;
    QByteArray contentEncoding;
    QByteArray extraHeader;     // X-Standin-Test
};

// Bytes that cover every value, including CR, LF, '-' and NUL.
QByteArray binaryBytes(qsizetype size, quint32 seed)
{
    // Rounds the word count up so the buffer holds at least size bytes: size 4099 gives 1025
    // words, 4100 bytes, and the returned array keeps only the first 4099.
    QList<quint32> words((size + 3) / 4);
    // xorshift32 stays at zero forever once its state is zero; or-ing in 1 keeps the state
    // non-zero for any seed, including 0.
    quint32 x = seed | 1;
    for (quint32& w : words) {     // xorshift32: cheap even in unoptimised builds
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    // The words are read in host byte order, so the exact bytes depend on endianness. Every test
    // compares against an array made by this same function, never against fixed bytes, so that
    // does not matter.
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

}  // namespace

// Each private slot is one test case, and a slot named X_data supplies the rows for slot X. A
// single QNetworkAccessManager is shared by all cases; each case that needs a server builds its
// own, so ports and recorded requests never leak between cases.
class TstStandin : public QObject {
    Q_OBJECT

    QNetworkAccessManager nam;

    // Sends without waiting. sendCustomRequest lets any verb (GET, POST, PUT, DELETE) carry an
    // optional body. Content-Type is set only when given, so bodiless GETs carry none. The caller
    // owns the reply until finish() schedules its deletion.
    QNetworkReply* start(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                         const QByteArray& contentType = {}, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        QNetworkRequest req(url);
        if (!contentType.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        for (const auto& [name, value] : headers)
            req.setRawHeader(name, value);
        return nam.sendCustomRequest(req, method, body);
    }

    // Checks isFinished first because a reply that has already finished will not emit finished
    // again, and the spy would sit out the whole timeout. After this call the reply is gone
    // (deleteLater), so callers use only the returned Answer.
    static Answer finish(QNetworkReply* reply, int timeoutMs = 20000)
    {
        Answer a;
        if (!reply->isFinished()) {
            QSignalSpy spy(reply, &QNetworkReply::finished);
            spy.wait(timeoutMs);
        }
        // A timeout is recorded here instead of failing, so each test decides with
        // QVERIFY(a.finished), and the destructor tests can pass their own longer timeout.
        a.finished = reply->isFinished();
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.error = reply->error();
        a.body = reply->readAll();
        a.contentType = reply->rawHeader("Content-Type");
        a.contentLength = reply->rawHeader("Content-Length");
        a.contentEncoding = reply->rawHeader("Content-Encoding");
        a.extraHeader = reply->rawHeader("X-Standin-Test");
        reply->deleteLater();
        return a;
    }

    // Shortcut for the common case: send, then block until done with the default 20 s limit.
    Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                 const QByteArray& contentType = {})
    {
        return finish(start(method, url, body, contentType));
    }

    // Appends an already-encoded path and query to the server's base URL. StrictMode makes a
    // malformed string give an invalid QUrl instead of being silently corrected, so the bytes
    // written in a test are the bytes the server sees.
    static QUrl url(const standin::Server& server, const QByteArray& pathAndQuery)
    {
        return QUrl::fromEncoded(qba(server.baseUrl()) + pathAndQuery, QUrl::StrictMode);
    }

private slots:
    void initTestCase()
    {
        nam.setProxy(QNetworkProxy::NoProxy);
    }

    // ------------------------------------------------------------ helpers

    void phpFormDecode_data()
    {
        // The rows cover each rule stated for phpFormDecode: '+' becomes a space, hex in either
        // case is accepted, any byte including NUL can be produced, and malformed escapes are
        // copied through unchanged.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plus is space") << QByteArray("a+b++c") << QByteArray("a b  c");
        QTest::newRow("upper and lower hex") << QByteArray("%4a%4A%2b") << QByteArray("JJ+");
        QTest::newRow("utf8 bytes") << QByteArray("%C3%B1") << QByteArray("\xc3\xb1");
        // The expected value is built with length 3 so the NUL is part of it instead of ending the
        // literal.
        QTest::newRow("nul byte") << QByteArray("x%00y") << QByteArray("x\0y", 3);
        QTest::newRow("lone percent kept") << QByteArray("100%") << QByteArray("100%");
        QTest::newRow("short escape kept") << QByteArray("%4") << QByteArray("%4");
        QTest::newRow("bad hex kept") << QByteArray("%zz%g1") << QByteArray("%zz%g1");
        // "%25" decodes to '%' and the following "41" stays as text, because decoding is a single
        // pass: the result is "%41", not "A".
        QTest::newRow("escaped percent not decoded twice") << QByteArray("%2541") << QByteArray("%41");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void phpFormDecode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Round trip through str/qba so NUL bytes in input and output take part in the comparison.
        QCOMPARE(qba(standin::phpFormDecode(str(input))), expected);
    }

    void b64_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("encoded");
        // RFC 4648 test vectors: every padding case.
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // One leftover byte gives two '=' characters, two leftover bytes give one, and a full
        // group gives none; "foob" to "foobar" repeat the cycle after a complete group.
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        // 0xfb 0xff 0xbf splits into the 6-bit groups 62, 63, 62, 63, the two alphabet entries
        // that differ from the URL-safe variant.
        QTest::newRow("high bits use + and /") << QByteArray("\xfb\xff\xbf") << QByteArray("+/+/");
        // 4099 = 3 * 1366 + 1, so the large random input ends with one leftover byte and the
        // padded tail is checked on binary data; Qt's own encoder serves as the reference.
        const QByteArray random = binaryBytes(4099, 7);
        QTest::newRow("binary, checked against Qt") << random << random.toBase64();
    }

    void b64()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, encoded);
        // Both directions are checked on every row: the encoding must match exactly, and decoding
        // it must give back the original bytes.
        QCOMPARE(qba(standin::b64(str(bytes))), encoded);
        QCOMPARE(qba(standin::unb64(str(encoded))), bytes);
    }

    void unb64SkipsForeignCharacters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("line breaks") << QByteArray("Zm9v\r\nYmFy\n") << QByteArray("foobar");
        QTest::newRow("spaces and tabs") << QByteArray(" Zm 9v\tYg== ") << QByteArray("foob");
        // No padding is required: "Zm9vYg" still yields "foob", since '=' is skipped like any
        // other foreign character.
        QTest::newRow("no padding") << QByteArray("Zm9vYg") << QByteArray("foob");
        // '-' and '_' are outside the standard alphabet and dropped, leaving "Zm9v", which decodes
        // to "foo".
        QTest::newRow("url-safe chars are foreign") << QByteArray("Zm-9_v") << QByteArray("foo");
        // Nothing from the alphabet remains, so the result is empty, not an error.
        QTest::newRow("only garbage") << QByteArray("@@==\n") << QByteArray();
    }

    void unb64SkipsForeignCharacters()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(qba(standin::unb64(str(text))), expected);
    }

    void apiAnswerIsValidJson_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("msj");
        QTest::addColumn<QByteArray>("dataResult");
        QTest::addColumn<QJsonValue>("expectedData");
        QTest::newRow("plain, null data") << 1 << QByteArray("ok") << QByteArray("null") << QJsonValue();
        // A raw string keeps the backslashes literal; the trailing backslash tests that the
        // escaper does not let the closing quote be swallowed.
        QTest::newRow("quotes and backslash") << 0 << QByteArray(R"(say "hi" C:\dir\)") << QByteArray(R"("abc")")
                                             << QJsonValue("abc");
        // Includes 0x01 and 0x1f, control bytes that JSON only allows escaped. The object for
        // dataResult is inserted raw and must come back as a structured value.
        QTest::newRow("control chars") << -3 << QByteArray("line1\nline2\ttab\r\x01\x1f\b\f")
                                       << QByteArray(R"({"k":[1,2]})")
                                       << QJsonValue(QJsonObject{{"k", QJsonArray{1, 2}}});
        // The literal is split in two because "\xb1ana" in one literal would keep reading hex
        // digits and turn "a" into part of the escape.
        QTest::newRow("utf8 and slash") << 2 << QByteArray("ma\xc3\xb1" "ana / tarde") << QByteArray("42")
                                        << QJsonValue(42);
        // An empty dataResult must produce null, not a dangling "dataResult":, which would be
        // invalid JSON.
        QTest::newRow("empty data counts as null") << 1 << QByteArray() << QByteArray() << QJsonValue();
    }

    void apiAnswerIsValidJson()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, msj);
        QFETCH(QByteArray, dataResult);
        QFETCH(QJsonValue, expectedData);

        const QByteArray text = qba(standin::apiAnswer(state, str(msj), str(dataResult)));
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
        // The generated text is printed when parsing fails, so the bad output shows in the test
        // log.
        QVERIFY2(err.error == QJsonParseError::NoError, text.constData());
        const QJsonObject o = doc.object();
        // QJsonObject::keys() returns sorted keys, so this proves exactly these three keys exist
        // but not their order; the startsWith check below pins "state" as the first key.
        QCOMPARE(o.keys(), QStringList({"dataResult", "msj", "state"}));
        QCOMPARE(o.value("state").toInt(), state);
        QCOMPARE(o.value("msj").toString(), QString::fromUtf8(msj));
        QCOMPARE(o.value("dataResult"), expectedData);
        QVERIFY(text.startsWith("{\"state\":"));

        // jsonString alone is a complete JSON string value.
        const QByteArray literal = qba(standin::jsonString(str(msj)));
        // Qt's fromJson accepts only an object or an array at top level, so the bare string
        // literal is wrapped in an array before parsing.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + literal + "]", &err);
        QVERIFY2(err.error == QJsonParseError::NoError, literal.constData());
        QCOMPARE(wrapped.array().at(0).toString(), QString::fromUtf8(msj));
    }

    // ------------------------------------------------------------ requests

    void postFormRecordedRawAndParsed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<StringMap>("expected");

        // %2B, %25 and %26 are decoded only after the body is split on '&', so they come back as
        // literal '+', '%' and '&' inside the value.
        QTest::newRow("json with encoded plus, percent and ampersand")
            << QByteArray(R"(data_json={"name":"a+b","pct":"50%25","amp":"x%26y","plus":"1%2B1"})")
            << StringMap{{"data_json", R"({"name":"a b","pct":"50%","amp":"x&y","plus":"1+1"})"}};
        // A JSON text sent without encoding its '&' is cut by PHP at the '&':
        // the rest becomes a key of its own.
        QTest::newRow("raw ampersand inside json splits the field")
            << QByteArray(R"(data_json={"q":"1&2"}&token=abc)")
            << StringMap{{"data_json", "{\"q\":\"1"}, {"2\"}", ""}, {"token", "abc"}};
        // An unencoded '+' turns into a space, as PHP would do: "+34 600" arrives as " 34 600".
        QTest::newRow("raw plus inside json becomes space")
            << QByteArray(R"(data_json={"tel":"+34 600"})")
            << StringMap{{"data_json", R"({"tel":" 34 600"})"}};
        QTest::newRow("repeated key keeps the last") << QByteArray("a=1&b=2&a=3")
                                                    << StringMap{{"a", "3"}, {"b", "2"}};
        // Only the first '=' separates key from value; later ones belong to the value.
        QTest::newRow("split at first equals") << QByteArray("k=a=b==") << StringMap{{"k", "a=b=="}};
        // "&&" and the trailing '&' give empty segments that are skipped; "=lost" has an empty key
        // and is dropped; "y" has no '=' and maps to "".
        QTest::newRow("empty pairs and empty keys dropped") << QByteArray("&&x=1&=lost&y&")
                                                            << StringMap{{"x", "1"}, {"y", ""}};
        // No arrays are built: "list[]" is an ordinary key, so the repeated one keeps its last
        // value, "2".
        QTest::newRow("brackets kept as is") << QByteArray("list[]=1&list[]=2&m[k]=v")
                                            << StringMap{{"list[]", "2"}, {"m[k]", "v"}};
        // Keys are decoded like values: "a%20b+c" becomes "a b c" and "c%3Dd" becomes "c=d".
        QTest::newRow("key decoded too") << QByteArray("a%20b+c=c%3Dd") << StringMap{{"a b c", "c=d"}};
        QTest::newRow("bad escapes kept") << QByteArray("p=%zz%4&q=%") << StringMap{{"p", "%zz%4"}, {"q", "%"}};
        QTest::newRow("empty body") << QByteArray() << StringMap{};
    }

    // The raw body must be kept byte for byte while form holds the parsed view. get and files stay
    // empty because there is no query and the body is not multipart.
    void postFormRecordedRawAndParsed()
    {
        QFETCH(QByteArray, body);
        QFETCH(StringMap, expected);

        standin::Server server;
        server.on("/api.php", [](const standin::Request&) { return standin::Reply{200, "ok"}; });
        const Answer a = fetch("POST", url(server, "/api.php"), body, "application/x-www-form-urlencoded");
        QVERIFY(a.finished);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray("ok"));

        const auto reqs = server.requests();
        QCOMPARE(reqs.size(), size_t(1));
        const standin::Request& r = reqs[0];
        QCOMPARE(qba(r.method), QByteArray("POST"));
        QCOMPARE(qba(r.path), QByteArray("/api.php"));
        QCOMPARE(qba(r.body), body);
        QCOMPARE(toMap(r.form), expected);
        QVERIFY(r.get.empty());
        QVERIFY(r.files.empty());
        // Looked up in lower case: header() matches whatever case the client used.
        QCOMPARE(qba(r.header("content-type")), QByteArray("application/x-www-form-urlencoded"));
    }

    void queryParsedLikeGet_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<StringMap>("expected");
        QTest::newRow("encoded values") << QByteArray("x=1+2&y=%2F&z=%C3%A9")
                                       << StringMap{{"x", "1 2"}, {"y", "/"}, {"z", "\xc3\xa9"}};
        // "flag" has no '=', so it maps to an empty value; the repeated "a" keeps its last value.
        QTest::newRow("repeat and flag") << QByteArray("a=1&a=2&flag") << StringMap{{"a", "2"}, {"flag", ""}};
        QTest::newRow("no query") << QByteArray() << StringMap{};
    }

    void queryParsedLikeGet()
    {
        QFETCH(QByteArray, query);
        QFETCH(StringMap, expected);

        standin::Server server;
        // No handler is registered, so the answer is 404, yet the request is still recorded. '?'
        // is added only for a non-empty query, so the "no query" row must record query as "".
        QNetworkReply* reply = start("GET", url(server, "/relay/poll" + (query.isEmpty() ? QByteArray() : "?" + query)),
                                     {}, {}, {{"X-Vorn-Client", "1.2"}});
        const Answer a = finish(reply);
        QVERIFY(a.finished);
        QCOMPARE(a.status, 404);

        const auto reqs = server.requests("/relay/poll");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(qba(reqs[0].method), QByteArray("GET"));
        QCOMPARE(qba(reqs[0].query), query);
        QCOMPARE(toMap(reqs[0].get), expected);
        QVERIFY(reqs[0].form.empty());
        // The multimap keeps the name in the case it was sent, so count() needs the exact
        // spelling; header() does not.
        QCOMPARE(reqs[0].headers.count("X-Vorn-Client"), size_t(1));
        QCOMPARE(qba(reqs[0].header("x-vorn-client")), QByteArray("1.2"));
    }

    void queueIsFifoThenHandler()
    {
        standin::Server server;
        server.on("/p", [](const standin::Request& r) { return standin::Reply{200, "handler:" + r.method}; });
        server.queue("/p", standin::Reply{201, "first"});
        server.queue("/p", standin::Reply{202, "second"});
        server.queue("/other", standin::Reply{200, "only once"});

        struct Step { QByteArray method; QByteArray path; int status; QByteArray body; };
        // The queued replies for "/p" answer in order whatever the method, and only then does the
        // handler run. "/other" has its own queue and no handler, so once its single reply is used
        // the next request gets 404.
        const Step steps[] = {
            {"GET", "/p", 201, "first"},
            {"POST", "/p", 202, "second"},
            {"GET", "/p", 200, "handler:GET"},
            {"PUT", "/p", 200, "handler:PUT"},
            {"GET", "/other", 200, "only once"},
            {"GET", "/other", 404, ""},     // queue used up, no handler
        };
        for (const Step& s : steps) {
            // Non-GET steps carry a small body so POST and PUT are real requests with content.
            const Answer a = fetch(s.method, url(server, s.path), s.method == "GET" ? QByteArray() : "x=1");
            QVERIFY(a.finished);
            QCOMPARE(a.status, s.status);
            QCOMPARE(a.body, s.body);
        }

        const auto forP = server.requests("/p");
        QCOMPARE(forP.size(), size_t(4));
        QCOMPARE(qba(forP[0].method), QByteArray("GET"));
        QCOMPARE(qba(forP[1].method), QByteArray("POST"));
        QCOMPARE(qba(forP[3].method), QByteArray("PUT"));
        // All six steps were recorded across both paths in arrival order, so the last entry is the
        // second "/other" request, the one that got 404.
        QCOMPARE(server.requests().size(), size_t(6));
        QCOMPARE(qba(server.requests().back().path), QByteArray("/other"));

        // A later on() replaces the handler; queued replies still come first.
        server.on("/p", [](const standin::Request&) { return standin::Reply{200, "replaced"}; });
        server.queue("/p", standin::Reply{200, "queued again"});
        QCOMPARE(fetch("GET", url(server, "/p")).body, QByteArray("queued again"));
        QCOMPARE(fetch("GET", url(server, "/p")).body, QByteArray("replaced"));
        // An empty handler removes it.
        server.on("/p", nullptr);
        QCOMPARE(fetch("GET", url(server, "/p")).status, 404);

        // clearRequests only empties the record: the next request is the first one recorded again.
        server.clearRequests();
        QVERIFY(server.requests().empty());
        QCOMPARE(fetch("GET", url(server, "/p")).status, 404);
        QCOMPARE(server.requests().size(), size_t(1));
    }

    void unknownPathIs404_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }

    // "/api.ph" is a prefix of the registered path. Matching is exact, so it falls through to 404,
    // which Qt reports as ContentNotFoundError, and the request is still recorded.
    void unknownPathIs404()
    {
        QFETCH(QByteArray, method);
        standin::Server server;
        server.on("/api.php", [](const standin::Request&) { return standin::Reply{200, "known"}; });
        const Answer a = fetch(method, url(server, "/api.ph"), method == "POST" ? "a=1" : QByteArray());
        QVERIFY(a.finished);
        QCOMPARE(a.status, 404);
        QCOMPARE(a.error, QNetworkReply::ContentNotFoundError);
        QVERIFY(a.body.isEmpty());
        QCOMPARE(server.requests().size(), size_t(1));
        QCOMPARE(qba(server.requests()[0].method), method);
    }

    void statusBodyAndHeaders_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QNetworkReply::NetworkError>("error");

        QTest::newRow("500 with body") << 500 << QByteArray("<b>Fatal error</b>: db down")
                                       << QByteArray("text/html; charset=UTF-8")
                                       << QNetworkReply::InternalServerError;
        // With dataResult left at its default, this sends a JSON body with "dataResult":null under
        // a 503 status.
        QTest::newRow("503 json") << 503 << qba(standin::apiAnswer(0, "maintenance"))
                                  << QByteArray("application/json") << QNetworkReply::ServiceUnavailableError;
        QTest::newRow("200 json text") << 200 << qba(standin::apiAnswer(1, "ok", R"("abc")"))
                                       << QByteArray("application/json") << QNetworkReply::NoError;
        // The content type is non-empty, so it is sent even though the body is empty.
        QTest::newRow("403 empty body") << 403 << QByteArray() << QByteArray("text/plain")
                                        << QNetworkReply::ContentAccessDenied;
    }

    // Each row queues one reply with an extra header and checks that the status maps to the
    // expected Qt error, while body, Content-Type and the extra header still arrive unchanged.
    void statusBodyAndHeaders()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QNetworkReply::NetworkError, error);

        standin::Server server;
        standin::Reply reply;
        reply.status = status;
        reply.body = str(body);
        reply.contentType = str(contentType);
        reply.headers = {{"X-Standin-Test", "yes"}};
        server.queue("/api.php", reply);

        const Answer a = fetch("POST", url(server, "/api.php"), "x=1", "application/x-www-form-urlencoded");
        QVERIFY(a.finished);
        QCOMPARE(a.status, status);
        QCOMPARE(a.error, error);
        QCOMPARE(a.body, body);
        QCOMPARE(a.contentType, contentType);
        QCOMPARE(a.extraHeader, QByteArray("yes"));
        // Sent as is, like a PHP server with default settings: no compression
        // even though the client offers gzip.
        QVERIFY(a.contentEncoding.isEmpty());
        // Content-Length must equal the body size, including "0" for the empty 403 body.
        QCOMPARE(a.contentLength, QByteArray::number(body.size()));
    }

    void handlerExceptionGives500()
    {
        standin::Server server;
        // The explicit return type is needed: a lambda whose body only throws deduces void, which
        // would not fit Handler's Reply result. The exception must turn into a 500 whose body
        // carries its message.
        server.on("/boom", [](const standin::Request&) -> standin::Reply { throw std::runtime_error("db gone"); });
        const Answer a = fetch("GET", url(server, "/boom"));
        QVERIFY(a.finished);
        QCOMPARE(a.status, 500);
        QVERIFY2(a.body.contains("db gone"), a.body.constData());
    }

    void handlerRunsOffTheCallingThread()
    {
        standin::Server server;
        // seen is written on a server worker thread and read here, so both sides take the mutex. A
        // default id afterwards would mean the handler never ran.
        std::mutex m;
        std::thread::id seen;
        server.on("/t", [&](const standin::Request&) {
            std::lock_guard lock(m);
            seen = std::this_thread::get_id();
            return standin::Reply{200, "t"};
        });
        QCOMPARE(fetch("GET", url(server, "/t")).body, QByteArray("t"));
        std::lock_guard lock(m);
        QVERIFY(seen != std::thread::id());
        QVERIFY(seen != std::this_thread::get_id());
    }

    void delayedReplyDoesNotBlockOthers()
    {
        standin::Server server;
        standin::Reply slow{200, "slow"};
        // Long enough that the other request ends first even on a loaded machine.
        slow.delayMs = 8000;
        server.queue("/slow", slow);
        server.on("/fast", [](const standin::Request&) { return standin::Reply{200, "fast"}; });

        QElapsedTimer clock;
        clock.start();
        QNetworkReply* slowReply = start("GET", url(server, "/slow"));
        // Waits until the slow request is recorded, which happens before its delay starts, so the
        // fast request is sure to arrive while the slow one is still waiting.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("/slow").size(), size_t(1), 30000);

        const Answer fast = finish(start("GET", url(server, "/fast")));
        QVERIFY(fast.finished);
        QCOMPARE(fast.body, QByteArray("fast"));
        // The fast answer came back while the slow one was still pending, so one delayed reply
        // does not hold the server.
        QVERIFY2(!slowReply->isFinished(), "the delayed reply held up the other one");

        const Answer slowAnswer = finish(slowReply);
        const qint64 slowDone = clock.elapsed();
        QVERIFY(slowAnswer.finished);
        QCOMPARE(slowAnswer.body, QByteArray("slow"));
        // The clock started before the slow request was sent, so the full 8000 ms delay must have
        // passed by now.
        QVERIFY2(slowDone >= 8000, QByteArray::number(slowDone).constData());
    }

    void destructorDoesNotWaitForDelay()
    {
        auto server = std::make_unique<standin::Server>();
        standin::Reply stuck{200, "late"};
        // 120000 ms is the top of the clamp range, so only the destructor's wake-up can end these
        // waits in time. Two are queued so two connections sit in a delay at once.
        stuck.delayMs = 120000;
        server->queue("/stuck", stuck);
        server->queue("/stuck", stuck);

        QNetworkReply* r1 = start("GET", url(*server, "/stuck"));
        QNetworkReply* r2 = start("GET", url(*server, "/stuck"));
        // Both requests are recorded, so both handlers are now inside their delay when the server
        // is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(server->requests("/stuck").size(), size_t(2), 30000);

        QElapsedTimer clock;
        clock.start();
        // Destroying the server must wake both delayed replies and join its threads; the checks
        // below bound how long that takes.
        server.reset();
        // Far below the delay: the server did not sit out the answers' delay.
        QVERIFY2(clock.elapsed() < 30000, QByteArray::number(clock.elapsed()).constData());
        // Both clients get an outcome (answer or error) soon, not after the delay.
        QVERIFY(finish(r1, 30000).finished);
        // Each reply gets up to 30 s to reach any outcome; an answer and a network error both
        // count as finished.
        QVERIFY(finish(r2, 30000).finished);
    }

    void destructorIsQuickAfterAnsweredRequests()
    {
        auto server = std::make_unique<standin::Server>();
        server->on("/a", [](const standin::Request&) { return standin::Reply{200, "a"}; });
        // Three sequential fetches may reuse one kept-alive connection; the destructor must not
        // wait for that idle connection to close.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fetch("GET", url(*server, "/a")).body, QByteArray("a"));
        // The client keeps no idle connection open that the server would
        // have to wait out.
        QElapsedTimer clock;
        clock.start();
        server.reset();
        // 4000 ms is far below any keep-alive wait, so a destructor that waited on idle
        // connections would fail this check.
        QVERIFY2(clock.elapsed() < 4000, QByteArray::number(clock.elapsed()).constData());
    }

    void cutMidBodyIsNetworkError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("short text") << QByteArray("0123456789");
        // One byte halves to zero (rounded down), so only the headers go out before the close.
        QTest::newRow("one byte") << QByteArray("x");
        // The large rows make the cut happen after many socket writes instead of within a single
        // packet.
        QTest::newRow("300 KB") << binaryBytes(300 * 1024, 3);
        QTest::newRow("8 MB") << binaryBytes(8 * 1024 * 1024, 4);
    }

    void cutMidBodyIsNetworkError()
    {
        QFETCH(QByteArray, body);
        standin::Server server;
        standin::Reply cut{200, str(body)};
        cut.contentType = "application/octet-stream";
        cut.cutMidBody = true;
        server.queue("/file", cut);

        QNetworkReply* reply = start("GET", url(server, "/file"));
        qint64 announced = -1;
        // Records the announced Content-Length as soon as the headers arrive, before the early
        // close reports an error. The lambda captures reply and announced by reference; both
        // outlive finish().
        connect(reply, &QNetworkReply::metaDataChanged, this,
                [&] { announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(); });
        const Answer a = finish(reply);
        QVERIFY(a.finished);
        QCOMPARE(announced, qint64(body.size()));
        QCOMPARE(a.error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(a.body.size() <= body.size() / 2);
        // The client may have received fewer bytes than were sent, but what it has must be an
        // exact prefix of the full body.
        QCOMPARE(a.body, body.left(a.body.size()));
    }

    void twentyMegabytesUpAndDown()
    {
        const QByteArray up = binaryBytes(20 * 1024 * 1024, 11);
        const QByteArray down = binaryBytes(20 * 1024 * 1024, 12);
        standin::Server server;
        server.on("/upload", [](const standin::Request& r) {
            // The handler answers with the received byte count, so the upload's size is checked in
            // the reply and its content through the record.
            return standin::Reply{200, std::to_string(r.body.size()), "text/plain"};
        });
        standin::Reply big{200, str(down), "application/octet-stream"};
        server.queue("/download", big);

        const Answer upAnswer = fetch("POST", url(server, "/upload"), up, "application/octet-stream");
        QVERIFY(upAnswer.finished);
        QCOMPARE(upAnswer.status, 200);
        QCOMPARE(upAnswer.body, QByteArray::number(up.size()));
        const auto reqs = server.requests("/upload");
        QCOMPARE(reqs.size(), size_t(1));
        // A view over the recorded std::string avoids making another 20 MB copy just for the
        // comparison.
        QVERIFY(QByteArrayView(reqs[0].body.data(), qsizetype(reqs[0].body.size())) == up);

        const Answer downAnswer = fetch("GET", url(server, "/download"));
        QVERIFY(downAnswer.finished);
        QCOMPARE(downAnswer.error, QNetworkReply::NoError);
        QCOMPARE(downAnswer.body.size(), down.size());
        QVERIFY(downAnswer.body == down);
    }

    void multipartUploadFromQt()
    {
        standin::Server server;
        server.on("/upload.php", [](const standin::Request&) { return standin::Reply{200, "stored"}; });

        // File content that contains what looks like part boundaries.
        const QByteArray fileContent = "\r\n--\r\n" + binaryBytes(64 * 1024, 5) + "\r\n--x--\r\n";
        // The JSON contains '&', '+' and "%41"; in a multipart body these must reach form
        // undecoded and unsplit.
        const QByteArray dataJson = R"({"a":"x&y+z %41"})";

        // Allocated on the heap and given the reply as its parent below, so it lives for the whole
        // upload and is freed along with the reply.
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart text;
        text.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant("form-data; name=\"data_json\""));
        text.setBody(dataJson);
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QVariant("form-data; name=\"uploaded_file\"; filename=\"photo 1.jpg\""));
        file.setHeader(QNetworkRequest::ContentTypeHeader, QVariant("image/jpeg"));
        file.setBody(fileContent);
        multi->append(text);
        multi->append(file);

        QNetworkReply* reply = nam.post(QNetworkRequest(url(server, "/upload.php")), multi);
        multi->setParent(reply);
        const Answer a = finish(reply);
        QVERIFY(a.finished);
        QCOMPARE(a.body, QByteArray("stored"));

        const auto reqs = server.requests("/upload.php");
        QCOMPARE(reqs.size(), size_t(1));
        const standin::Request& r = reqs[0];
        QVERIFY(r.isMultipart());
        QVERIFY(qba(r.header("Content-Type")).startsWith("multipart/form-data; boundary="));
        // The recorded body length must match the announced Content-Length, so the whole multipart
        // body was read before the request was recorded.
        QCOMPARE(qba(r.header("Content-Length")), QByteArray::number(qsizetype(r.body.size())));
        QVERIFY(qba(r.body).contains(fileContent));

        QCOMPARE(r.files.size(), size_t(1));
        // The file part counts as a file because its disposition carries a filename; the space in
        // "photo 1.jpg" is kept as sent.
        QVERIFY(r.files.count("uploaded_file") == 1);
        const auto& f = r.files.at("uploaded_file");
        QCOMPARE(qba(f.filename), QByteArray("photo 1.jpg"));
        QCOMPARE(qba(f.contentType), QByteArray("image/jpeg"));
        QCOMPARE(qba(f.content).size(), fileContent.size());
        QVERIFY(qba(f.content) == fileContent);
        // Plain parts land in form undecoded, as in PHP's $_POST.
        QCOMPARE(toMap(r.form), StringMap({{"data_json", dataJson}}));
    }

    void multipartEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<StringMap>("form");
        QTest::addColumn<QStringList>("files");     // "name|filename|content|type"

        // The quoted boundary contains ';' and must be unquoted. The preamble before the first
        // boundary is ignored, lower-case header names are accepted, and a ';' inside a quoted
        // filename does not end the filename.
        QTest::newRow("quoted boundary, preamble, lower-case headers")
            << QByteArray("multipart/form-data; boundary=\"b;1\"")
            << QByteArray("preamble\r\n--b;1\r\ncontent-disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
                          "--b;1\r\ncontent-disposition: form-data; name=\"uploaded_file\"; filename=\"a;b.txt\"\r\n"
                          "content-type: text/plain\r\n\r\nhello\r\n--b;1--\r\n")
            << StringMap{{"k", "v"}} << QStringList{"uploaded_file|a;b.txt|hello|text/plain"};
        // filename="" still makes a file part, with an empty filename and empty content; a part
        // without Content-Type gives "". The closing boundary has no trailing CRLF, and the
        // repeated field "k" keeps "2".
        QTest::newRow("empty file, no part type, repeated field keeps last")
            << QByteArray("multipart/form-data; boundary=XyZ")
            << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n"
                          "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n1\r\n"
                          "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n2\r\n--XyZ--")
            << StringMap{{"k", "2"}} << QStringList{"f|||"};
        // The name and value contain '=' and '&', but multipart fields are taken verbatim and
        // never split like a url-encoded body.
        QTest::newRow("body is not parsed as a url-encoded form")
            << QByteArray("multipart/form-data; boundary=B")
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"a=1&b\"\r\n\r\nx=y&z\r\n--B--\r\n")
            << StringMap{{"a=1&b", "x=y&z"}} << QStringList{};
    }

    void multipartEdgeCases()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(StringMap, form);
        QFETCH(QStringList, files);

        standin::Server server;
        // No handler is registered, so the client gets 404, but the request is still recorded and
        // parsed.
        const Answer a = fetch("POST", url(server, "/m"), body, contentType);
        QVERIFY(a.finished);
        const auto reqs = server.requests("/m");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(qba(reqs[0].body), body);
        QCOMPARE(qba(reqs[0].header("Content-Type")), contentType);
        QCOMPARE(toMap(reqs[0].form), form);
        QStringList got;
        // Each file part is flattened to "name|filename|content|type". files is ordered by name,
        // so the list order is fixed and can be compared with QCOMPARE.
        for (const auto& [name, f] : reqs[0].files)
            got << QString::fromStdString(name + "|" + f.filename + "|" + f.content + "|" + f.contentType);
        QCOMPARE(got, files);
    }
};

// Provides a QCoreApplication event loop without a GUI, which the network manager and
// QSignalSpy::wait need. The moc include is needed because the Q_OBJECT class is defined in this
// .cpp file.
QTEST_GUILESS_MAIN(TstStandin)
#include "tst_standin.moc"
