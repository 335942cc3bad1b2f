#pragma once
#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>

class QIODevice;
class QNetworkReply;
class QTemporaryFile;

namespace vorn {

class HttpTask;

// The HTTP service under every HttpTask: one long-lived access manager, a
// transfer time-out, no local cache, and the table of running transfers.
class HttpService : public QObject
{
    Q_OBJECT
public:
    static HttpService &instance();

    QNetworkAccessManager *manager();

    // Time-out of a transfer without progress, in milliseconds (30 s unless set).
    int transferTimeout() const;
    void setTransferTimeout(int ms);

    // The largest answer body taken, in bytes (the build's setting, 256 MB
    // unless set). A longer answer is cut off as soon as it passes the limit
    // (or at once when its announced length does) and its task fails with
    // tooLargeText().
    qint64 maxReplySize() const { return m_maxReply; }
    void setMaxReplySize(qint64 bytes);
    static QString tooLargeText(qint64 limit);

    // The running transfers by task id. The table does not exist (nullptr)
    // before the first transfer of the process; a transfer is in it from the
    // moment it starts until it completes.
    const QHash<int, QPointer<HttpTask>> *runningTransfers() const;

    // Puts "https://" in front of an address that has no ":" at all.
    static QString completeUrl(const QString &address);

private:
    friend class HttpTask;
    HttpService();
    int startTransfer(HttpTask *task);
    void endTransfer(int id);

    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<QHash<int, QPointer<HttpTask>>> m_running;
    int m_nextId = 1;
    qint64 m_maxReply = 0;
};

// One HTTP exchange: a POST of text, a multipart POST of a file or a GET whose
// response is kept until the task is released. A task can be used again for a
// new request once the previous one has completed.
class HttpTask : public QObject
{
    Q_OBJECT
public:
    explicit HttpTask(const QString &name = QString(), QObject *owner = nullptr);
    ~HttpTask() override;

    QString name() const { return m_name; }
    QObject *owner() const { return m_owner; }

    // POST of the UTF-8 bytes of text, not percent-encoded.
    void postString(const QString &url, const QString &text);
    // multipart/form-data POST of one file under the given field name.
    void postFile(const QString &url, const QString &field, const QString &dir, const QString &fileName);
    // multipart/form-data POST of text fields (in the given order) and one
    // file part under fileField, with its file name and content type; the
    // file is streamed from disk. A file that cannot be opened fails the task
    // (its completion is still delivered on a later turn).
    void postForm(const QString &url, const QList<QPair<QString, QString>> &fields, const QString &fileField,
                  const QString &filePath, const QString &fileName, const QString &contentType);
    // GET; the response body is kept (in a temporary file) until release().
    void download(const QString &url);

    // Waits for the completion of the current request; completes at once when
    // it has already completed. Gives the success flag.
    QCoro::Task<bool> waitDone();

    bool isRunning() const { return m_running; }
    bool isDone() const { return m_done; }
    bool success() const { return m_success; }
    // The error text of a failed request: the answer body when a status outside
    // 200-299 came with one, else the description of the failure.
    QString errorMessage() const { return m_error; }
    int status() const { return m_status; }
    int taskId() const { return m_taskId; }

    // The answer body as UTF-8 text (POST requests).
    QString getString() const;
    QByteArray getBytes() const;
    // The kept response of a GET after a success, opened for reading from its
    // start; nullptr otherwise. Owned by the task.
    QIODevice *responseStream();

    // Frees what the task kept of its last response.
    void release();

Q_SIGNALS:
    void jobDone(bool success, const QString &error);
    // Bytes received so far and the total (-1 when unknown) of a GET.
    void progress(qint64 received, qint64 total);

private:
    void start(QNetworkReply *reply, bool toFile);
    void reset();
    bool refusedAtQuit();
    void onReadyRead();
    void onFinished();
    bool bodyCutShort(QNetworkReply *reply);
    // Stops the transfer when the answer passes the size limit; true then.
    bool stopWhenTooLarge(qint64 size);

    QString m_name;
    QPointer<QObject> m_owner;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    std::unique_ptr<QTemporaryFile> m_file;
    bool m_toFile = false;
    QString m_writeError;
    qint64 m_received = 0;
    bool m_tooLarge = false;
    bool m_running = false;
    bool m_done = false;
    bool m_success = false;
    QString m_error;
    int m_status = 0;
    int m_taskId = -1;
};

} // namespace vorn
