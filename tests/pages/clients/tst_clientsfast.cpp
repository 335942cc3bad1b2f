// The clients grid page written straight into UTF-8 on worker threads,
// against the general path (readAnswer, RowsBuilder, pageHtml) over lists of
// awkward credits: the two pages must be the same bytes, and an answer the
// general path refuses must be refused with the same message.
#include "core/util/base64.h"
#include "pages/clients/clientsfast.h"
#include "pages/clients/clientsgrid.h"
#include "ui/common/clstablarepor.h"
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
        return clientsgrid::pageHtml(rows.take(), height, 0, rows.classes()).toUtf8();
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

// What taps on the name buttons hand on, in row order: the page's one
// listener names a row by the generation it holds and the row's number, the
// buttons carry nothing (a page with more than one listener, or a button
// with a handler of its own, gives a text that names the fault).
QStringList references(const QByteArray &page)
{
    static const QRegularExpression listener(QStringLiteral("pulsa_cell\\(\"(\\d+)\\.\" \\+ \\(tr\\.rowIndex - head\\)\\)"));
    const QString text = QString::fromUtf8(page);
    auto it = listener.globalMatch(text);
    if (!it.hasNext())
        return {QStringLiteral("no row listener")};
    const quint64 generation = it.next().captured(1).toULongLong();
    if (it.hasNext())
        return {QStringLiteral("more than one row listener")};
    if (text.contains(QStringLiteral("onclick=")))
        return {QStringLiteral("a handler of its own")};
    QStringList out;
    const qsizetype buttons = text.count(QStringLiteral("<button class=\"btnNom\">"));
    for (qsizetype i = 0; i < buttons; ++i)
        out << clstablarepor::rowreference(generation, i);
    return out;
}

QStringList rowReferences(quint64 generation, qsizetype count)
{
    QStringList out;
    for (qsizetype i = 0; i < count; ++i)
        out << clstablarepor::rowreference(generation, i);
    return out;
}

// The body rows of a grid page, in order.
QStringList bodyRows(const QByteArray &page)
{
    static const QRegularExpression row(QStringLiteral("<tr class=\"GridViewScrollItem\">.*?</tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (auto it = row.globalMatch(QString::fromUtf8(page)); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

QByteArray joined(const QList<QByteArray> &parts)
{
    QByteArray out;
    for (const QByteArray &part : parts)
        out += part;
    return out;
}

// A JSON text of the text with every character outside ASCII written as
// \u escapes (two for one outside the basic plane), as some servers write
// them.
QByteArray asciiJsonText(const QString &text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7F) {
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        } else {
            out += char(u);
        }
    }
    return out + '"';
}

// The answer text of the list with a member "pad" of padding characters
// before listCred, every character of listCred outside ASCII escaped.
QString paddedAnswerText(const QString &list, qsizetype padding)
{
    const QByteArray json = "{\"cant\":42,\"pad\":\"" + QByteArray(padding, 'x') + "\",\"listCred\":" +
                            asciiJsonText(list) + ",\"sumaSald\":7}";
    return QString::fromLatin1(json.toBase64());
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
        // Each row's button carries its reference alone; the credits kept
        // beside the page give payloads holding "+", "/" and "=".
        QCOMPARE(references(got), rowReferences(0, credits));
        QVERIFY(page.credits);
        QCOMPARE(page.credits->size(), qsizetype(credits));
        bool plus = false, slash = false, pad = false;
        for (qsizetype i = 0; i < credits; ++i) {
            const QString p = page.credits->payload(i);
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

    // Texts that start with a byte-order mark (which the general reader
    // drops from a text without escapes) and credits nested as deep as the
    // general reader allows and one level more: the same page, or the same
    // refusal.
    void marksAndDepth_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("rows"); // 0: refused
        QTest::addColumn<QByteArray>("shown");
        const QString mark(QChar(0xFEFF));
        auto listWith = [](int n, const QString &credit) {
            const QString many = listOf(n, false);
            return many.left(many.size() - 1) + QLatin1Char(',') + credit + QLatin1Char(']');
        };
        auto token = [](const QString &list) {
            return QJsonDocument(QJsonArray{list}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        };
        auto answer = [&](const QString &list) { return "{\"listCred\":" + token(list) + ",\"sumaSald\":7}"; };
        QTest::newRow("a name that starts with a mark")
            << answer(listWith(150, QStringLiteral("{\"nom\":\"") + mark + QStringLiteral("Marcado\",\"entrega\":1}")))
            << 151 << QByteArray(">Marcado</button>");
        QTest::newRow("a key that starts with a mark")
            << answer(listWith(150, QStringLiteral("{\"nom\":\"Primero\",\"") + mark +
                                        QStringLiteral("nom\":\"Segundo\",\"entrega\":1}")))
            << 151 << QByteArray(">Segundo</button>");
        QTest::newRow("listCred's key after a mark")
            << "{\"listCred\":" + token(listOf(83, false)) + ",\"\xEF\xBB\xBFlistCred\":" + token(listOf(84, false)) +
                   ",\"sumaSald\":7}"
            << 84 << QByteArray();
        auto nested = [](int levels) {
            return QStringLiteral("{\"nom\":\"Hondo\",\"extra\":") + QString(levels, QLatin1Char('[')) +
                   QString(levels, QLatin1Char(']')) + QLatin1Char('}');
        };
        // The list, the credit and its arrays: 1,024 levels in all at most.
        QTest::newRow("a credit as deep as allowed") << answer(listWith(150, nested(1022))) << 151
                                                     << QByteArray(">Hondo</button>");
        QTest::newRow("a credit one level deeper") << answer(listWith(150, nested(1023))) << 0 << QByteArray();
    }
    void marksAndDepth()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, rows);
        QFETCH(QByteArray, shown);
        const QString text = QString::fromLatin1(json.toBase64());
        QString generalFailure, fastFailure;
        const QByteArray expected = generalPage(text, 600, &generalFailure);
        clientsgrid::GridPage page;
        const QByteArray got = fastPage(text, 600, 3, &fastFailure, &page);
        QCOMPARE(fastFailure, generalFailure);
        QVERIFY2(got == expected, firstDifference(got, expected).constData());
        if (rows == 0) {
            QVERIFY(!generalFailure.isEmpty());
            return;
        }
        QVERIFY2(generalFailure.isEmpty(), qPrintable(generalFailure));
        QCOMPARE(page.rows, qsizetype(rows));
        QVERIFY(!page.general);
        QVERIFY(!got.contains("\xEF\xBB\xBF"));
        if (!shown.isEmpty())
            QVERIFY(got.contains(shown));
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

    // Each credit's tap hands on exactly its own JSON text, whichever path
    // made the page; the rows carry the generation asked for.
    void payloadIsTheCreditsText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("general");
        QTest::newRow("fast path") << 200 << false;
        QTest::newRow("one group (general path)") << 50 << false;
        QTest::newRow("general path alone") << 200 << true;
    }
    void payloadIsTheCreditsText()
    {
        QFETCH(int, count);
        QFETCH(bool, general);
        const QString text = answerText(listOf(count, true));
        const clientsgrid::GridPage page = general
            ? clientsgrid::buildGridPageGeneral(base64::tomap(text, true), 600, 77)
            : clientsgrid::buildGridPage(text, 600, 3, 0, 77);
        QCOMPARE(page.general, general || count <= 80);
        QCOMPARE(references(page.html()), rowReferences(77, count));
        QVERIFY(page.credits);
        QCOMPARE(page.credits->generation(), quint64(77));
        QCOMPARE(page.credits->size(), qsizetype(count));
        const QStringList credits = awkwardCredits();
        for (int i = 0; i < count; ++i) {
            const QByteArray json = QByteArray::fromBase64(page.credits->payload(i).toLatin1());
            QCOMPARE(QString::fromUtf8(json), credits.at(i % credits.size()).trimmed());
        }
        QVERIFY(page.credits->payload(count).isEmpty());
        QVERIFY(page.credits->payload(-1).isEmpty());
    }

    // Packed, the credits hand on the same payloads (whole blocks, a part
    // block, packed on threads), and the list's text is let go.
    void packedCredits_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        QTest::newRow("one part block") << 5 << 1;
        QTest::newRow("blocks and a part block") << 200 << 1;
        QTest::newRow("on threads") << 2100 << 3;
    }
    void packedCredits()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        const QStringList credits = awkwardCredits();
        QByteArray list = "[";
        std::vector<std::pair<qsizetype, qsizetype>> spans;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                list += ", ";
            const QByteArray credit = credits.at(i % credits.size()).trimmed().toUtf8();
            spans.emplace_back(list.size(), list.size() + credit.size());
            list += credit;
        }
        list += "]";
        auto owner = std::make_shared<const QByteArray>(list);
        const std::weak_ptr<const QByteArray> watch = owner;
        const std::string_view text(owner->constData(), size_t(owner->size()));
        const std::shared_ptr<clientsgrid::GridCredits> grid =
            clientsgrid::GridCredits::fromUtf8(std::move(owner), text, spans, 4);
        QVERIFY(!watch.expired());
        QVERIFY(grid->compact(threads));
        QVERIFY(watch.expired());
        QCOMPARE(grid->size(), qsizetype(count));
        for (int i = 0; i < count; ++i) {
            const QByteArray json = QByteArray::fromBase64(grid->payload(i).toLatin1());
            QCOMPARE(QString::fromUtf8(json), credits.at(i % credits.size()).trimmed());
        }
        QVERIFY(grid->payload(count).isEmpty());
        QVERIFY(grid->payload(-1).isEmpty());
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
        const clientsgrid::GridPage page = clientsgrid::buildGridPage(text, 600, 4, 160, 5);
        QVERIFY(!page.previewParts.isEmpty());
        const QByteArray preview = joined(page.previewParts);
        QVERIFY(WebView::fitsInline(preview));
        const QStringList previewRows = bodyRows(preview), wholeRows = bodyRows(page.html());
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
            quint64 generation = 0;
            qsizetype tapped = -1;
            QVERIFY(clstablarepor::readrowreference(taps.first().mid(at + 7), &generation, &tapped));
            QCOMPARE(generation, quint64(5));
            QCOMPARE(tapped, qsizetype(k));
            const Map credit = base64::tomap(page.credits->payload(tapped), true);
            const Map expected = values::toMap(base64::fromJson(credits.at(k % credits.size()).toUtf8(), false));
            QVERIFY(credit == expected);
        }
    }

    // Built on a pool thread, as the clients page does.
    // A short page: no first rows' page of its own.
    void inBackground()
    {
        const QString text = answerText(listOf(1000, false));
        clientsgrid::GridBuild build = clientsgrid::buildGridPageInBackground(text, 600);
        QTRY_VERIFY_WITH_TIMEOUT(build.whole.isFinished(), 60000);
        QVERIFY(build.firstRows.isFinished());
        QVERIFY(build.firstRows.result().page.previewParts.isEmpty());
        const clientsgrid::GridPageResult result = build.whole.result();
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        QString failure;
        QCOMPARE(result.page.html(), generalPage(text, 600, &failure));
        QCOMPARE(result.page.rows, qsizetype(1000));

        clientsgrid::GridBuild refused =
            clientsgrid::buildGridPageInBackground(answerText(QStringLiteral("[1,2]")), 600);
        QTRY_VERIFY_WITH_TIMEOUT(refused.whole.isFinished(), 60000);
        QCOMPARE(refused.whole.result().failure, QStringLiteral("el crédito 1 de la lista no es un objeto"));
        QVERIFY(refused.firstRows.isFinished());
        QVERIFY(refused.firstRows.result().page.previewParts.isEmpty());
    }

    // A page long enough for its file: the first rows' page comes first,
    // read from the start of the answer: a screen of rows or more, the same
    // rows as the whole page's first ones, and taps on them hand on the same
    // credits as on the whole page (a file).
    void firstRowsBeforeTheFile()
    {
        const QString text = answerText(listOf(16000, false));
        clientsgrid::GridBuild build = clientsgrid::buildGridPageInBackground(text, 600, 9);
        QTRY_VERIFY_WITH_TIMEOUT(build.whole.isFinished(), 120000);
        QVERIFY(build.firstRows.isFinished());
        const clientsgrid::GridPageResult first = build.firstRows.result();
        const clientsgrid::GridPageResult whole = build.whole.result();
        QVERIFY2(whole.failure.isEmpty(), qPrintable(whole.failure));
        QVERIFY(!whole.page.file.isEmpty());
        QVERIFY(whole.page.size() >= WebView::kInlineLimit);
        QCOMPARE(whole.page.cant, QStringLiteral("42"));
        QCOMPARE(whole.page.sumaSald, qint64(123456));
        const QByteArray preview = joined(first.page.previewParts);
        QVERIFY(WebView::fitsInline(preview));
        const QStringList previewRows = bodyRows(preview);
        QVERIFY2(previewRows.size() >= 600 / 28 && previewRows.size() <= clstablarepor::grouprows(5),
                 qPrintable(QString::number(previewRows.size())));
        QCOMPARE(previewRows, bodyRows(whole.page.html()).mid(0, previewRows.size()));
        QVERIFY(first.page.credits && whole.page.credits);
        QCOMPARE(first.page.credits->generation(), quint64(9));
        for (qsizetype row = 0; row < previewRows.size(); ++row)
            QCOMPARE(first.page.credits->payload(row), whole.page.credits->payload(row));
        QCOMPARE(references(preview), rowReferences(9, previewRows.size()));
        QCOMPARE(references(whole.page.html()), rowReferences(9, 16000));
    }

    // A long answer's first rows are told from the start of its text, before
    // the rest is read: also for an answer refused afterwards (for a late
    // credit or for sumaSald), which is then refused with the general path's
    // message all the same. An answer whose first credits do not read tells
    // nothing. listCred may come after a long member, and the start may end
    // anywhere in an escape.
    void firstRowsBeforeTheOtherRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("good");
        QTest::addColumn<int>("told");
        const QString many = listOf(16000, false);
        const QString open = many.left(many.size() - 1);
        QTest::newRow("good") << answerText(many) << true << 1;
        QTest::newRow("the last credit not JSON") << answerText(open + QStringLiteral(",{\"nom\":tru}]")) << false << 1;
        QTest::newRow("the last element not an object") << answerText(open + QStringLiteral(",5]")) << false << 1;
        QTest::newRow("sumaSald a word") << answerText(many, QStringLiteral("mucho")) << false << 1;
        QTest::newRow("the first credit not JSON")
            << answerText(QStringLiteral("[{\"nom\":tru},") + many.mid(1)) << false << 0;
        QTest::newRow("the third element not an object")
            << answerText(QStringLiteral("[{\"nom\":\"a\"},{\"nom\":\"b\"},5,") + many.mid(1)) << false << 0;
        QTest::newRow("listCred after a long member") << paddedAnswerText(many, 300000) << true << 1;
        QTest::newRow("listCred after a long member, a late credit not JSON")
            << paddedAnswerText(open + QStringLiteral(",{\"nom\":tru}]"), 300000) << false << 1;
        // Names of escapes only: the start ends in an escape for some of
        // the paddings.
        QString escaped = QStringLiteral("[");
        for (int i = 0; i < 20000; ++i) {
            if (i > 0)
                escaped += QLatin1Char(',');
            escaped += QStringLiteral("{\"nom\":\"%1 ñ😀é\\\"😀\",\"dni\":\"😀%1\",\"entrega\":1,\"sald\":2}").arg(i);
        }
        escaped += QLatin1Char(']');
        const QString escapedOpen = escaped.left(escaped.size() - 1);
        for (int padding = 0; padding < 12; ++padding) {
            QTest::addRow("escapes, %d padding", padding) << paddedAnswerText(escaped, padding) << true << 1;
            QTest::addRow("escapes, %d padding, the last element not an object", padding)
                << paddedAnswerText(escapedOpen + QStringLiteral(",5]"), padding) << false << 1;
        }
    }
    void firstRowsBeforeTheOtherRows()
    {
        QFETCH(QString, text);
        QFETCH(bool, good);
        QFETCH(int, told);
        int toldNow = 0;
        qsizetype partsWhenTold = -1;
        clientsgrid::GridPage firstRows;
        auto first = [&](const clientsgrid::GridPage &page) {
            ++toldNow;
            partsWhenTold = page.parts.size();
            firstRows = page;
        };
        QString failure;
        clientsgrid::GridPage page;
        try {
            page = clientsgrid::buildGridPage(text, 600, 4, 40, 2, first);
        } catch (const VornError &e) {
            failure = e.message();
        }
        QCOMPARE(toldNow, told);
        if (!good) {
            QString generalFailure;
            generalPage(text, 600, &generalFailure);
            QVERIFY(!generalFailure.isEmpty());
            QCOMPARE(failure, generalFailure);
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(partsWhenTold, qsizetype(0));
        const QByteArray preview = joined(firstRows.previewParts);
        const QStringList previewRows = bodyRows(preview);
        QCOMPARE(previewRows.size(), 40);
        QCOMPARE(previewRows, bodyRows(page.html()).mid(0, 40));
        QCOMPARE(references(preview), rowReferences(2, 40));
        QVERIFY(firstRows.credits && page.credits);
        for (qsizetype row = 0; row < 40; ++row)
            QCOMPARE(firstRows.credits->payload(row), page.credits->payload(row));
        QVERIFY(page.size() >= WebView::kInlineLimit);
        QCOMPARE(references(page.html()), rowReferences(2, page.rows));
        QString generalFailure;
        QCOMPARE(page.html(), generalPage(text, 600, &generalFailure).replace(
                                  "pulsa_cell(\"0.\"", "pulsa_cell(\"2.\""));
    }
};

QTEST_MAIN(TstClientsFast)
#include "tst_clientsfast.moc"
