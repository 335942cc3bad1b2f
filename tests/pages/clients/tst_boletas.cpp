// The winning-ticket page: the number's checks, what is sent, the options,
// the result list on the shared item layout, the information box, the
// failures, and what a new session sees.
#include "entryhelpers.h"

#include "pages/clients/pgboleta.h"
#include "platform/iconfont.h"
#include "ui/common/backupitem.h"

#include <QJsonArray>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Builds the i-th result record as the server lists it. The route cycles through three names (i %
// 3), and the name carries "<", ">" and "&", so a display that read it as markup would show
// something else. "bl" is 1000 + i as text. For i = 7 the record holds "Ruta 1", "Cliente <7> &
// Cía", "1007", document 800007 and phone "3007"; the credit 150000.5 keeps its fraction.
QJsonObject match(int i)
{
    QJsonObject o;
    o.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ruta %1").arg(i % 3));
    o.insert(QStringLiteral("nom"), QStringLiteral("Cliente <%1> & Cía").arg(i));
    o.insert(QStringLiteral("bl"), QStringLiteral("%1").arg(1000 + i));
    o.insert(QStringLiteral("dni"), 800000 + i);
    o.insert(QStringLiteral("dr"), QStringLiteral("Calle %1").arg(i));
    o.insert(QStringLiteral("cel"), QStringLiteral("300%1").arg(i));
    o.insert(QStringLiteral("entrega"), 150000.5);
    o.insert(QStringLiteral("blv"), 2000);
    return o;
}

// What the stand-in answers to "boletaGanadora" (the rest goes to the
// account's handler).
struct Tickets {
    // Guards every field below. answer() reads them under this lock, and refusedOrUnreadable()
    // changes them under it between two searches.
    QMutex mutex;
    // Encoded as compact JSON and then as Base64 into the answer's "list" value, unless rawList is
    // set.
    QJsonArray matches;
    // When not empty, the answer is a status-0 reply carrying this text and no list.
    QString refusal;
    // An empty string means unset, so an empty "list" value cannot be sent through this field.
    std::string rawList; // when set, the "list" value as sent
    bool plainOuter = false; // dataResult as the JSON text itself, not its Base64
    // Milliseconds the reply waits before it is sent, for tests that act while a search is still
    // open.
    int delayMs = 0;
};

} // namespace

// Each slot runs on a fresh application, account handler and ticket answer, made by init() and
// destroyed by cleanup(). No page state or recorded request crosses from one test to the next.
class TstBoletas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set once, before init() builds any application for a test.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init();
    void cleanup();

    void numberChecks_data();
    void numberChecks();
    void whatIsSent_data();
    void whatIsSent();
    void radioRules();
    void noOptionSendsZero();
    void resultsOnTheSharedItemLayout();
    void infoBoxListsEightFields();
    void doubleTapOnInfoShowsOneBox();
    void noMatches();
    void refusedOrUnreadable_data();
    void refusedOrUnreadable();
    void twentyThousandMatchesOpenAtOnce();
    void newSessionForgetsResults();
    void lateAnswerAfterSessionChangeIsDropped();

private:
    // Owns the running application and its server, and is reset first in cleanup().
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<Tickets> m_tickets;

    // The page lives in the main window and is only reached after openPage() has started the
    // application.
    pgboleta *page() const { return m_app->main()->boletas; }
    void openPage();
    void search(const QString &text);
    // Counts recorded requests whose function is "boletaGanadora", so the checks that a search was
    // or was not sent do not rely on the page itself.
    int ticketCalls() const { return apiCalls(*m_app, QStringLiteral("boletaGanadora")); }
    QJsonObject lastParams() const;
    standin::Reply answer(const standin::Request &req);
};

// Queued box answers and the box history are process-wide, so both are emptied before each test,
// and every count of boxes below starts from zero. The "/api.php" handler set here goes through
// answer(), which hands every class but "clientes" to m_api.
void TstBoletas::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_tickets = std::make_unique<Tickets>();
    m_api->install(m_app->server());
    m_app->server().on("/api.php", [this](const standin::Request &req) { return answer(req); });
}

// Boxes still open are closed first. The application then goes before m_api and m_tickets, because
// the handler it holds uses both.
void TstBoletas::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    m_tickets.reset();
    MsgBox::clearAnswers();
}

// Answers one "/api.php" request. Account calls go to m_api. A "clientes" call gets the refusal
// when one is set. Otherwise it gets a status-1 answer whose data is the object {"list": L}, where
// L is rawList or the Base64 of the matches' compact JSON. That object's text is Base64-encoded
// again unless plainOuter is set. With no matches, L is the Base64 of "[]".
standin::Reply TstBoletas::answer(const standin::Request &req)
{
    const QJsonObject rq = phpRequest(req);
    if (rq.value(QStringLiteral("class")).toString() != QLatin1String("clientes"))
        return m_api->answer(req);
    // The lock is held until the reply is built, so a test that changes the fields between
    // searches never meets a half-written answer.
    QMutexLocker lock(&m_tickets->mutex);
    if (!m_tickets->refusal.isEmpty())
        return reply(standin::apiAnswer(0, m_tickets->refusal.toStdString()), m_tickets->delayMs);
    const std::string list = m_tickets->rawList.empty()
                                 ? standin::b64(QJsonDocument(m_tickets->matches).toJson(QJsonDocument::Compact).toStdString())
                                 : m_tickets->rawList;
    QJsonObject data;
    data.insert(QStringLiteral("list"), QString::fromStdString(list));
    const std::string json = QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString();
    // plainOuter sends the JSON text itself where the page expects Base64, for the rows that check
    // the "not Base64" message.
    const std::string outer = m_tickets->plainOuter ? json : standin::b64(json);
    return reply(standin::apiAnswer(1, "", standin::jsonString(outer)), m_tickets->delayMs);
}

// Logs in through a written session, starts the application, waits for the menu, runs the page's
// start task and shows the page. It returns once the page is on top, its list is visible and the
// bar title reads "Boleta Ganador".
void TstBoletas::openPage()
{
    m_app->writeSession(sessionOf(m_api->account));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    QVERIFY(runTask(m_app->main()->startBoletas()));
    m_app->pm()->ShowPage(QStringLiteral("Boletas"));
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("boletas") && page()->listganadores &&
               page()->listganadores->isVisible() && navTitle(*m_app) == QStringLiteral("Boleta Ganador");
    }));
}

// Types the ticket number and taps btn1, the search button, as a user would.
void TstBoletas::search(const QString &text)
{
    page()->txbuscar->setText(text);
    QTest::mouseClick(page()->btn1, Qt::LeftButton);
}

// Scans every recorded request in order and keeps the parameters of the last "boletaGanadora"
// call. With none sent, it returns an empty object.
QJsonObject TstBoletas::lastParams() const
{
    QJsonObject last;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == QLatin1String("boletaGanadora"))
            last = parametros(r);
    return last;
}

// Two alerts split the cases. A text whose trimmed length is not four gets the length alert. A
// four-character text that is not four ASCII digits gets the number alert. So "1e3" (three
// characters) gets the first alert and "1e03" the second, and digits of other scripts, signs,
// points and an inner blank are all refused.
void TstBoletas::numberChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("alert");
    const QString four = QStringLiteral("La boleta tiene que ser de 4 cifras.");
    const QString number = QStringLiteral("Tiene que ser UN NÚMERO de 4 cifras.");
    QTest::newRow("empty") << QString() << four;
    QTest::newRow("blanks only") << QStringLiteral("    ") << four;
    QTest::newRow("three digits") << QStringLiteral("123") << four;
    QTest::newRow("five digits") << QStringLiteral("12345") << four;
    QTest::newRow("negative") << QStringLiteral("-123") << number;
    QTest::newRow("decimal") << QStringLiteral("12.5") << number;
    QTest::newRow("exponent of three characters") << QStringLiteral("1e3") << four;
    QTest::newRow("exponent") << QStringLiteral("1e03") << number;
    QTest::newRow("plus sign") << QStringLiteral("+123") << number;
    QTest::newRow("full-width digits") << QStringLiteral("０４２７") << number;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0660\u0664\u0662\u0667") << number;
    QTest::newRow("inner blank") << QStringLiteral("04 7") << number;
}

// Focus is put on the button first, so the field holding the focus after the alert proves the page
// gave it back. The history holds only that alert, and no request was sent.
void TstBoletas::numberChecks()
{
    QFETCH(QString, text);
    QFETCH(QString, alert);
    openPage();
    page()->btn1->setFocus();
    QCOMPARE(page()->txbuscar->window()->focusWidget(), page()->btn1.data());
    search(text);
    QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), alert);
    QVERIFY(box);
    QVERIFY(clickOk(box));
    // The field has the focus of its window again (offscreen, no window is
    // active, so hasFocus() stays false).
    QTRY_COMPARE(page()->txbuscar->window()->focusWidget(), page()->txbuscar.data());
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(ticketCalls(), 0);
    QCOMPARE(MsgBox::history().size(), 1);
}

// The three columns are what goes out as cifras4, cifras3 and cifras2: the trimmed text, then its
// last three and its last two characters. All are text, so leading zeros stay. " 0427 " sends
// "0427", "427" and "27", and a tab is trimmed like a blank.
void TstBoletas::whatIsSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("c4");
    QTest::addColumn<QString>("c3");
    QTest::addColumn<QString>("c2");
    QTest::newRow("blanks and a leading zero") << QStringLiteral(" 0427 ") << "0427" << "427" << "27";
    QTest::newRow("plain") << QStringLiteral("9315") << "9315" << "315" << "15";
    QTest::newRow("zeros") << QStringLiteral("\t0009 ") << "0009" << "009" << "09";
}

// The full key list shows that nothing goes out beyond the three digit forms, the option's cfr and
// the account's credentials. cfr is 4 because op1 starts checked.
void TstBoletas::whatIsSent()
{
    QFETCH(QString, text);
    QFETCH(QString, c4);
    QFETCH(QString, c3);
    QFETCH(QString, c2);
    m_tickets->matches = QJsonArray{match(1)};
    openPage();
    search(text);
    QTRY_COMPARE(page()->listganadores->size(), 1);
    QTRY_VERIFY(!page()->searching());
    const QJsonObject p = lastParams();
    QCOMPARE(p.value(QStringLiteral("cifras4")).toString(), c4);
    QCOMPARE(p.value(QStringLiteral("cifras3")).toString(), c3);
    QCOMPARE(p.value(QStringLiteral("cifras2")).toString(), c2);
    QCOMPARE(p.value(QStringLiteral("cfr")).toInt(), 4);
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), m_api->account.correo);
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), m_api->account.pass);
    QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), m_api->account.cod_vn);
    QCOMPARE(p.keys(), (QStringList{"cfr", "cifras2", "cifras3", "cifras4", "cod_vn", "correo", "pass"}));
    QCOMPARE(ticketCalls(), 1);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

// The options map to cfr 4, 3 and 2 for op1, op2 and op3. The call counts pin down each tap: the
// first op1 tap and the second op3 tap leave them unchanged, while every other tap adds exactly
// one call.
void TstBoletas::radioRules()
{
    m_tickets->matches = QJsonArray{match(1), match(2)};
    openPage();
    page()->txbuscar->setText(QStringLiteral("1234"));
    QVERIFY(page()->op1->isChecked());
    // Tapping the option already on starts nothing.
    QTest::mouseClick(page()->op1, Qt::LeftButton);
    // Tapping another searches at once with its digits.
    QTest::mouseClick(page()->op2, Qt::LeftButton);
    QTRY_COMPARE(page()->listganadores->size(), 2);
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(ticketCalls(), 1);
    // op2 sends cfr 3, matching the three-digit form.
    QCOMPARE(lastParams().value(QStringLiteral("cfr")).toInt(), 3);
    QVERIFY(!page()->op1->isChecked());
    QTest::mouseClick(page()->op3, Qt::LeftButton);
    QTRY_COMPARE(ticketCalls(), 2);
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(lastParams().value(QStringLiteral("cfr")).toInt(), 2);
    // op3 is already checked, so this tap adds no call, and the next count of 3 comes from op1
    // alone.
    QTest::mouseClick(page()->op3, Qt::LeftButton);
    QTest::mouseClick(page()->op1, Qt::LeftButton);
    QTRY_COMPARE(ticketCalls(), 3);
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(lastParams().value(QStringLiteral("cfr")).toInt(), 4);

    // An option tapped with the field empty gets the first alert.
    page()->txbuscar->clear();
    QTest::mouseClick(page()->op2, Qt::LeftButton);
    QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), QStringLiteral("La boleta tiene que ser de 4 cifras."));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(ticketCalls(), 3);
}

// Auto-exclusive radio buttons refuse to uncheck the checked one, so exclusivity is turned off
// first. With no option checked, the page's cfr() reads 0, and that 0 is sent as it is.
void TstBoletas::noOptionSendsZero()
{
    openPage();
    for (RadioButton *op : {page()->op1.data(), page()->op2.data(), page()->op3.data()}) {
        op->setAutoExclusive(false);
        op->setChecked(false);
    }
    QCOMPARE(page()->cfr(), 0);
    m_tickets->matches = QJsonArray{match(1)};
    search(QStringLiteral("5555"));
    QTRY_COMPARE(page()->listganadores->size(), 1);
    QCOMPARE(lastParams().value(QStringLiteral("cfr")).toInt(), 0);
}

// Checks each result on the shared item layout by child object name. The route, the name and
// "Boleta: " plus the number go in lninfo1 to lninfo3. Each item also has a green ticket glyph and
// an information button carrying its record, and its delete button is hidden. The matches are 1 to
// 3, so item i shows route (i + 1) % 3 and number 1001 + i.
void TstBoletas::resultsOnTheSharedItemLayout()
{
    m_tickets->matches = QJsonArray{match(1), match(2), match(3)};
    openPage();
    search(QStringLiteral("1001"));
    QTRY_COMPARE(page()->listganadores->size(), 3);
    QTRY_VERIFY(page()->listganadores->isBuilt(2));
    QVERIFY(MsgBox::history().isEmpty());
    for (int i = 0; i < 3; ++i) {
        QWidget *v = page()->listganadores->view(i);
        QCOMPARE(v->height(), pgboleta::kItemHeight);
        QCOMPARE(v->findChild<QLabel *>(QStringLiteral("lninfo1"))->text(), QStringLiteral("Ruta %1").arg((i + 1) % 3));
        QCOMPARE(v->findChild<QLabel *>(QStringLiteral("lninfo2"))->text(),
                 QStringLiteral("Cliente <%1> & Cía").arg(i + 1));
        // The name holds "<" and "&", and plain text is what keeps it shown as typed.
        QCOMPARE(v->findChild<QLabel *>(QStringLiteral("lninfo2"))->textFormat(), Qt::PlainText);
        QCOMPARE(v->findChild<QLabel *>(QStringLiteral("lninfo3"))->text(), QStringLiteral("Boleta: %1").arg(1001 + i));
        auto *icon = v->findChild<QLabel *>(QStringLiteral("lbicon"));
        QCOMPARE(icon->text(), iconfont::glyph(0xF145));
        QCOMPARE(icon->palette().color(QPalette::WindowText), QColor(0x32, 0xCD, 0x32));
        auto *info = v->findChild<QPushButton *>(QStringLiteral("btnupluad"));
        QCOMPARE(info->text(), iconfont::glyph(0xF05A));
        QCOMPARE(BackupItem::recordOf(info).text(QStringLiteral("bl")), QStringLiteral("%1").arg(1001 + i));
        QVERIFY(!v->findChild<QPushButton *>(QStringLiteral("btndel"))->isVisible());
    }
}

// The box lists eight titled fields, each title on its own line, followed by its value and a blank
// line. A record missing "dni", "dr", "cel", "entrega" and "blv" still shows every title, with
// empty values. "0427" keeps its leading zero because "bl" is text.
void TstBoletas::infoBoxListsEightFields()
{
    QJsonObject sparse;
    sparse.insert(QStringLiteral("nom_ruta"), QStringLiteral("Norte"));
    sparse.insert(QStringLiteral("nom"), QStringLiteral("Ana"));
    sparse.insert(QStringLiteral("bl"), QStringLiteral("0427"));
    m_tickets->matches = QJsonArray{match(7), sparse};
    openPage();
    search(QStringLiteral("0427"));
    QTRY_VERIFY(page()->listganadores->isBuilt(1));
    auto *info = page()->listganadores->view(0)->findChild<QPushButton *>(QStringLiteral("btnupluad"));
    QTest::mouseClick(info, Qt::LeftButton);
    const QString full = QStringLiteral("\nNombre:\nCliente <7> & Cía\n\nDocumento:\n800007\n\nDirección:\nCalle 7\n\n"
                                        "Cel:\n3007\n\nRuta:\nRuta 1\n\nCrédito:\n150000.5\n\nNúmero de boleta:\n1007"
                                        "\n\nValor Boleta:\n2000");
    QMessageBox *box = waitForBox(1);
    QVERIFY(box);
    QCOMPARE(MsgBox::history().last().fullText, full);
    QVERIFY(clickOk(box));
    info = page()->listganadores->view(1)->findChild<QPushButton *>(QStringLiteral("btnupluad"));
    QTest::mouseClick(info, Qt::LeftButton);
    box = waitForBox(1);
    QVERIFY(box);
    QCOMPARE(MsgBox::history().last().fullText,
             QStringLiteral("\nNombre:\nAna\n\nDocumento:\n\n\nDirección:\n\n\nCel:\n\n\nRuta:\nNorte\n\nCrédito:\n\n\n"
                            "Número de boleta:\n0427\n\nValor Boleta:\n"));
    QVERIFY(clickOk(box));
}

// A first search leaves one row, so the later empty answer also shows that earlier results are
// cleared, not kept beside the alert.
void TstBoletas::noMatches()
{
    m_tickets->matches = QJsonArray{match(1)};
    openPage();
    search(QStringLiteral("1001"));
    QTRY_COMPARE(page()->listganadores->size(), 1);
    m_tickets->matches = QJsonArray{};
    search(QStringLiteral("2002"));
    QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), QStringLiteral("No hay resultados."));
    QVERIFY(box);
    QCOMPARE(page()->listganadores->size(), 0);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(clickOk(box));
}

// Each row sets a refusal, a raw list value, or neither, and gives the start of the error text
// expected. The refusal "plain" is never sent: the test turns it into plainOuter instead.
void TstBoletas::refusedOrUnreadable_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("rawList");
    QTest::addColumn<QString>("shownPrefix");
    QTest::newRow("refused") << QStringLiteral("Sin acceso a boletas") << QByteArray()
                             << QStringLiteral("Sin acceso a boletas");
    QTest::newRow("list not Base64 JSON") << QString() << QByteArray("no es json")
                                          << QStringLiteral("La consulta de boletas fallo:\n\n");
    QTest::newRow("list an object") << QString() << QByteArray(standin::b64("{\"a\":1}").c_str())
                                    << QStringLiteral("La consulta de boletas fallo:\n\n");
    // The decoded JSON text in place of the answer's Base64 or of the list's.
    const QString notBase64 = QStringLiteral("La consulta de boletas fallo:\n\nthe answer is not Base64 text");
    QTest::newRow("answer decoded JSON text") << QStringLiteral("plain") << QByteArray() << notBase64;
    QTest::newRow("list decoded JSON text") << QString() << QByteArray(R"([{"nom":"Ana","num":"1001"}])") << notBase64;
}

// A successful first search fills the list, so the failed second search is seen to empty it. The
// fields are changed under the lock because answer() reads them.
void TstBoletas::refusedOrUnreadable()
{
    QFETCH(QString, refusal);
    QFETCH(QByteArray, rawList);
    QFETCH(QString, shownPrefix);
    m_tickets->matches = QJsonArray{match(1)};
    openPage();
    search(QStringLiteral("1001"));
    QTRY_COMPARE(page()->listganadores->size(), 1);
    QTRY_VERIFY(!page()->searching());
    {
        QMutexLocker lock(&m_tickets->mutex);
        m_tickets->plainOuter = refusal == QLatin1String("plain");
        m_tickets->refusal = m_tickets->plainOuter ? QString() : refusal;
        m_tickets->rawList = rawList.toStdString();
    }
    search(QStringLiteral("1001"));
    QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
    QVERIFY(box);
    QVERIFY2(MsgBox::history().last().fullText.startsWith(shownPrefix), qPrintable(MsgBox::history().last().fullText));
    // Only the two "Base64 text" rows know the whole message; the others check its start.
    if (shownPrefix.endsWith(QStringLiteral("Base64 text")))
        QCOMPARE(MsgBox::history().last().fullText, shownPrefix);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(page()->listganadores->size(), 0);
    QVERIFY(clickOk(box));
    QTRY_VERIFY(!page()->searching());
}

// Twenty thousand records must open without building an item for each, and fewer than 40 are built
// at first. After scrolling to the end, the last item shows number 1000 + 19999 = 20999, while an
// item in the middle was never built.
void TstBoletas::twentyThousandMatchesOpenAtOnce()
{
    QJsonArray many;
    for (int i = 0; i < 20000; ++i)
        many.append(match(i));
    m_tickets->matches = many;
    openPage();
    search(QStringLiteral("1000"));
    QTRY_COMPARE(page()->listganadores->size(), 20000);
    QTRY_VERIFY(page()->listganadores->isBuilt(0));
    int built = 0;
    for (int i = 0; i < 20000; ++i)
        built += page()->listganadores->isBuilt(i) ? 1 : 0;
    // The built count goes into the failure message.
    QVERIFY2(built < 40, qPrintable(QString::number(built)));
    page()->listganadores->scrollToBottom();
    QTRY_VERIFY(page()->listganadores->isBuilt(19999));
    QCOMPARE(page()->listganadores->view(19999)->findChild<QLabel *>(QStringLiteral("lninfo3"))->text(),
             QStringLiteral("Boleta: 20999"));
    QVERIFY(!page()->listganadores->isBuilt(10000));
}

// Closing the session clears both the list and the typed number.
void TstBoletas::newSessionForgetsResults()
{
    m_tickets->matches = QJsonArray{match(1), match(2)};
    openPage();
    search(QStringLiteral("1001"));
    QTRY_COMPARE(page()->listganadores->size(), 2);
    QTRY_VERIFY(!page()->searching());
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    QCOMPARE(page()->listganadores->size(), 0);
    QCOMPARE(page()->txbuscar->text(), QString());
}

// The answer waits 1.5 s, long enough to close the session while the progress bar shows. The
// search must then end within kMinWaitMs with no row, box or bar left, and the single call shows
// no second request was made.
void TstBoletas::lateAnswerAfterSessionChangeIsDropped()
{
    m_tickets->matches = QJsonArray{match(1), match(2)};
    m_tickets->delayMs = 1500;
    openPage();
    search(QStringLiteral("1001"));
    QTRY_VERIFY(m_app->main()->progressbar.isShowing());
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    // The answer comes after the change: the search ends, nothing listed.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->searching(), kMinWaitMs);
    QCOMPARE(ticketCalls(), 1);
    QCOMPARE(page()->listganadores->size(), 0);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(MsgBox::history().isEmpty());
}

// answerNext(Positive) answers the next box by itself, so the wait ends once an answered box is in
// the history and none is open. A box from the second tap would bring the history size to 2.
void TstBoletas::doubleTapOnInfoShowsOneBox()
{
    m_tickets->matches = QJsonArray{match(7)};
    openPage();
    search(QStringLiteral("1007"));
    QTRY_VERIFY(page()->listganadores->isBuilt(0));
    auto *info = page()->listganadores->view(0)->findChild<QPushButton *>(QStringLiteral("btnupluad"));
    QVERIFY(info);
    MsgBox::answerNext(answer::Positive);
    // Both taps are posted before the first reaches the page.
    info->click();
    info->click();
    QTRY_VERIFY_WITH_TIMEOUT(!MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0 &&
                                 MsgBox::openBoxes().isEmpty(),
                             60000);
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Información."));
}

QTEST_MAIN(TstBoletas)
#include "tst_boletas.moc"
