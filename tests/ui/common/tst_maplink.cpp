// The map link: its payload, the Base64 of the payload's JSON text carried
// percent-encoded in the query value "post", and its hand-over to the
// browser.
#include "testenv.h"
#include "urlsink.h"

#include "core/util/base64.h"
#include "ui/common/maplink.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

#include <vorn_settings.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Base every built link starts from. linkBytes expects it followed directly by
// "/GoogleMap.php?post=", and the opened URL's path keeps its "/api_vorn" prefix.
const QString kServer = QStringLiteral("http://127.0.0.1:8123/api_vorn");

// A name whose payload's Base64 text holds every character that a query
// reader would misread: "+", "/" and a trailing "=".
QString nameWithAwkwardBase64(const QVariant &lat, const QVariant &log)
{
    // Tries up to 6 × 6 × 3 = 108 names. The counts of '?', '>' and U+00F1 change both the JSON
    // bytes and their length, so the Base64 text and its trailing padding change. The first name
    // whose text holds all three characters wins.
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            for (int k = 0; k < 3; ++k) {
                const QString nom = QStringLiteral("José ") + QString(a, QLatin1Char('?')) +
                                    QString(b, QLatin1Char('>')) + QString(k, QChar(0xF1));
                const QString b64 = maplink::encode(maplink::payload(nom, lat, log, QStringLiteral("Calle 1")));
                if (b64.contains(QLatin1Char('+')) && b64.contains(QLatin1Char('/')) &&
                    b64.endsWith(QLatin1Char('=')))
                    return nom;
            }
        }
    }
    // Empty when no combination qualifies. linkBytes checks for this, so the test fails instead of
    // passing on a link with none of the characters that need escaping.
    return QString();
}

} // namespace

class TstMapLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Positions given as text, as numbers and with an empty longitude, to show that payload keeps
    // each QVariant as it is given.
    void payloadCarriesTheValuesAsGiven_data()
    {
        QTest::addColumn<QVariant>("lat");
        QTest::addColumn<QVariant>("log");
        QTest::newRow("text") << QVariant(QStringLiteral("4.6097")) << QVariant(QStringLiteral("-74.0817"));
        QTest::newRow("numbers") << QVariant(4.6097) << QVariant(-74.0817);
        QTest::newRow("longitude empty") << QVariant(QStringLiteral("4.6097")) << QVariant(QString());
    }
    void payloadCarriesTheValuesAsGiven()
    {
        QFETCH(QVariant, lat);
        QFETCH(QVariant, log);
        // The name and address carry '<' and '#', which must reach the JSON unchanged.
        const Map p = maplink::payload(QStringLiteral("Ana <b>"), lat, log, QStringLiteral("Cra 5 # 3-20"));
        // encode yields Base64 text, so decoding its Latin-1 bytes gives back the JSON text.
        const QByteArray json = QByteArray::fromBase64(maplink::encode(p).toLatin1());
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Exactly five keys: key, nom, dr, gps_lat and gps_log.
        QCOMPARE(o.keys().size(), 5);
        QCOMPARE(o.value(QStringLiteral("key")).toString(), QString::fromUtf8(settings::MapLinkKey));
        QCOMPARE(o.value(QStringLiteral("nom")).toString(), QStringLiteral("Ana <b>"));
        QCOMPARE(o.value(QStringLiteral("dr")).toString(), QStringLiteral("Cra 5 # 3-20"));
        // toVariant returns a QString for the text rows and a double for the number rows, so this
        // also checks that the kind of value survives.
        QCOMPARE(o.value(QStringLiteral("gps_lat")).toVariant(), lat);
        QCOMPARE(o.value(QStringLiteral("gps_log")).toVariant(), log);
        // Compact text, no line breaks in the Base64.
        QVERIFY(!json.contains('\n'));
        QVERIFY(!maplink::encode(p).contains(QLatin1Char('\n')));
    }

    void linkBytes_data()
    {
        QTest::addColumn<QVariant>("lat");
        QTest::addColumn<QVariant>("log");
        QTest::newRow("text position") << QVariant(QStringLiteral("4.6097")) << QVariant(QStringLiteral("-74.0817"));
        QTest::newRow("number position") << QVariant(10.25) << QVariant(-75.5);
    }
    void linkBytes()
    {
        QFETCH(QVariant, lat);
        QFETCH(QVariant, log);
        // Chosen per row, because the coordinates also shift the Base64 text.
        const QString nom = nameWithAwkwardBase64(lat, log);
        QVERIFY(!nom.isEmpty());
        const Map p = maplink::payload(nom, lat, log, QStringLiteral("Calle 1"));
        const QString b64 = maplink::encode(p);

        const QUrl url = maplink::link(kServer, p);
        QVERIFY(url.isValid());
        QByteArray expected = b64.toLatin1();
        // Only '+', '/' and '=' are escaped. For example "ab+c/d==" becomes "ab%2Bc%2Fd%3D%3D";
        // every other Base64 character stays as it is.
        expected.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D");
        QCOMPARE(url.toEncoded(), kServer.toUtf8() + "/GoogleMap.php?post=" + expected);
        // A query reader gets the Base64 text back whole, "+" included.
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("post"), QUrl::FullyDecoded), b64);
        // Full round trip: the decoded query value, read back as a map, yields the same name.
        QCOMPARE(base64::tomap(QUrlQuery(url).queryItemValue(QStringLiteral("post"), QUrl::FullyDecoded), true)
                     .text(QStringLiteral("nom")),
                 nom);
    }

    void openHandsTheLinkToTheBrowser()
    {
        // The handler sends every http URL to the sink's "open" slot, so nothing reaches a real
        // browser.
        UrlSink sink;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        const Map p = maplink::payload(QStringLiteral("Luis"), QStringLiteral("1.5"), QStringLiteral("2.5"),
                                       QStringLiteral("Centro"));
        QVERIFY(maplink::open(kServer, p));
        // Unset before the checks, because a failing QCOMPARE returns early and would leave the
        // handler pointing at the destroyed sink.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(sink.opened.size(), 1);
        // open hands over exactly the URL that link builds.
        QCOMPARE(sink.opened.first().toEncoded(), maplink::link(kServer, p).toEncoded());
        QCOMPARE(sink.opened.first().path(), QStringLiteral("/api_vorn/GoogleMap.php"));
    }

    void aValueJsonCannotHoldOpensNothing()
    {
        UrlSink sink;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        // An infinite latitude cannot be written as JSON. open must report false, and the sink
        // must receive nothing.
        const Map p = maplink::payload(QStringLiteral("Luis"), QVariant(qInf()), QStringLiteral("2.5"),
                                       QStringLiteral("Centro"));
        QVERIFY(!maplink::open(kServer, p));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QVERIFY(sink.opened.isEmpty());
    }
};

QTEST_MAIN(TstMapLink)
#include "tst_maplink.moc"
