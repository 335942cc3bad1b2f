#pragma once
// Receives the addresses the application hands to the desktop (a browser,
// a mail program): set it as the URL handler of the schemes a test watches,
//   QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
// and unset the handler before the sink goes away.
#include <QList>
#include <QObject>
#include <QUrl>

namespace vorn::test {

class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace vorn::test
