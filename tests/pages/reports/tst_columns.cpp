// The report column configuration page in the running application
// (offscreen, the stand-in server on loopback): mandatory columns cannot
// change, a tap shows or hides an optional column with one request, a failed
// change leaves the button as it was, and every appearance lists anew.
#include "entryhelpers.h"
#include "logoutflow.h"

#include "pages/reports/pgrsg_colum.h"
#include "platform/iconfont.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// State for the reportes class, read by the server handler under mutex. list is the allColum
// payload and listDelayMs delays that answer. A non-empty refuseChange makes addColum and delColum
// answer status 0 with that text.
struct Columns {
    QMutex mutex;
    QJsonArray list;
    QString refuseChange;
    int listDelayMs = 0;

    // Picks the answer by the request's function. Any function not handled here gets a status-0
    // refusal.
    standin::Reply answer(const QJsonObject &rq)
    {
        QMutexLocker lock(&mutex);
        const QString fn = rq.value(QStringLiteral("function")).toString();
        if (fn == QLatin1String("allColum"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(
                                                        QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString()))),
                         listDelayMs);
        if (fn == QLatin1String("addColum") || fn == QLatin1String("delColum")) {
            if (!refuseChange.isEmpty())
                return reply(standin::apiAnswer(0, refuseChange.toStdString()));
            return reply(standin::apiAnswer(1, ""));
        }
        return reply(standin::apiAnswer(0, "función desconocida"));
    }
};

} // namespace

class TstColumns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init();
    void cleanup();

    void mandatoryColumnsCannotChange();
    void tapHidesThenShowsWithOneRequestEach();
    void failedChangeLeavesTheButton();
    void emptyListLeavesHelpAndHeadings();
    void everyAppearanceListsAnew();
    void logoutLeavesNoColumnOfTheLastUser();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<Columns> m_cols;

    pgrsg_colum *page() const { return m_app->main() ? m_app->main()->rsg_colum : nullptr; }
    void openPage(int items);
    QPushButton *button(int index) const
    {
        QWidget *v = page()->listcol ? page()->listcol->itemWidget(page()->listcol->item(index)) : nullptr;
        return v ? v->findChild<QPushButton *>(QStringLiteral("btnstate")) : nullptr;
    }
    int calls(const QString &fn) { return apiCalls(*m_app, fn); }
};

void TstColumns::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_cols = std::make_unique<Columns>();
    // The first two columns are mandatory, with obligado given once as the number 1 and once as
    // the text "1". state is likewise given once as the text "0". The page must read both forms
    // the same way.
    m_cols->list = QJsonArray{QJsonObject{{"title", "Fecha"}, {"obligado", 1}, {"state", 1}, {"cod_col", "col1"}},
                              QJsonObject{{"title", "Caja"}, {"obligado", "1"}, {"state", 0}, {"cod_col", "col11"}},
                              QJsonObject{{"title", "Cobro"}, {"obligado", 0}, {"state", 1}, {"cod_col", "col4"}},
                              QJsonObject{{"title", "Multas"}, {"obligado", 0}, {"state", "0"}, {"cod_col", "col15"}}};
    StandinApi *api = m_api.get();
    Columns *cols = m_cols.get();
    m_app->server().on("/api.php", [api, cols](const standin::Request &req) {
        const QJsonObject rq = phpRequest(req);
        if (rq.value(QStringLiteral("class")).toString() == QLatin1String("reportes"))
            return cols->answer(rq);
        return api->answer(req);
    });
    // The session is written before start, so the app opens at the menu, which waitForMenu checks.
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
}

void TstColumns::cleanup()
{
    // Closes any message box still open, so none outlives the test.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    // The app goes first because the server handler holds raw pointers to api and cols.
    m_app.reset();
    m_api.reset();
    m_cols.reset();
    MsgBox::clearAnswers();
}

void TstColumns::openPage(int items)
{
    // startPColum must succeed before the page is shown. Then the test waits until the list holds
    // the expected number of items and the progress bar is gone.
    QVERIFY(runTask(m_app->main()->startPColum()));
    m_app->pm()->ShowPage(QStringLiteral("RSG_Colum"));
    QTRY_VERIFY_WITH_TIMEOUT(page()->listcol && page()->listcol->count() == items && !m_app->main()->progressbar.isShowing(),
                             30000);
}

void TstColumns::mandatoryColumnsCannotChange()
{
    openPage(4);
    // Rows 0 and 1 are mandatory: disabled, ticked and red. Clicking them must send no change
    // request.
    for (int i : {0, 1}) {
        QPushButton *b = button(i);
        QVERIFY(b);
        QVERIFY(!b->isEnabled());
        QCOMPARE(b->text(), iconfont::glyph(pgrsg_colum::kTicked));
        QVERIFY(b->styleSheet().contains(QStringLiteral("#ff0000")));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QVERIFY(button(2)->isEnabled());
    QCOMPARE(button(2)->text(), iconfont::glyph(pgrsg_colum::kTicked));
    QVERIFY(button(2)->styleSheet().contains(QStringLiteral("#32b4e5")));
    // Row 3 has state "0", so it shows the empty glyph.
    QCOMPARE(button(3)->text(), iconfont::glyph(pgrsg_colum::kEmpty));
    QCOMPARE(calls(QStringLiteral("addColum")) + calls(QStringLiteral("delColum")), 0);
}

void TstColumns::tapHidesThenShowsWithOneRequestEach()
{
    openPage(4);
    QPushButton *b = button(2);
    b->click();
    QTRY_COMPARE_WITH_TIMEOUT(b->text(), iconfont::glyph(pgrsg_colum::kEmpty), 30000);
    QVERIFY(b->styleSheet().contains(QStringLiteral("#000000")));
    // The column data behind the button must follow the tap, turning state to "0".
    QCOMPARE(pgrsg_colum::columnOf(b).text(QStringLiteral("state")), QStringLiteral("0"));
    QCOMPARE(calls(QStringLiteral("delColum")), 1);
    // Waits for the first request to finish before tapping again.
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    b->click();
    QTRY_COMPARE_WITH_TIMEOUT(b->text(), iconfont::glyph(pgrsg_colum::kTicked), 30000);
    QVERIFY(b->styleSheet().contains(QStringLiteral("#32b4e5")));
    QCOMPARE(calls(QStringLiteral("addColum")), 1);
    QCOMPARE(calls(QStringLiteral("delColum")), 1);
    // The add request must name the column of the tapped row, col4.
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == QLatin1String("addColum"))
            QCOMPARE(parametros(r).value(QStringLiteral("cod_col")).toString(), QStringLiteral("col4"));
}

// The server refuses the change. The error box must show its text, and the button text, style and
// column state must stay as they were.
void TstColumns::failedChangeLeavesTheButton()
{
    m_cols->refuseChange = QStringLiteral("No se pudo cambiar la columna.");
    openPage(4);
    QPushButton *b = button(3);
    const QString text = b->text();
    const QString style = b->styleSheet();
    // Queues a positive answer for the error box so that it closes.
    MsgBox::answerNext(answer::Positive);
    b->click();
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Error!|No se pudo cambiar la columna.")});
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(b->text(), text);
    QCOMPARE(b->styleSheet(), style);
    QCOMPARE(pgrsg_colum::columnOf(b).text(QStringLiteral("state")), QStringLiteral("0"));
    // The next tap sends the same request again.
    {
        // The handler reads refuseChange under this mutex.
        QMutexLocker lock(&m_cols->mutex);
        m_cols->refuseChange.clear();
    }
    // The box must be closed before the next tap, or that tap would not reach the button.
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    b->click();
    QTRY_COMPARE_WITH_TIMEOUT(b->text(), iconfont::glyph(pgrsg_colum::kTicked), 30000);
    // The second tap repeats the refused addColum, so the count is 2.
    QCOMPARE(calls(QStringLiteral("addColum")), 2);
}

void TstColumns::emptyListLeavesHelpAndHeadings()
{
    m_cols->list = QJsonArray();
    QVERIFY(runTask(m_app->main()->startPColum()));
    m_app->pm()->ShowPage(QStringLiteral("RSG_Colum"));
    // With an empty list there are no items to wait for. The test waits instead for the single
    // allColum call to finish.
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("allColum")) == 1 && !m_app->main()->progressbar.isShowing() &&
                                 page()->listcol,
                             30000);
    QCOMPARE(page()->listcol->count(), 0);
    QVERIFY(page()->lbcol1 && page()->lbcol2 && page()->info);
    // The help text and the two headings stay even when no column is listed.
    QVERIFY(pageText(page()->info, QStringLiteral("document.body.innerText")).contains(QStringLiteral("mostrar y ocultar columnas")));
}

void TstColumns::everyAppearanceListsAnew()
{
    openPage(4);
    // Leaving and coming back must destroy the old list widget, so this pointer becomes null, and
    // the page must request allColum a second time.
    QPointer<ItemList> first = page()->listcol;
    m_app->pm()->ShowPage(QStringLiteral("pgmenu"));
    m_app->pm()->ShowPage(QStringLiteral("RSG_Colum"));
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && page()->listcol && page()->listcol->count() == 4 &&
                                 !m_app->main()->progressbar.isShowing(),
                             30000);
    QCOMPARE(calls(QStringLiteral("allColum")), 2);
}

void TstColumns::logoutLeavesNoColumnOfTheLastUser()
{
    openPage(4);
    // After logout, the same list widget still exists but must be empty, so the next user sees
    // nothing of the last one.
    QPointer<ItemList> list = page()->listcol;
    QVERIFY(logoutThroughMenu(*m_app));
    // Not shown now, and not kept for the next user either.
    QVERIFY(list);
    QCOMPARE(list->count(), 0);
}

QTEST_MAIN(TstColumns)
#include "tst_columns.moc"
