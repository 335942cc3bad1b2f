// The clients grid page written straight into UTF-8 on worker threads,
// against the general path (readAnswer, RowsBuilder, pageHtml) over lists of
// awkward credits: the two pages must be the same bytes, and an answer the
// general path refuses must be refused with the same message.
#include "core/util/base64.h"
#include "pages/clients/clientsfast.h"
#include "pages/clients/clientsgrid.h"
#include "platform/webview.h"
#include "testenv.h"
#include "tst_clientsfast_credits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

using namespace vorn;

namespace {

// listCred of n credits taken in turn from the fixture, with blanks between
// them when spaced.
QString listOf(int n, bool spaced)
{
    const QStringList credits = awkwardCredits();
    QString list = QStringLiteral("[");
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            list += spaced ? QStringLiteral(" ,\n ") : QStringLiteral(",");
        list += credits.at(i % credits.size());
    }
    list += spaced ? QStringLiteral("\n]") : QStringLiteral("]");
    return list;
}

// The answer's dataResult as received: Base64 of the JSON object.
QString answerText(const QString &list, const QJsonValue &suma = 123456.5)
{
    QJsonObject o;
    o.insert(QStringLiteral("listCred"), list);
    o.insert(QStringLiteral("cant"), 42);
    o.insert(QStringLiteral("sumaSald"), suma);
    return QString::fromLatin1(QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64());
}

QString answerTextOf(const QJsonObject &o)
{
    return QString::fromLatin1(QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64());
}

// The general path's page and its message when it refuses the answer.
QByteArray generalPage(const QString &text, double height, QString *failure)
{
    try {
        const Map data = base64::answermap(text);
        clientsgrid::Answer answer = clientsgrid::readAnswer(data);
        clientsgrid::RowsBuilder rows(answer);
        while (!rows.step(1000)) {
        }
        return clientsgrid::pageHtml(rows.take(), height).toUtf8();
    } catch (const VornError &e) {
        *failure = e.message();
        return QByteArray();
    }
}

QByteArray fastPage(const QString &text, double height, int threads, QString *failure,
                    clientsgrid::GridPage *page = nullptr)
{
    try {
        clientsgrid::GridPage p = clientsgrid::buildGridPage(text, height, threads);
        QByteArray html = p.html();
        if (page)
            *page = std::move(p);
        return html;
    } catch (const VornError &e) {
        *failure = e.message();
        return QByteArray();
    }
}

// The first place where two texts differ, with some text around it.
QByteArray firstDifference(const QByteArray &a, const QByteArray &b)
{
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "at " + QByteArray::number(i) + ":\n  " + a.mid(std::max<qsizetype>(0, i - 60), 160) + "\n  " +
           b.mid(std::max<qsizetype>(0, i - 60), 160);
}

} // namespace

class TstClientsFast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(awkwardCredits().size(), 23);
    }

    void samePage_data()
    {
        QTest::addColumn<int>("credits");
        QTest::addColumn<bool>("spaced");
        QTest::addColumn<int>("threads");
        QTest::addColumn<double>("height");
        // Around the group size (80 rows), two and three groups, and lists
        // long enough for several slices.
        QTest::newRow("one group (small page)") << 80 << false << 1 << 600.0;
        QTest::newRow("one row over a group") << 81 << false << 1 << 600.0;
        QTest::newRow("two whole groups") << 160 << true << 1 << 0.0;
        QTest::newRow("three groups") << 161 << false << 2 << 433.7;
        QTest::newRow("slices, 4 threads") << 2003 << false << 4 << 600.0;
        QTest::newRow("slices, spaced, 7 threads") << 2500 << true << 7 << 600.0;
        QTest::newRow("slices, default threads") << 6001 << false << 0 << 600.0;
    }
    void samePage()
    {
        QFETCH(int, credits);
        QFETCH(bool, spaced);
        QFETCH(int, threads);
        QFETCH(double, height);
        const QString text = answerText(listOf(credits, spaced));
        QString generalFailure, fastFailure;
        const QByteArray expected = generalPage(text, height, &generalFailure);
        QVERIFY2(generalFailure.isEmpty(), qPrintable(generalFailure));
        clientsgrid::GridPage page;
        const QByteArray got = fastPage(text, height, threads, &fastFailure, &page);
        QVERIFY2(fastFailure.isEmpty(), qPrintable(fastFailure));
        QVERIFY2(got == expected, firstDifference(got, expected).constData());
        QCOMPARE(page.rows, qsizetype(credits));
        QCOMPARE(page.cant, QStringLiteral("42"));
        QCOMPARE(page.sumaSald, qint64(123456)); // half to even
        if (credits > 80) {
            // Written by the fast path, the general reader only for the
            // credits it left.
            QVERIFY(!page.general);
            QVERIFY(page.generalRows > 0);
            QVERIFY(page.generalRows < credits / 2);
        }
        // Payloads holding "+", "/" and "=" are in the page.
        static const QRegularExpression payload(QStringLiteral("pulsa_cell\\('([A-Za-z0-9+/=]*)'\\)"));
        bool plus = false, slash = false, pad = false;
        for (auto it = payload.globalMatch(QString::fromUtf8(got)); it.hasNext();) {
            const QString p = it.next().captured(1);
            plus = plus || p.contains(u'+');
            slash = slash || p.contains(u'/');
            pad = pad || p.endsWith(u'=');
        }
        QVERIFY(plus && slash && pad);
    }

    // The answer object written in other ways than the server writes it:
    // the same page, or the same refusal, whichever way it is read.
    void answerForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        const QString list = listOf(300, false);
        // listCred as a JSON text token.
        const QByteArray token = QJsonDocument(QJsonArray{list}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        QByteArray unicode = token;
        unicode.replace("\\\"", "\\u0022");
        unicode.replace("nom\\u0022:", "n\\u006fm\\u0022:");
        unicode.replace("Pe\xC3\xB1" "a", "Pe\\u00f1" "a");
        QTest::newRow("plain") << "{\"cant\":42,\"listCred\":" + token + ",\"sumaSald\":7}";
        QTest::newRow("blanks and other members")
            << " {\n \"otro\" : [1, {\"a\": \"}\"}] , \"listCred\" : " + token + " ,\t\"sumaSald\" : 7.5 , \"cant\":\"42\" } ";
        QTest::newRow("slashes escaped") << "{\"listCred\":" + QByteArray(token).replace("/", "\\/") + ",\"sumaSald\":7}";
        QTest::newRow("unicode escapes in listCred") << "{\"listCred\":" + unicode + ",\"sumaSald\":7}";
        QTest::newRow("listCred twice") << "{\"listCred\":\"[]\",\"listCred\":" + token + ",\"sumaSald\":7}";
        QTest::newRow("escaped key") << "{\"list\\u0043red\":" + token + ",\"sumaSald\":7}";
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"listCred\":" + token + ",\"sumaSald\":7}";
        QTest::newRow("no listCred") << QByteArray("{\"cant\":1,\"sumaSald\":7}");
        QTest::newRow("listCred a number") << QByteArray("{\"listCred\":5,\"sumaSald\":7}");
        QTest::newRow("an array") << "[{\"listCred\":" + token + ",\"sumaSald\":7}]";
        QTest::newRow("not closed") << "{\"listCred\":" + token + ",\"sumaSald\":7";
        QTest::newRow("a raw line break in listCred") << "{\"listCred\":" + QByteArray(token).replace(",{", ",\n{") + ",\"sumaSald\":7}";
    }
    void answerForms()
    {
        QFETCH(QByteArray, json);
        for (const bool lines : {false, true}) {
            QString text = QString::fromLatin1(json.toBase64());
            if (lines) {
                // Base64 in lines of 76: read as tomap reads it.
                for (qsizetype at = 76; at < text.size(); at += 77)
                    text.insert(at, QLatin1Char('\n'));
            }
            QString generalFailure, fastFailure;
            const QByteArray expected = generalPage(text, 600, &generalFailure);
            const QByteArray got = fastPage(text, 600, 3, &fastFailure);
            QCOMPARE(fastFailure, generalFailure);
            QVERIFY2(got == expected, firstDifference(got, expected).constData());
            if (QByteArray(QTest::currentDataTag()).startsWith("unicode"))
                QVERIFY(expected.contains("Ana Mar\xC3\xAD""a Pe\xC3\xB1""a"));
        }
    }

    // A list as the demo server writes it is read by the fast reader alone.
    void plainListNeedsNoGeneralReader()
    {
        const QString plain = awkwardCredits().first();
        QString list = QStringLiteral("[");
        for (int i = 0; i < 500; ++i)
            list += (i ? QStringLiteral(",") : QString()) + plain;
        list += QLatin1Char(']');
        const QString text = answerText(list);
        QString generalFailure, fastFailure;
        clientsgrid::GridPage page;
        const QByteArray got = fastPage(text, 600, 3, &fastFailure, &page);
        QVERIFY2(fastFailure.isEmpty(), qPrintable(fastFailure));
        QCOMPARE(got, generalPage(text, 600, &generalFailure));
        QCOMPARE(page.generalRows, 0);
        QVERIFY(!page.general);
    }

    // Each credit's tap hands on exactly its own JSON text.
    void payloadIsTheCreditsText()
    {
        const QString text = answerText(listOf(200, true));
        QString failure;
        const QByteArray got = fastPage(text, 600, 3, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        static const QRegularExpression payload(QStringLiteral("pulsa_cell\\('([A-Za-z0-9+/=]*)'\\)"));
        QStringList payloads;
        for (auto it = payload.globalMatch(QString::fromUtf8(got)); it.hasNext();)
            payloads << it.next().captured(1);
        QCOMPARE(payloads.size(), 200);
        const QStringList credits = awkwardCredits();
        for (int i = 0; i < 200; ++i) {
            const QByteArray json = QByteArray::fromBase64(payloads.at(i).toLatin1());
            QCOMPARE(QString::fromUtf8(json), credits.at(i % credits.size()).trimmed());
        }
    }

    void sameRefusal_data()
    {
        QTest::addColumn<QString>("text");
        const QString many = listOf(300, false);
        auto withList = [](const QString &list) { return answerText(list); };
        QTest::newRow("listCred not JSON") << withList(many.left(many.size() - 40));
        QTest::newRow("an element not an object, late")
            << withList(many.left(many.size() - 1) + QStringLiteral(",5]"));
        QTest::newRow("an element not an object, early")
            << withList(QStringLiteral("[{\"nom\":\"a\"},\"texto\",") + many.mid(1));
        QTest::newRow("a trailing comma") << withList(many.left(many.size() - 1) + QStringLiteral(",]"));
        QTest::newRow("text after the list") << withList(many + QStringLiteral(" x"));
        QTest::newRow("a credit with text after it")
            << withList(many.left(many.size() - 1) + QStringLiteral(",{\"nom\":\"a\"} {\"nom\":\"b\"}]"));
        QTest::newRow("a credit not closed")
            << withList(many.left(many.size() - 1) + QStringLiteral(",{\"nom\":\"a\"]"));
        QTest::newRow("an object") << withList(QStringLiteral("{\"nom\":\"x\"}"));
        QTest::newRow("sumaSald a word") << answerText(many, QStringLiteral("mucho"));
        QTest::newRow("sumaSald missing") << answerText(many, QJsonValue());
        QJsonObject notText;
        notText.insert(QStringLiteral("listCred"), QJsonArray());
        notText.insert(QStringLiteral("sumaSald"), 1);
        QTest::newRow("listCred not a text") << answerTextOf(notText);
        QTest::newRow("not Base64 JSON") << QStringLiteral("%%%");
    }
    void sameRefusal()
    {
        QFETCH(QString, text);
        QString generalFailure, fastFailure;
        generalPage(text, 600, &generalFailure);
        QVERIFY(!generalFailure.isEmpty());
        const QByteArray got = fastPage(text, 600, 4, &fastFailure);
        QVERIFY(got.isEmpty());
        QCOMPARE(fastFailure, generalFailure);
    }

    // The first rows' page: the first rows of the whole page, the same
    // cells, and a tap on one of them in the real engine hands on exactly
    // that credit.
    void firstRowsPage()
    {
        const QString text = answerText(listOf(2400, false));
        QString failure;
        const clientsgrid::GridPage page = clientsgrid::buildGridPage(text, 600, 4, 160);
        QVERIFY(!page.previewParts.isEmpty());
        QByteArray preview;
        for (const QByteArray &part : page.previewParts)
            preview += part;
        QVERIFY(WebView::fitsInline(preview));
        static const QRegularExpression row(QStringLiteral("<tr class=\"GridViewScrollItem\">.*?</tr>"),
                                            QRegularExpression::DotMatchesEverythingOption);
        QStringList previewRows, wholeRows;
        for (auto it = row.globalMatch(QString::fromUtf8(preview)); it.hasNext();)
            previewRows << it.next().captured(0);
        for (auto it = row.globalMatch(QString::fromUtf8(page.html())); it.hasNext();)
            wholeRows << it.next().captured(0);
        QCOMPARE(previewRows.size(), 160);
        QCOMPARE(wholeRows.size(), 2400);
        QCOMPARE(previewRows, wholeRows.mid(0, 160));
        // A short list has no first rows' page of its own.
        QVERIFY(clientsgrid::buildGridPage(answerText(listOf(300, false)), 600, 2, 160).previewParts.isEmpty());

        WebView view;
        view.resize(900, 600);
        view.show();
        QStringList taps;
        view.setOverrideUrl([&taps](const QString &url) {
            taps << url;
            return true;
        });
        QSignalSpy finished(&view, &WebView::pageFinished);
        view.loadHtmlUtf8(page.previewParts);
        QVERIFY(finished.wait(120000));
        const QStringList credits = awkwardCredits();
        for (const int k : {0, 5, 159}) {
            taps.clear();
            const QVariant clicked = test::runTask(
                view.runJavaScript(QStringLiteral("document.querySelectorAll('#gvMain button.btnNom')[%1].click(); 1").arg(k)),
                60000);
            QCOMPARE(clicked.toInt(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(taps.size(), 1, 60000);
            const qsizetype at = taps.first().indexOf(QStringLiteral("INI_B64"));
            QVERIFY(at >= 0);
            const Map credit = base64::tomap(QUrl::fromPercentEncoding(taps.first().mid(at + 7).toUtf8()), true);
            const Map expected = values::toMap(base64::fromJson(credits.at(k % credits.size()).toUtf8(), false));
            QVERIFY(credit == expected);
        }
    }

    // Built on a pool thread, as the clients page does.
    void inBackground()
    {
        const QString text = answerText(listOf(1000, false));
        QFuture<clientsgrid::GridPageResult> future = clientsgrid::buildGridPageInBackground(text, 600);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        const clientsgrid::GridPageResult result = future.result();
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        QString failure;
        QCOMPARE(result.page.html(), generalPage(text, 600, &failure));
        QCOMPARE(result.page.rows, qsizetype(1000));

        QFuture<clientsgrid::GridPageResult> refused =
            clientsgrid::buildGridPageInBackground(answerText(QStringLiteral("[1,2]")), 600);
        QTRY_VERIFY_WITH_TIMEOUT(refused.isFinished(), 60000);
        QCOMPARE(refused.result().failure, QStringLiteral("el crédito 1 de la lista no es un objeto"));
    }
};

QTEST_MAIN(TstClientsFast)
#include "tst_clientsfast.moc"
