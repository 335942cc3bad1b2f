/*
 * Runs HTTP requests through one shared network manager and keeps each answer in memory or, for
 * downloads, in a temporary file. HttpService is a single object that is never deleted, holding
 * the manager, the reply size limit and a table of running tasks under increasing ids; a task
 * enters the table in start and leaves it in onFinished, reset or its destructor. Each request
 * method resets the task, refuses to start during quit, builds the reply and hands it to start,
 * which wires its signals. onReadyRead collects the body under the size limit. onFinished settles
 * success and the error text and emits jobDone, which waitDone awaits; release then frees the
 * body.
 */
#include "platform/httptask.h"

#include "platform/async.h"
#include "platform/files.h"
#include "platform/workfolder.h"
#include "vorn_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>

namespace vorn {

// ---------------------------------------------------------------- HttpService

HttpService &HttpService::instance()
{
    // Made on first use and never deleted.
    static HttpService *service = new HttpService();
    return *service;
}

HttpService::HttpService()
{
    m_manager = new QNetworkAccessManager(this);
    // The transfer timeout aborts a transfer when no data moves for that long.
    m_manager->setTransferTimeout(settings::HttpTimeoutMs);
    m_maxReply = settings::HttpMaxReplyBytes;
}

void HttpService::setMaxReplySize(qint64 bytes)
{
    m_maxReply = bytes;
}

QString HttpService::tooLargeText(qint64 limit)
{
    constexpr qint64 mb = 1024 * 1024;
    // Example: 5242880 gives "5 MB"; 1500000 and 512 are not whole megabytes of at least one, so
    // they give "1500000 bytes" and "512 bytes".
    const QString size = limit >= mb && limit % mb == 0 ? QString::number(limit / mb) + QStringLiteral(" MB")
                                                        : QString::number(limit) + QStringLiteral(" bytes");
    return QStringLiteral("La respuesta del servidor es demasiado grande (más de ") + size + QStringLiteral(").");
}

QNetworkAccessManager *HttpService::manager()
{
    return m_manager;
}

int HttpService::transferTimeout() const
{
    return m_manager->transferTimeout();
}

void HttpService::setTransferTimeout(int ms)
{
    m_manager->setTransferTimeout(ms);
}

const QHash<int, QPointer<HttpTask>> *HttpService::runningTransfers() const
{
    return m_running.get();
}

QString HttpService::completeUrl(const QString &address)
{
    if (address.contains(QLatin1Char(':')))
        return address;
    return QStringLiteral("https://") + address;
}

int HttpService::startTransfer(HttpTask *task)
{
    // Made on the first transfer; runningTransfers gives nullptr until then.
    if (!m_running)
        m_running = std::make_unique<QHash<int, QPointer<HttpTask>>>();
    const int id = m_nextId++;
    m_running->insert(id, task);
    return id;
}

void HttpService::endTransfer(int id)
{
    if (m_running)
        m_running->remove(id);
}

// ------------------------------------------------------------------- HttpTask

HttpTask::HttpTask(const QString &name, QObject *owner) : QObject(owner), m_name(name), m_owner(owner) {}

HttpTask::~HttpTask()
{
    // Disconnecting first keeps the abort's finished signal from reaching onFinished on a task
    // being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_running)
        HttpService::instance().endTransfer(m_taskId);
}

static QNetworkRequest makeRequest(const QString &url)
{
    QNetworkRequest req(QUrl(HttpService::completeUrl(url)));
    // The cache is bypassed both ways: the answer is always fetched and never stored.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return req;
}

void HttpTask::reset()
{
    // An earlier reply is aborted without any jobDone for it, since it is disconnected first.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_running)
        HttpService::instance().endTransfer(m_taskId);
    m_body.clear();
    m_file.reset();
    m_writeError.clear();
    m_received = 0;
    m_tooLarge = false;
    m_running = false;
    m_done = false;
    m_success = false;
    m_error.clear();
    m_status = 0;
}

bool HttpTask::refusedAtQuit()
{
    // No request starts while the application quits; the task fails at once.
    if (!async::endingWaits())
        return false;
    // No jobDone is emitted here; the task counts as done, so waitDone returns false at once.
    m_done = true;
    m_success = false;
    m_error = QStringLiteral("the application is quitting");
    return true;
}

void HttpTask::postString(const QString &url, const QString &text)
{
    reset();
    if (refusedAtQuit())
        return;
    QNetworkRequest req = makeRequest(url);
    // The form content type is what the HTTP layer sends with a POST body when
    // the caller names none; set here only to keep Qt from warning about it.
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    start(HttpService::instance().manager()->post(req, text.toUtf8()), false);
}

void HttpTask::postFile(const QString &url, const QString &field, const QString &dir, const QString &fileName)
{
    reset();
    if (refusedAtQuit())
        return;
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    QString safeName = fileName;
    // Example: a"b.txt is sent as a_b.txt.
    safeName.replace(QLatin1Char('"'), QLatin1Char('_'));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(field, safeName));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    // The QFile is a child of the multipart object, so deleting multi below also deletes the file.
    auto *file = new QFile(dir.endsWith(QLatin1Char('/')) ? dir + fileName : dir + QLatin1Char('/') + fileName, multi);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString err = file->errorString();
        delete multi;
        m_done = true;
        m_success = false;
        m_error = err;
        // The failure is reported through a queued jobDone, so a caller connecting after this call
        // returns still receives it.
        QMetaObject::invokeMethod(this, [this, err]() { Q_EMIT jobDone(false, err); }, Qt::QueuedConnection);
        return;
    }
    part.setBodyDevice(file);
    multi->append(part);
    QNetworkReply *reply = HttpService::instance().manager()->post(makeRequest(url), multi);
    // The multipart object, and with it the file, lives until the reply is deleted.
    multi->setParent(reply);
    start(reply, false);
}

void HttpTask::postForm(const QString &url, const QList<QPair<QString, QString>> &fields, const QString &fileField,
                        const QString &filePath, const QString &fileName, const QString &contentType)
{
    reset();
    if (refusedAtQuit())
        return;
    // Quotes and line breaks would end a header's quoted value early.
    auto headerSafe = [](QString text) {
        // Example: a"b followed by CR LF and c becomes a_b__c.
        for (QChar c : {QLatin1Char('"'), QLatin1Char('\r'), QLatin1Char('\n')})
            text.replace(c, QLatin1Char('_'));
        return text;
    };
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &f : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(headerSafe(f.first)));
        part.setBody(f.second.toUtf8());
        multi->append(part);
    }
    auto *file = new QFile(filePath, multi);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString err = file->errorString();
        delete multi;
        m_done = true;
        m_success = false;
        m_error = err;
        QMetaObject::invokeMethod(this, [this, err]() { Q_EMIT jobDone(false, err); }, Qt::QueuedConnection);
        return;
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(headerSafe(fileField), headerSafe(fileName)));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    filePart.setBodyDevice(file);
    multi->append(filePart);
    QNetworkReply *reply = HttpService::instance().manager()->post(makeRequest(url), multi);
    multi->setParent(reply);
    start(reply, false);
}

void HttpTask::download(const QString &url)
{
    reset();
    if (refusedAtQuit())
        return;
    start(HttpService::instance().manager()->get(makeRequest(url)), true);
}

void HttpTask::start(QNetworkReply *reply, bool toFile)
{
    m_reply = reply;
    m_toFile = toFile;
    m_running = true;
    m_taskId = HttpService::instance().startTransfer(this);
    if (toFile) {
        // Among the run's working files, removed at quit however it comes.
        const QString folder = workfolder::path();
        // Without a work folder, the temporary file goes to Qt's default temporary location.
        m_file = folder.isEmpty() ? std::make_unique<QTemporaryFile>()
                                  : std::make_unique<QTemporaryFile>(files::join(folder, QStringLiteral("http-XXXXXX")));
        // A file that cannot be opened does not stop the transfer: the error is kept and reported
        // when it finishes, and nothing is written.
        if (!m_file->open())
            m_writeError = m_file->errorString();
    }
    // An announced length over the limit stops the transfer before its body.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this]() {
        if (!m_reply)
            return;
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            stopWhenTooLarge(announced.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, &HttpTask::onReadyRead);
    // Progress is forwarded for downloads only.
    if (toFile)
        connect(reply, &QNetworkReply::downloadProgress, this, &HttpTask::progress);
    connect(reply, &QNetworkReply::finished, this, &HttpTask::onFinished);
}

// Runs on each readyRead and once more from onFinished to take the last bytes.
void HttpTask::onReadyRead()
{
    // An aborted reply (a time-out) is closed: nothing more to read.
    if (!m_reply || !m_reply->isOpen())
        return;
    if (m_tooLarge)
        return;
    // Only what still fits is read: a longer answer stops here.
    const qint64 limit = HttpService::instance().maxReplySize();
    // Checked before reading: with a limit of 1000, 900 bytes received and 200 available, 1100
    // exceeds the limit and the chunk is dropped; a limit of zero or less means no limit.
    if (limit > 0 && stopWhenTooLarge(m_received + m_reply->bytesAvailable()))
        return;
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    if (m_toFile) {
        // After the first write error, later chunks are dropped but still counted in m_received.
        if (m_writeError.isEmpty() && m_file->write(chunk) != chunk.size())
            m_writeError = m_file->errorString();
    } else {
        m_body.append(chunk);
    }
}

void HttpTask::onFinished()
{
    QNetworkReply *reply = m_reply;
    // A reply already finished or reset away leaves m_reply null, so a late call does nothing.
    if (!reply)
        return;
    onReadyRead();
    m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool statusOk = m_status >= 200 && m_status <= 299;
    QString error;
    bool ok = false;
    // The size case comes first because the abort it caused also leaves the reply with a network
    // error that would otherwise be reported.
    if (m_tooLarge) {
        error = HttpService::tooLargeText(HttpService::instance().maxReplySize());
    } else if (reply->error() == QNetworkReply::NoError && statusOk) {
        ok = true;
        if (bodyCutShort(reply)) {
            // The connection went before the announced length arrived; the
            // network layer can report such a cut as a complete answer.
            ok = false;
            error = QStringLiteral("Connection closed");
        } else if (!m_writeError.isEmpty()) {
            // The kept response could not be written whole (a full disk).
            ok = false;
            error = QStringLiteral("Cannot keep the response: ") + m_writeError;
        }
    } else if (m_status != 0 && !statusOk) {
        // A failing answer: its body is the error text when it has one.
        QByteArray body;
        // Example: a 404 whose body reads not found gives the error "not found"; for downloads the
        // body is read back from the temporary file.
        if (m_toFile && m_file) {
            m_file->flush();
            m_file->seek(0);
            body = m_file->readAll();
        } else {
            body = m_body;
        }
        error = body.isEmpty() ? QStringLiteral("request completed with error") : QString::fromUtf8(body);
    } else {
        // No HTTP status at all (no connection, a time-out) gives the network layer's text.
        error = reply->errorString();
    }
    if (m_toFile && m_file)
        m_file->flush();
    // A failed task keeps nothing: getBytes is empty and responseStream gives nullptr.
    if (!ok) {
        m_body.clear();
        m_file.reset();
    }
    // m_reply is cleared before the signal so that a handler that resets or starts a new request
    // does not touch this reply; deleteLater is used because this runs inside the reply's finished
    // signal.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    HttpService::instance().endTransfer(m_taskId);
    m_running = false;
    m_done = true;
    m_success = ok;
    m_error = error;
    // Emitted last, so handlers and waitDone see the final state.
    Q_EMIT jobDone(ok, error);
}

bool HttpTask::stopWhenTooLarge(qint64 size)
{
    const qint64 limit = HttpService::instance().maxReplySize();
    // Once triggered, it stays triggered until reset.
    if (m_tooLarge)
        return true;
    if (limit <= 0 || size <= limit || !m_reply)
        return false;
    m_tooLarge = true;
    m_body.clear();
    m_body.squeeze();
    // The temporary file is emptied but kept open.
    if (m_file)
        m_file->resize(0);
    // Aborting finishes the reply (at once or soon): onFinished reports the
    // failure with the size text.
    m_reply->abort();
    return true;
}

bool HttpTask::bodyCutShort(QNetworkReply *reply)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid())
        return false;
    // A compressed answer is announced by its compressed length; what is
    // kept is the decompressed body, so the two cannot be compared.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
        return false;
    const qint64 received = (m_toFile && m_file) ? m_file->size() : m_body.size();
    // Example: a Content-Length of 1000 with 800 bytes kept means the body was cut short.
    return received < announced.toLongLong();
}

QCoro::Task<bool> HttpTask::waitDone()
{
    // A task never started or already finished gives its result at once (false when it never
    // started).
    if (m_done || !m_running)
        co_return m_success;
    QPointer<HttpTask> self(this);
    const bool came = co_await async::signalOrGone(this, &HttpTask::jobDone);
    // self guards against the task being deleted while the coroutine was suspended.
    if (!came || !self)
        co_return false;
    co_return m_success;
}

QString HttpTask::getString() const
{
    // Downloads keep their body in the file, so for them this is empty.
    return QString::fromUtf8(m_body);
}

QByteArray HttpTask::getBytes() const
{
    return m_body;
}

QIODevice *HttpTask::responseStream()
{
    if (!m_done || !m_success || !m_file)
        return nullptr;
    // Rewound on each call, so every reader starts at the first byte.
    m_file->seek(0);
    return m_file.get();
}

void HttpTask::release()
{
    // Nothing is freed while a transfer runs.
    if (m_running)
        return;
    m_body.clear();
    m_body.squeeze();
    m_file.reset();
}

} // namespace vorn
