// The clients grid's own markup and the reading of the clients answer, on
// their own: colour values, the state style, the cut and escaped cells, the
// element spans of listCred and the answers that cannot be read.
#include "core/util/base64.h"
#include "pages/clients/clientsgrid.h"
#include "ui/common/clstablarepor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vorn;

namespace {

// Wraps the three values in one object under the keys the clients answer uses and reads its
// compact JSON text back into a Map through base64::tomap, so each test can hand readAnswer values
// of any JSON kind, well-formed or not.
Map answerOf(const QJsonValue &list, const QJsonValue &cant, const QJsonValue &suma)
{
    QJsonObject o;
    o.insert(QStringLiteral("listCred"), list);
    o.insert(QStringLiteral("cant"), cant);
    o.insert(QStringLiteral("sumaSald"), suma);
    return base64::tomap(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), false);
}

} // namespace

// Checks the grid's pieces one by one, away from any page or thread: the colour check, the state
// classes and their rules, one row's markup and cuts, the element spans, the reading of the answer
// and the row references.
class TstClientsGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Accepted colour values are hex of 3, 6 or 8 digits, known names and rgb, rgba or hsl forms;
    // rejected are 5 hex digits, unknown names, the empty text and anything with more after the
    // value.
    void colourValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("colour");
        QTest::newRow("hex 6") << "#4CAF50" << true;
        QTest::newRow("hex 3") << "#fff" << true;
        QTest::newRow("hex 8") << "#FF32B4E5" << true;
        QTest::newRow("hex 5") << "#12345" << false;
        QTest::newRow("name") << "red" << true;
        QTest::newRow("unknown name") << "reddish" << false;
        QTest::newRow("rgb") << "rgb(0, 0, 0)" << true;
        QTest::newRow("rgba") << "rgba(50,180,229, 0.5)" << true;
        QTest::newRow("hsl percent") << "hsl(120, 50%, 40%)" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("declaration after") << "red; background: url(x)" << false;
        QTest::newRow("quote") << "\"><script>" << false;
        QTest::newRow("expression") << "rgb(0,0,0) url(x)" << false;
        // A leading blank is rejected, so the whole text must be the value: it is not trimmed
        // first.
        QTest::newRow("blank around") << " red" << false;
    }
    void colourValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, colour);
        QCOMPARE(clientsgrid::isColourValue(text), colour);
    }

    // Each colour is kept only if it is a colour value; color becomes background-color and color2
    // becomes color, each declaration ends in ";" and kept ones are joined by one space.
    void stateDeclarations_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("color2");
        QTest::addColumn<QString>("style");
        QTest::newRow("both") << "#4CAF50" << "#FFFFFF" << "background-color: #4CAF50; color: #FFFFFF;";
        QTest::newRow("background only") << "red" << "x;y" << "background-color: red;";
        QTest::newRow("text only") << "" << "black" << "color: black;";
        // When neither colour passes, the style is the empty text, not a blank.
        QTest::newRow("neither") << "\"><b>" << "1;2" << "";
    }
    void stateDeclarations()
    {
        QFETCH(QString, color);
        QFETCH(QString, color2);
        QFETCH(QString, style);
        QCOMPARE(clientsgrid::stateDeclarations(color, color2), style);
    }

    // Each pair of colours that gives declarations gets the next class in
    // the order pairs first come; a pair that gives none (nothing of it a
    // colour value) gets no class and no rule.
    void stateClasses()
    {
        clientsgrid::StateClasses classes;
        QCOMPARE(classes.add("#4CAF50", "#FFFFFF"), 0);
        // A rejected pair returns -1 and uses up no index: the next accepted pair still gets 1.
        QCOMPARE(classes.add("red; } body { display: none", "x;y"), -1);
        QCOMPARE(classes.add("", "black"), 1);
        // A pair already seen returns its first index again, so classes never repeat.
        QCOMPARE(classes.add("#4CAF50", "#FFFFFF"), 0);
        QCOMPARE(classes.add("#4CAF50", ""), 2);
        // The pair is keyed by its full byte length: a NUL before "#FFFFFF" makes a new pair 3,
        // and since that color2 is no colour value, e3's rule equals e2's.
        QCOMPARE(classes.add("#4CAF50", std::string("\0#FFFFFF", 8)), 3);
        QCOMPARE(classes.add(std::string("#4CAF50\0", 8), "#FFFFFF"), 4);
        QCOMPARE(classes.find("", "black"), 1);
        // find only looks up and never adds; the pair is ordered, so swapped colours are not
        // found.
        QCOMPARE(classes.find("#FFFFFF", "#4CAF50"), -1);
        QCOMPARE(classes.find("red; } body { display: none", "x;y"), -1);
        // A class index n opens the cell as td with class "en"; -1 opens a plain td.
        QCOMPARE(clientsgrid::StateClasses::cellOpen(3), std::string("<td class=\"e3\">"));
        QCOMPARE(clientsgrid::StateClasses::cellOpen(-1), std::string("<td>"));
        // Rules come out in class order, each on a new line and scoped to td cells under #gvMain.
        QCOMPARE(classes.css(), QStringLiteral("\n#gvMain td.e0 { background-color: #4CAF50; color: #FFFFFF; }"
                                               "\n#gvMain td.e1 { color: black; }"
                                               "\n#gvMain td.e2 { background-color: #4CAF50; }"
                                               "\n#gvMain td.e3 { background-color: #4CAF50; }"
                                               "\n#gvMain td.e4 { color: #FFFFFF; }"));
    }

    void rowMarkup()
    {
        Map estado;
        estado.put(QStringLiteral("color"), QStringLiteral("#FFEB3B"));
        estado.put(QStringLiteral("color2"), QStringLiteral("#212121"));
        Map row;
        row.put(QStringLiteral("nom_ruta"), QStringLiteral("Sur Ñuñoa Grande"));
        row.put(QStringLiteral("dni"), QStringLiteral("1234567890"));
        row.put(QStringLiteral("nom"), QStringLiteral("<b>&\"'Peña Díaz Núñez García"));
        row.put(QStringLiteral("entrega"), 250000);
        row.put(QStringLiteral("sald"), 1200.5);
        row.put(QStringLiteral("arrayEstado"), QVariant::fromValue(estado));
        // A state that comes first takes the class e0, its colours one rule.
        clientsgrid::StateClasses classes;
        // The route "Sur Ñuñoa Grande" (16 characters) is cut to its first 10 and "..."; the name
        // (28 characters) is cut to its first 20, ending at "Núñe", and only then escaped, so
        // entities do not count toward the cut; only the two money cells carry the state class.
        QCOMPARE(clientsgrid::rowHtml(row, classes),
                 QStringLiteral("<tr class=\"GridViewScrollItem\">\n<td>Sur Ñuñoa ...</td>\n<td>1234567890</td>\n"
                                "<td><button class=\"btnNom\">"
                                "&lt;b&gt;&amp;&quot;&#39;Peña Díaz Núñe...</button></td>\n"
                                "<td class=\"e0\">250000</td>\n<td class=\"e0\">1200.5</td>\n</tr>"));
        // One state in the row gives exactly one rule.
        QCOMPARE(classes.css(), QStringLiteral("\n#gvMain td.e0 { background-color: #FFEB3B; color: #212121; }"));
        // nameButton gives the same button text that rowHtml puts in the name cell.
        QCOMPARE(clientsgrid::nameButton(row),
                 QStringLiteral("<button class=\"btnNom\">"
                                "&lt;b&gt;&amp;&quot;&#39;Peña Díaz Núñe...</button>"));
    }

    // A character outside the basic plane counts as one and is never split.
    void cutKeepsWholeCharacters()
    {
        Map row;
        // 19 'a' and two emoji make 21 characters but 23 UTF-16 units; the cut keeps 20
        // characters, so the first emoji stays whole instead of half a surrogate pair.
        row.put(QStringLiteral("nom"), QString(19, QLatin1Char('a')) + QStringLiteral("😀😀"));
        const QString b = clientsgrid::nameButton(row);
        QVERIFY(b.contains(QString(19, QLatin1Char('a')) + QStringLiteral("😀...</button>")));
    }

    // Each span is the start and length of one top-level element of a JSON array; commas, brackets
    // and escaped quotes inside strings do not end an element, blanks around elements are left
    // out, and a text that is no array gives no spans.
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("empty") << "[]" << QStringList();
        QTest::newRow("blanks") << " [ ] " << QStringList();
        QTest::newRow("objects") << "[{\"a\":1},{\"b\":\"x,]}\"}]"
                                 << QStringList{"{\"a\":1}", "{\"b\":\"x,]}\"}"};
        QTest::newRow("escaped quote") << "[{\"a\":\"q\\\"}\"} , {\"c\":[1,{\"d\":2}]}\n]"
                                       << QStringList{"{\"a\":\"q\\\"}\"}", "{\"c\":[1,{\"d\":2}]}"};
        QTest::newRow("not an array") << "{\"a\":1}" << QStringList();
    }
    void spans()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, elements);
        QStringList got;
        // The pair's first is the start offset and its second the length, as mid takes them.
        for (const auto &s : clientsgrid::arrayElementSpans(text))
            got << text.mid(s.first, s.second);
        QCOMPARE(got, elements);
    }

    void readAnswer()
    {
        QJsonArray list;
        QJsonObject c;
        c.insert(QStringLiteral("nom"), QStringLiteral("Ana"));
        list.append(c);
        const QString text = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        // listCred goes in as JSON text, cant as the number 1 and sumaSald as the text
        // "2500001.5".
        const clientsgrid::Answer a = clientsgrid::readAnswer(answerOf(text, 1, QStringLiteral("2500001.5")));
        QCOMPARE(a.credits.size(), 1);
        QCOMPARE(a.spans.size(), 1);
        QCOMPARE(a.cant, QStringLiteral("1"));
        // The half rounds up: 2500001.5 becomes 2500002.
        QCOMPARE(a.sumaSald, qint64(2500002));
        // The total groups thousands with commas after "$ "; the count is the text after "# ".
        QCOMPARE(clientsgrid::totalText(a.sumaSald), QStringLiteral("$ 2,500,002"));
        QCOMPARE(clientsgrid::countText(a.cant), QStringLiteral("# 1"));
        // The rows carry no payload: the page's one listener names a tapped
        // row by its generation and number; the kept credits' payloads
        // decode to the elements.
        clientsgrid::RowsBuilder rows(a);
        QVERIFY(rows.step(1000));
        // The generation passed here, 12, is the one the page's script writes into each tapped
        // row's reference.
        const QString html = clientsgrid::pageHtml(rows.take(), 500, 12, rows.classes());
        QVERIFY(!html.contains(QStringLiteral("onclick=")));
        QCOMPARE(html.count(QStringLiteral("<button class=\"btnNom\">")), 1);
        // The script builds the reference as "12." and the row's index less the header rows, so
        // the first credit row is "12.0".
        QCOMPARE(html.count(QStringLiteral("pulsa_cell(\"12.\" + (tr.rowIndex - head))")), 1);
        const QString reference = clstablarepor::rowreference(12, 0);
        QCOMPARE(reference, QStringLiteral("12.0"));
        quint64 generation = 0;
        qsizetype row = -1;
        QVERIFY(clstablarepor::readrowreference(reference, &generation, &row));
        QCOMPARE(generation, quint64(12));
        QCOMPARE(row, qsizetype(0));
        // The credits kept for generation 12 hand back, by row number, the payload that tomap with
        // true reads into the element's fields.
        const auto credits = clientsgrid::GridCredits::fromAnswer(a, 12);
        QCOMPARE(credits->size(), qsizetype(1));
        QCOMPARE(base64::tomap(credits->payload(row), true).text(QStringLiteral("nom")), QStringLiteral("Ana"));
    }

    // A reference is a decimal generation, one dot and a decimal row; the whole quint64 range is
    // read, 2^64 is not, and signs, empty parts, extra dots and Base64 payloads are refused.
    void rowReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<quint64>("generation");
        QTest::addColumn<qsizetype>("row");
        QTest::newRow("plain") << QStringLiteral("3.41") << true << quint64(3) << qsizetype(41);
        QTest::newRow("large") << QStringLiteral("18446744073709551615.199999") << true
                               << quint64(18446744073709551615ULL) << qsizetype(199999);
        QTest::newRow("Base64") << QStringLiteral("eyJub20iOiJBbmEifQ==") << false << quint64(0) << qsizetype(0);
        QTest::newRow("no row") << QStringLiteral("3.") << false << quint64(0) << qsizetype(0);
        QTest::newRow("no generation") << QStringLiteral(".3") << false << quint64(0) << qsizetype(0);
        QTest::newRow("two dots") << QStringLiteral("3.4.5") << false << quint64(0) << qsizetype(0);
        QTest::newRow("sign") << QStringLiteral("3.-4") << false << quint64(0) << qsizetype(0);
        QTest::newRow("generation too large") << QStringLiteral("18446744073709551616.1") << false << quint64(0)
                                              << qsizetype(0);
    }
    void rowReferences()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(quint64, generation);
        QFETCH(qsizetype, row);
        quint64 gotGeneration = 0;
        qsizetype gotRow = 0;
        QCOMPARE(clstablarepor::readrowreference(text, &gotGeneration, &gotRow), read);
        if (read) {
            QCOMPARE(gotGeneration, generation);
            QCOMPARE(gotRow, row);
            // Writing the read values back gives the exact text, so every accepted row is in the
            // one form rowreference writes.
            QCOMPARE(clstablarepor::rowreference(generation, row), text);
        }
    }

    // listCred must be JSON text holding an array of objects, and sumaSald must read as a number
    // that fits; 1e300 does not fit in a qint64.
    void unreadableAnswers_data()
    {
        QTest::addColumn<QJsonValue>("list");
        QTest::addColumn<QJsonValue>("suma");
        QTest::newRow("list not text") << QJsonValue(QJsonArray()) << QJsonValue(1);
        QTest::newRow("list not JSON") << QJsonValue(QStringLiteral("[{")) << QJsonValue(1);
        QTest::newRow("element a number") << QJsonValue(QStringLiteral("[1]")) << QJsonValue(1);
        QTest::newRow("element a list") << QJsonValue(QStringLiteral("[[]]")) << QJsonValue(1);
        QTest::newRow("sum a word") << QJsonValue(QStringLiteral("[]")) << QJsonValue(QStringLiteral("diez"));
        QTest::newRow("sum null") << QJsonValue(QStringLiteral("[]")) << QJsonValue();
        QTest::newRow("sum too big") << QJsonValue(QStringLiteral("[]")) << QJsonValue(1e300);
    }
    void unreadableAnswers()
    {
        QFETCH(QJsonValue, list);
        QFETCH(QJsonValue, suma);
        // cant stays 1 in every row, so only the list or the sum makes the answer unreadable, and
        // each case throws VornError.
        QVERIFY_THROWS_EXCEPTION(VornError, clientsgrid::readAnswer(answerOf(list, 1, suma)));
    }

    // Both texts are compared whole, so any change to the stylesheet or header must change here
    // too; four colClt columns at 17.5% and one colNom at 30% make 100%.
    void extraCssAndHeader()
    {
        QCOMPARE(clientsgrid::extraCss(),
                 QStringLiteral("\n.colClt{width: 17.5%;}\n.colNom{width: 30%;}\n"
                                ".btnNom{height:28px; border:none; border-radius: 0 0 0 0; width:100%; margin:0; "
                                "padding:0; \ntext-align: left; font-size: 11px;\nbackground-color:transparent;}\n"
                                ".btnNom:hover{border: 2px solid #32B4E5; border-radius: 3px 3px 3px 3px;}\n"
                                ".btnNom:active{border: 2px solid #000000; background-color:rgba(50,180,229, 0.5);}"));
        // The header's order, route, document, name, credit and balance, is the order of the cells
        // rowHtml writes.
        QCOMPARE(clientsgrid::headerRow(),
                 QStringLiteral("\n<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n<th class=\"colClt\">Ruta</th>\n"
                                "<th class=\"colClt\">Documento</th>\n<th class=\"colNom\">Nombre</th>\n"
                                "<th class=\"colClt\">Crédito</th>\n<th class=\"colClt\">Saldo</th>\n</tr>"));
    }
};

// QTEST_MAIN gives the main that runs every private slot in turn; the moc include is needed since
// the Q_OBJECT class lives in this source.
QTEST_MAIN(TstClientsGrid)
#include "tst_clientsgrid.moc"
