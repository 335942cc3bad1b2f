// HttpTask and HttpService against the stand-in server over loopback.

#include "platform/httptask.h"
#include "vorn_settings.h"

#include "answers.h"
#include "recordingproxy.h"
#include "standin.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vorn;
using vorn::test::closedPort;
using vorn::test::RecordingProxy;

namespace {

// Copies by explicit length, so NUL bytes inside the data survive the conversion.
QByteArray qba(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The reverse of qba, also by explicit length, so binary bodies pass to the server unchanged.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// Bytes of every value, NUL and line breaks included.
QByteArray binaryBytes(int size)
{
    // Fills the buffer from a fixed seed, so every run produces the same mixed bytes, including
    // NUL, CR and LF, which would show any text-mode change to the data.
    QByteArray out(size, '\0');
    quint32 x = 0x9e3779b9u;
    // Shift-and-xor steps advance the state; only its low 8 bits are stored at each position.
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}

// Writes into flags owned by the caller, so a test can see whether and how the wait ended even
// after the task object is deleted.
QCoro::Task<void> awaitDone(HttpTask *task, bool *finished, bool *result)
{
    *result = co_await task->waitDone();
    *finished = true;
}

// The default content type is an HTML page in UTF-8; the binary and JSON cases pass their own
// type.
standin::Reply reply(int status, const std::string &body, const std::string &contentType = "text/html; charset=UTF-8")
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

} // namespace

using FormMap = QMap<QString, QString>;

class TstHttpTask : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    QString base;

    // Drives the task's waitDone() on the event loop for at most timeoutMs and returns its value,
    // which the tests read as success or failure.
    bool run(HttpTask &task, int timeoutMs = 10000) { return test::runTask(task.waitDone(), timeoutMs); }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything in this process has started a transfer.
        QVERIFY(HttpService::instance().runningTransfers() == nullptr);
        // The service starts with a 30000 ms transfer time-out.
        QCOMPARE(HttpService::instance().transferTimeout(), 30000);
        server = std::make_unique<standin::Server>();
        base = QString::fromStdString(server->baseUrl());
    }

    void cleanup()
    {
        // Restores the configured time-out on the shared service, since
        // transferTimeoutFailsTheTask lowers it and the change would otherwise carry into later
        // tests.
        HttpService::instance().setTransferTimeout(settings::HttpTimeoutMs);
        // Clears the application proxy set by the proxy test, so later tests connect directly.
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        // Forgets recorded requests, so each test counts only its own.
        server->clearRequests();
    }

    void postBodyArrivesAsItStands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FormMap>("form");

        // The raw body is sent unchanged; the server's form parser then turns '+' and %20 into
        // spaces and leaves the lone '%' as it is.
        QTest::newRow("ampersand plus percent")
            << QStringLiteral("a=1&b=x+y%20z&c=100%")
            << FormMap{{"a", "1"}, {"b", "x y z"}, {"c", "100%"}};
        QTest::newRow("non-ASCII letters")
            << QStringLiteral("nombre=José Ñandú €")
            << FormMap{{"nombre", QStringLiteral("José Ñandú €")}};
        // A JSON value holding '&' is cut by a PHP server at that character:
        // the body is sent as it stands, without percent-encoding.
        QTest::newRow("JSON with ampersand")
            << QStringLiteral("data_json={\"correo\":\"a&b=c\"}")
            << FormMap{{"data_json", "{\"correo\":\"a"}, {"b", "c\"}"}};
        // An empty body still makes a POST, and the server parses no fields from it.
        QTest::newRow("empty body") << QString() << FormMap{};
    }

    void postBodyArrivesAsItStands()
    {
        QFETCH(QString, text);
        QFETCH(FormMap, form);
        // The reply holds a non-ASCII character, so getString() must decode the UTF-8 bytes.
        server->queue("/echo.php", reply(200, "respuesta ñ"));

        HttpTask task;
        task.postString(base + "/echo.php", text);
        QVERIFY(run(task));
        QVERIFY(task.success());
        QVERIFY(task.isDone());
        QVERIFY(!task.isRunning());
        QCOMPARE(task.status(), 200);
        QCOMPARE(task.errorMessage(), QString());
        QCOMPARE(task.getString(), QStringLiteral("respuesta ñ"));

        const auto reqs = server->requests("/echo.php");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
        // The body is compared byte for byte with the UTF-8 form of the text: no percent-encoding
        // or other rewrite happens.
        QCOMPARE(qba(reqs[0].body), text.toUtf8());
        FormMap got;
        for (const auto &[k, v] : reqs[0].form)
            got.insert(QString::fromStdString(k), QString::fromStdString(v));
        QCOMPARE(got, form);
    }

    void successStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Rows cover the success range: 204 gives an empty body, and 299 is its upper edge.
        QTest::newRow("200") << 200 << QByteArray("{\"state\":1}");
        QTest::newRow("201") << 201 << QByteArray("creado");
        QTest::newRow("204 without body") << 204 << QByteArray();
        QTest::newRow("299") << 299 << QByteArray("borde");
    }

    void successStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->queue("/ok.php", reply(status, str(body)));
        HttpTask task;
        task.postString(base + "/ok.php", "x=1");
        QVERIFY(run(task));
        QCOMPARE(task.status(), status);
        QCOMPARE(task.getBytes(), body);
        QCOMPARE(task.errorMessage(), QString());
    }

    void failingAnswer_data()
    {
        QTest::addColumn<bool>("get");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        const QByteArray page = "<html><body><h1>500 Internal Server Error</h1></body></html>";
        QTest::newRow("POST 500 with page") << false << 500 << page << QString::fromUtf8(page);
        // With an error status and an empty body, errorMessage falls back to a fixed text; with a
        // body, the body itself becomes the message.
        QTest::newRow("POST 404 empty") << false << 404 << QByteArray() << QStringLiteral("request completed with error");
        QTest::newRow("POST 500 empty") << false << 500 << QByteArray() << QStringLiteral("request completed with error");
        QTest::newRow("POST 403 UTF-8 text") << false << 403 << QByteArray("Acceso denegado: sesión vencida")
                                             << QStringLiteral("Acceso denegado: sesión vencida");
        // An informational status carries no body by definition.
        QTest::newRow("POST 199") << false << 199 << QByteArray("informativo")
                                  << QStringLiteral("request completed with error");
        // 300 lies just past the success range, so it fails, and its body becomes the message.
        QTest::newRow("POST 300 body") << false << 300 << QByteArray("varias opciones")
                                       << QStringLiteral("varias opciones");
        QTest::newRow("GET 500 with page") << true << 500 << page << QString::fromUtf8(page);
        QTest::newRow("GET 404 empty") << true << 404 << QByteArray() << QStringLiteral("request completed with error");
    }

    void failingAnswer()
    {
        QFETCH(bool, get);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        server->queue("/fail.php", reply(status, str(body)));

        HttpTask task;
        bool signalled = false;
        bool signalOk = true;
        QString signalError;
        // The jobDone signal must carry the same result and message as the task's getters.
        connect(&task, &HttpTask::jobDone, this, [&](bool ok, const QString &e) {
            signalled = true;
            signalOk = ok;
            signalError = e;
        });
        if (get)
            task.download(base + "/fail.php");
        else
            task.postString(base + "/fail.php", "x=1");
        // A failing status makes waitDone report false while isDone is still set.
        QCOMPARE(run(task), false);
        QVERIFY(task.isDone());
        QVERIFY(!task.success());
        QCOMPARE(task.status(), status);
        QCOMPARE(task.errorMessage(), error);
        QVERIFY(signalled);
        QCOMPARE(signalOk, false);
        QCOMPARE(signalError, error);
        // No response stream is kept for a failed answer, not even for a GET.
        QVERIFY(task.responseStream() == nullptr);
    }

    void transportFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("connection refused") << "refused" << QStringLiteral("Connection refused");
        QTest::newRow("cut mid-body") << "cut" << QStringLiteral("Connection closed");
        QTest::newRow("cut mid-body of a large GET") << "cut-get" << QStringLiteral("Connection closed");
        QTest::newRow("TLS against a plain port") << "tls"
            << QStringLiteral("SSL handshake failed: Error during SSL handshake: "
                              "error:0A00010B:SSL routines::wrong version number");
    }

    void transportFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QString url;
        if (kind == "refused") {
            // closedPort gives a local port with nothing listening on it, so the connection is
            // refused.
            url = QStringLiteral("http://127.0.0.1:%1/x.php").arg(closedPort());
        } else if (kind.startsWith("cut")) {
            // A small text body for the POST row and a 600000-byte binary body for the GET row; in
            // both, the server closes the connection partway through the body.
            standin::Reply r = reply(200, kind == "cut" ? std::string(4000, 'A') : str(binaryBytes(600000)));
            r.cutMidBody = true;
            server->queue("/cut.php", r);
            url = base + "/cut.php";
        } else {
            // https sent to the server's plain HTTP port, so the TLS handshake fails.
            url = QStringLiteral("https://127.0.0.1:%1/x.php").arg(server->port());
        }
        HttpTask task;
        if (kind == "cut-get")
            task.download(url);
        else
            task.postString(url, "x=1");
        QCOMPARE(run(task), false);
        QCOMPARE(task.errorMessage(), error);
        // Nothing of a failed answer is offered as its body.
        QCOMPARE(task.getString(), QString());
        QVERIFY(task.responseStream() == nullptr);
    }

    // A compressed answer announces its compressed length; the whole
    // decompressed body is a complete answer, not a cut one.
    void compressedAnswerIsComplete_data()
    {
        QTest::addColumn<bool>("get");
        QTest::addColumn<QByteArray>("plain");
        // Shorter than its compressed form, and much longer.
        QTest::newRow("short POST") << false << QByteArray("ok");
        QTest::newRow("short GET") << true << QByteArray("{}");
        QTest::newRow("long POST") << false << QByteArray(20000, 'A');
    }

    void compressedAnswerIsComplete()
    {
        QFETCH(bool, get);
        QFETCH(QByteArray, plain);
        // qCompress puts a 4-byte length before the zlib stream; mid(4) removes it, leaving the
        // form that Content-Encoding deflate carries.
        standin::Reply r = reply(200, str(qCompress(plain).mid(4)), "application/json");
        r.headers = {{"Content-Encoding", "deflate"}};
        server->queue("/deflate.php", r);
        HttpTask task;
        if (get)
            task.download(base + "/deflate.php");
        else
            task.postString(base + "/deflate.php", "x=1");
        QVERIFY2(run(task), qPrintable(task.errorMessage()));
        // A GET result is read from the response stream, and a POST result through getBytes.
        QCOMPARE(get ? task.responseStream()->readAll() : task.getBytes(), plain);
    }

    void completeUrl_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        QTest::newRow("bare host and path") << "api.example.com/api_vorn_apps/api.php"
                                            << "https://api.example.com/api_vorn_apps/api.php";
        QTest::newRow("bare host") << "localhost" << "https://localhost";
        QTest::newRow("empty") << "" << "https://";
        QTest::newRow("http kept") << "http://h.example/x" << "http://h.example/x";
        QTest::newRow("https kept") << "https://h.example/x" << "https://h.example/x";
        QTest::newRow("host with port kept") << "localhost:8080/x" << "localhost:8080/x";
        QTest::newRow("colon only in query kept") << "h.example/x?t=1:2" << "h.example/x?t=1:2";
    }

    void completeUrl()
    {
        QFETCH(QString, address);
        QFETCH(QString, url);
        QCOMPARE(HttpService::completeUrl(address), url);
    }

    // The scheme and port the client really uses show in the first line it
    // sends to an HTTP proxy: a tunnel to port 443 for https, the full
    // address for http.
    void addressWithoutColonGoesOverHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("firstLine");
        // A .invalid name never resolves. The transfer fails, but only after the proxy has
        // recorded the first line, which is all the test needs.
        QTest::newRow("bare host") << "vorn-host.invalid/base/api.php" << "CONNECT vorn-host.invalid:443 HTTP/1.1";
        QTest::newRow("http address") << "http://vorn-host.invalid/base/api.php"
                                      << "POST http://vorn-host.invalid/base/api.php HTTP/1.1";
    }

    void addressWithoutColonGoesOverHttps()
    {
        QFETCH(QString, address);
        QFETCH(QString, firstLine);
        RecordingProxy proxy;
        // Every connection goes through the recording proxy, which keeps the first line of each
        // request.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        HttpTask task;
        task.postString(address, "x=1");
        // The proxy answers no request, so the task fails with some non-empty message.
        QCOMPARE(run(task), false);
        QVERIFY(!proxy.firstLines.isEmpty());
        QCOMPARE(proxy.firstLines.first(), firstLine);
        QVERIFY(!task.errorMessage().isEmpty());
    }

    void runningTransfersTable()
    {
        standin::Reply slow = reply(200, "tarde");
        // The 600 ms delay keeps the transfer running long enough to inspect the table.
        slow.delayMs = 600;
        server->queue("/slow.php", slow);

        HttpTask task;
        task.postString(base + "/slow.php", "x=1");
        // The table is owned by the service; the end of the test checks that the same pointer is
        // still returned.
        const auto *table = HttpService::instance().runningTransfers();
        QVERIFY(table != nullptr);
        const int id = task.taskId();
        QVERIFY(task.isRunning());
        QCOMPARE(table->size(), 1);
        QVERIFY(table->contains(id));
        // The entry for the id points back at this task object.
        QCOMPARE(table->value(id).data(), &task);
        // Waiting until the server has the request shows that the entry stays while the answer is
        // still pending.
        QVERIFY(test::waitUntil([&]() { return server->requests("/slow.php").size() == 1; }, 5000));
        QVERIFY(table->contains(id));
        QVERIFY(task.isRunning());

        QVERIFY(run(task));
        // The entry is removed once the transfer completes.
        QVERIFY(!table->contains(id));
        QCOMPARE(table->size(), 0);
        QCOMPARE(HttpService::instance().runningTransfers(), table);

        // A failed transfer leaves the table too.
        HttpTask refused;
        refused.postString(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()), "x");
        const int id2 = refused.taskId();
        // Each transfer gets a new id.
        QVERIFY(id2 != id);
        QVERIFY(table->contains(id2));
        QCOMPARE(run(refused), false);
        QVERIFY(!table->contains(id2));
        QCOMPARE(table->size(), 0);
    }

    void getKeepsResponseUntilRelease()
    {
        const QByteArray bytes = binaryBytes(300000);
        server->queue("/file.bin", reply(200, str(bytes), "application/octet-stream"));

        HttpTask task;
        qint64 lastReceived = -1;
        // progress reports the bytes received so far; the last report must equal the body size.
        connect(&task, &HttpTask::progress, this, [&](qint64 received, qint64) { lastReceived = received; });
        task.download(base + "/file.bin");
        // Nothing can be read until the transfer has finished.
        QVERIFY(task.responseStream() == nullptr);
        QVERIFY(run(task));
        QCOMPARE(QString::fromStdString(server->requests("/file.bin").at(0).method), QStringLiteral("GET"));
        QCOMPARE(lastReceived, qint64(bytes.size()));

        QIODevice *stream = task.responseStream();
        QVERIFY(stream != nullptr);
        QCOMPARE(stream->readAll(), bytes);
        // Kept: offered again from its start, also after other events ran.
        QTest::qWait(50);
        stream = task.responseStream();
        QVERIFY(stream != nullptr);
        QCOMPARE(stream->readAll(), bytes);

        // release() drops the kept response, after which no stream is offered.
        task.release();
        QVERIFY(task.responseStream() == nullptr);
    }

    void noLocalCache()
    {
        standin::Reply first = reply(200, "uno");
        // The reply allows caching for an hour, yet both downloads must reach the server, so no
        // local cache answers the second.
        first.headers = {{"Cache-Control", "public, max-age=3600"}};
        standin::Reply second = reply(200, "dos");
        second.headers = first.headers;
        server->queue("/cached.txt", first);
        server->queue("/cached.txt", second);

        HttpTask a;
        a.download(base + "/cached.txt");
        QVERIFY(run(a));
        QCOMPARE(a.responseStream()->readAll(), QByteArray("uno"));
        HttpTask b;
        b.download(base + "/cached.txt");
        QVERIFY(run(b));
        QCOMPARE(b.responseStream()->readAll(), QByteArray("dos"));
        QCOMPARE(server->requests("/cached.txt").size(), size_t(2));
    }

    void postFileArrivesAsMultipart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QStringLiteral("copia ruta 1.db");
        const QByteArray content = binaryBytes(70000);
        {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        server->queue("/upBackup.php", reply(200, "subido"));

        HttpTask task;
        // postFile takes the directory and the file name separately; the file part carries that
        // name.
        task.postFile(base + "/upBackup.php", QStringLiteral("uploaded_file"), dir.path(), name);
        QVERIFY(run(task));
        QCOMPARE(task.getString(), QStringLiteral("subido"));

        const auto reqs = server->requests("/upBackup.php");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
        QVERIFY(reqs[0].isMultipart());
        QCOMPARE(reqs[0].files.size(), size_t(1));
        QVERIFY(reqs[0].files.count("uploaded_file") == 1);
        const auto &part = reqs[0].files.at("uploaded_file");
        QCOMPARE(QString::fromStdString(part.filename), name);
        QCOMPARE(qba(part.content), content);
    }

    void postFileMissingFails()
    {
        QTemporaryDir dir;
        HttpTask task;
        // The file is missing, so the task fails before sending, with the system's message, and no
        // request reaches the server.
        task.postFile(base + "/upBackup.php", QStringLiteral("uploaded_file"), dir.path(), QStringLiteral("no-existe.db"));
        QCOMPARE(run(task), false);
        QVERIFY(!task.success());
        QCOMPARE(task.errorMessage(), QStringLiteral("No such file or directory"));
        QCOMPARE(server->requests("/upBackup.php").size(), size_t(0));
    }

    // The fields arrive as the server reads them ($_POST, including a '+'
    // and a quote), the file part with its name, type and every byte.
    void postFormArrivesWithFieldsAndTypedFile_data()
    {
        QTest::addColumn<QString>("allInfo");
        QTest::addColumn<int>("size");
        QTest::newRow("small") << QStringLiteral("eyJhIjoxfQ==") << 10;
        // Field values with '+', '&', '=', accents and quotes must arrive unchanged; the
        // 300000-byte file makes the upload large.
        QTest::newRow("plus, ampersand and accents") << QStringLiteral("a+b&c=ñ \"x\"") << 300000;
    }

    void postFormArrivesWithFieldsAndTypedFile()
    {
        QFETCH(QString, allInfo);
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString name = QStringLiteral("bk-7.zip");
        const QByteArray content = binaryBytes(size);
        {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        server->queue("/upBackup.php", reply(200, "{\"state\":1}"));
        HttpTask task;
        // Unlike postFile, postForm takes the full file path, plus the name and content type for
        // the file part.
        task.postForm(base + "/upBackup.php",
                      {{QStringLiteral("correo"), QStringLiteral("ruta+1@example.com")},
                       {QStringLiteral("code"), QStringLiteral("bk-7")},
                       {QStringLiteral("file_local"), name},
                       {QStringLiteral("allInfo"), allInfo}},
                      QStringLiteral("uploaded_file"), dir.filePath(name), name, QStringLiteral("application/zip"));
        QVERIFY(run(task));
        const auto reqs = server->requests("/upBackup.php");
        QCOMPARE(reqs.size(), size_t(1));
        QVERIFY(reqs[0].isMultipart());
        QCOMPARE(QString::fromStdString(reqs[0].form.at("correo")), QStringLiteral("ruta+1@example.com"));
        QCOMPARE(QString::fromStdString(reqs[0].form.at("code")), QStringLiteral("bk-7"));
        QCOMPARE(QString::fromStdString(reqs[0].form.at("file_local")), name);
        QCOMPARE(QString::fromStdString(reqs[0].form.at("allInfo")), allInfo);
        QCOMPARE(reqs[0].files.size(), size_t(1));
        const auto &part = reqs[0].files.at("uploaded_file");
        QCOMPARE(QString::fromStdString(part.filename), name);
        QCOMPARE(QString::fromStdString(part.contentType), QStringLiteral("application/zip"));
        QCOMPARE(qba(part.content), content);
    }

    void postFormMissingFileFailsWithoutRequest()
    {
        QTemporaryDir dir;
        HttpTask task;
        task.postForm(base + "/upBackup.php", {{QStringLiteral("code"), QStringLiteral("x")}}, QStringLiteral("uploaded_file"),
                      dir.filePath(QStringLiteral("no.zip")), QStringLiteral("no.zip"), QStringLiteral("application/zip"));
        QCOMPARE(run(task), false);
        QCOMPARE(task.errorMessage(), QStringLiteral("No such file or directory"));
        QCOMPARE(server->requests("/upBackup.php").size(), size_t(0));
    }

    void transferTimeoutFailsTheTask()
    {
        // Lowered on the shared service; cleanup restores it.
        HttpService::instance().setTransferTimeout(500);
        QCOMPARE(HttpService::instance().transferTimeout(), 500);
        standin::Reply late = reply(200, "demasiado tarde");
        // The 60 s delay is far beyond the 500 ms time-out.
        late.delayMs = 60000;
        server->queue("/late.php", late);

        QElapsedTimer clock;
        clock.start();
        HttpTask task;
        task.postString(base + "/late.php", "x=1");
        QCOMPARE(run(task), false);
        // Far below the answer's delay: the time-out ended the transfer.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // The time-out aborts the transfer, which is reported as "Operation canceled".
        QCOMPARE(task.errorMessage(), QStringLiteral("Operation canceled"));
        QCOMPARE(task.getString(), QString());
        // A timed-out transfer also leaves the table.
        QVERIFY(!HttpService::instance().runningTransfers()->contains(task.taskId()));
    }

    void reusedTask()
    {
        server->queue("/uno.php", reply(200, "r1"));
        server->queue("/dos.php", reply(200, "r2"));
        server->queue("/tres.bin", reply(200, "r3"));

        HttpTask task;
        // A failure first, then two successes on the same task.
        task.postString(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()), "x");
        QCOMPARE(run(task), false);
        QVERIFY(!task.errorMessage().isEmpty());

        task.postString(base + "/uno.php", "primero");
        // Starting a new transfer clears the done state at once.
        QVERIFY(task.isRunning());
        QVERIFY(!task.isDone());
        QVERIFY(run(task));
        QCOMPARE(task.getString(), QStringLiteral("r1"));
        QCOMPARE(task.errorMessage(), QString());
        const int firstId = task.taskId();

        task.postString(base + "/dos.php", "segundo");
        QVERIFY(run(task));
        QCOMPARE(task.getString(), QStringLiteral("r2"));
        // Each start gives the task a new taskId.
        QVERIFY(task.taskId() != firstId);

        // The same task switches from POST to GET.
        task.download(base + "/tres.bin");
        QVERIFY(run(task));
        QCOMPARE(task.responseStream()->readAll(), QByteArray("r3"));

        QCOMPARE(qba(server->requests("/uno.php").at(0).body), QByteArray("primero"));
        QCOMPARE(qba(server->requests("/dos.php").at(0).body), QByteArray("segundo"));
    }

    void deletedWhileAwaited()
    {
        standin::Reply slow = reply(200, "nunca");
        slow.delayMs = 60000;
        server->queue("/slow2.php", slow);

        auto *task = new HttpTask;
        task->postString(base + "/slow2.php", "x=1");
        const int id = task->taskId();
        bool finished = false;
        bool result = true;
        // The waiter runs until waitDone suspends and holds pointers to stack flags that outlive
        // it.
        auto waiter = awaitDone(task, &finished, &result);
        QVERIFY(test::waitUntil([&]() { return server->requests("/slow2.php").size() == 1; }, 5000));
        QVERIFY(!finished);

        QElapsedTimer clock;
        clock.start();
        // Deleting the awaited task must resume the waiter with false instead of leaving it
        // waiting for the 60 s answer.
        delete task;
        // Far below the answer's delay: deleting the task ended the wait.
        QVERIFY(test::waitUntil([&]() { return finished; }, 30000));
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(result, false);
        // The deleted task's entry is gone from the table.
        QVERIFY(!HttpService::instance().runningTransfers()->contains(id));
    }
};

// No widgets are used here; the tests need only an event loop for the network.
QTEST_GUILESS_MAIN(TstHttpTask)
#include "tst_httptask.moc"
