// The size limit of server answers: an answer longer than the limit fails
// with a plain Spanish text instead of filling the memory, whether its length
// is announced or only shows while it arrives.

#include "core/net/clsapi_php.h"
#include "core/util/map.h"
#include "platform/httptask.h"
#include "vorn_settings.h"

#include "standin.h"
#include "testenv.h"

#include <QTest>

using namespace vorn;

namespace {

// Every test that sets a limit uses this one, so each size in the data rows is a multiple of it or
// one byte either side. tooLargeText(kLimit) gives the wording in bytes, not in MB.
const qint64 kLimit = 10000;

// Copies exactly b.size() bytes, so zero bytes inside the body are kept and do not end the
// standin's std::string body.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// A body that compresses well: its compressed form is far under the limit,
// the body itself is not.
QByteArray repetitive(int size)
{
    // Every 97th byte becomes one of 20 letters from 'b'. For size 200, positions 0, 97 and 194
    // become 'b', 's' ('b'+17) and 'p' ('b'+14); the rest stay 'a', so the body still compresses
    // well.
    QByteArray out(size, 'a');
    for (int i = 0; i < size; i += 97)
        out[i] = char('b' + (i % 20));
    return out;
}

// The body as "Content-Encoding: deflate" (a zlib stream, without the four
// length bytes qCompress puts in front).
QByteArray deflated(const QByteArray &body)
{
    // qCompress's four leading bytes hold the uncompressed length; dropping them leaves the bare
    // zlib stream that the deflate encoding carries on the wire. Level 9 keeps the compressed form
    // as small as it can be.
    return qCompress(body, 9).mid(4);
}

// The only header set is the content type, so a reply built here has no Content-Encoding.
standin::Reply plain(const QByteArray &body)
{
    standin::Reply r;
    r.body = str(body);
    r.contentType = "application/octet-stream";
    return r;
}

// The bytes on the wire are the deflated ones, and the header makes the client inflate them. Only
// the inflated size can then cross the limit.
standin::Reply compressed(const QByteArray &body)
{
    standin::Reply r = plain(deflated(body));
    r.headers = {{"Content-Encoding", "deflate"}};
    return r;
}

} // namespace

class TstReplyLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // Read before any test changes the limit, so that cleanup can put it back.
        m_default = HttpService::instance().maxReplySize();
    }
    // Runs after every test and data row, so a limit set by one row never reaches the next test.
    void cleanup() { HttpService::instance().setMaxReplySize(m_default); }

    void defaultLimitAndText()
    {
        // The default is the settings constant, 256 * 1024 * 1024 bytes. The text shows that size
        // as "256 MB" but shows 10000 in plain bytes.
        QCOMPARE(m_default, qint64(settings::HttpMaxReplyBytes));
        QCOMPARE(qint64(settings::HttpMaxReplyBytes), qint64(256) * 1024 * 1024);
        QCOMPARE(HttpService::tooLargeText(qint64(256) * 1024 * 1024),
                 QStringLiteral("La respuesta del servidor es demasiado grande (más de 256 MB)."));
        QCOMPARE(HttpService::tooLargeText(kLimit),
                 QStringLiteral("La respuesta del servidor es demasiado grande (más de 10000 bytes)."));
    }

    void answersOverTheLimitFail_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<bool>("get");
        // taken: whether the answer is accepted. That decides the expected result, the error text
        // and whether the body can be read.
        QTest::addColumn<bool>("taken");
        QTest::newRow("POST, announced length over the limit") << int(kLimit + 1) << false << false << false;
        QTest::newRow("POST, much longer") << int(kLimit * 50) << false << false << false;
        QTest::newRow("POST, compressed, grows over the limit") << int(kLimit * 20) << true << false << false;
        // A body of exactly kLimit bytes is accepted while kLimit + 1 fails, so the limit itself
        // is allowed.
        QTest::newRow("POST, exactly the limit") << int(kLimit) << false << false << true;
        QTest::newRow("POST, compressed, exactly the limit") << int(kLimit) << true << false << true;
        QTest::newRow("GET, announced length over the limit") << int(kLimit * 3) << false << true << false;
        QTest::newRow("GET, compressed, grows over the limit") << int(kLimit * 20) << true << true << false;
        QTest::newRow("GET, under the limit") << int(kLimit - 1) << false << true << true;
    }

    void answersOverTheLimitFail()
    {
        QFETCH(int, size);
        QFETCH(bool, deflate);
        QFETCH(bool, get);
        QFETCH(bool, taken);

        standin::Server server;
        const QByteArray body = repetitive(size);
        if (deflate)
            QVERIFY(deflated(body).size() < kLimit);
        server.queue("/big", deflate ? compressed(body) : plain(body));
        HttpService::instance().setMaxReplySize(kLimit);

        HttpTask task;
        const QString url = QString::fromStdString(server.baseUrl()) + QStringLiteral("/big");
        if (get)
            task.download(url);
        else
            task.postString(url, QStringLiteral("x=1"));
        // Waits up to 15000 ms for the task; ok is the value its waitDone task gives.
        const bool ok = test::runTask(task.waitDone(), 15000);
        // Exactly one request reaches the server: the failure is not retried.
        QCOMPARE(server.requests("/big").size(), size_t(1));
        QCOMPARE(ok, taken);
        QCOMPARE(task.success(), taken);
        if (taken) {
            // An accepted answer leaves the error message empty. A GET delivers the body through
            // responseStream(), a POST through getBytes().
            QCOMPARE(task.errorMessage(), QString());
            if (get) {
                QIODevice *stream = task.responseStream();
                QVERIFY(stream);
                QCOMPARE(stream->readAll(), body);
            } else {
                QCOMPARE(task.getBytes(), body);
            }
        } else {
            // A refused answer keeps no partial data: getBytes() is empty and there is no stream.
            QCOMPARE(task.errorMessage(), HttpService::tooLargeText(kLimit));
            QVERIFY(task.getBytes().isEmpty());
            QCOMPARE(task.responseStream(), nullptr);
        }
        QVERIFY(!task.isRunning());
    }

    void apiCallOverTheLimitShowsTheText()
    {
        test::TempDocuments docs;
        standin::Server server;
        // The JSON shape is that of a normal answer, but its dataResult alone is 2 * kLimit bytes,
        // so the whole answer is over the limit.
        QByteArray big = "{\"state\":1,\"msj\":\"\",\"dataResult\":\"" + repetitive(int(kLimit * 2)) + "\"}";
        server.queue("/api.php", plain(big));
        HttpService::instance().setMaxReplySize(kLimit);

        clsapi_php api;
        // Initialization runs in this order: serv.initialize(), then setservidor() with the
        // standin's URL, then api.initialize().
        api.serv.initialize();
        QVERIFY(api.setservidor(QString::fromStdString(server.baseUrl())));
        api.initialize();
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("rutas"));
        request.put(QStringLiteral("function"), QStringLiteral("getRutas"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(Map()));
        const Map result = test::runTask(api.Setup(request), 15000);
        // The failure reaches the caller as a map with err set. Its msj only has to contain the
        // size text, not equal it, and dataResult is left out.
        QCOMPARE(values::toBool(result.get(QStringLiteral("err"))), true);
        const QString msj = result.text(QStringLiteral("msj"));
        QVERIFY2(msj.contains(HttpService::tooLargeText(kLimit)), qPrintable(msj));
        QVERIFY(!result.contains(QStringLiteral("dataResult")));
    }

private:
    // The limit read in initTestCase; cleanup restores it.
    qint64 m_default = 0;
};

QTEST_MAIN(TstReplyLimit)
#include "tst_replylimit.moc"
