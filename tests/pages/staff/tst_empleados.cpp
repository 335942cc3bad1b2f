// The employees page in the running application (offscreen, the stand-in
// server on loopback): the delayed load, the add form's checks and what it
// sends, the information box and deletion.
#include "staffhelpers.h"

#include "core/util/fechas.h"
#include "pages/staff/pgempleados.h"
#include "ui/common/combo.h"

#include <QApplication>
#include <QtTest>

#include <atomic>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;
using namespace stafftest;

namespace {
// Builds one employee row as the server's list holds it. The code is stored as text, so the
// BorraEmpleado handler compares text with text. For example, code 7 gives cod_empleado "7" and
// dni "D7". The date, rank and salary are the same for every row.
QJsonObject empleado(int code, const QString &nom)
{
    QJsonObject e;
    e.insert(QStringLiteral("cod_empleado"), QString::number(code));
    e.insert(QStringLiteral("fecha_reg"), QStringLiteral("2024-05-06"));
    e.insert(QStringLiteral("nom"), nom);
    e.insert(QStringLiteral("dni"), QStringLiteral("D%1").arg(code));
    e.insert(QStringLiteral("rango"), QStringLiteral("Cobrador(a)"));
    e.insert(QStringLiteral("sueldo"), QStringLiteral("1.500 soles"));
    return e;
}
} // namespace

// Each test function gets a new application and a new set of server answers from init(). cleanup()
// closes any box still open and destroys both, the application first.
class TstEmpleados : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadShowsTheServerList();
    void leavingBeforeTheTickStopsTheTimer();
    void checksInOrderWithFocus_data();
    void checksInOrderWithFocus();
    void cleanedFieldIsSentEmpty();
    void savedAddClearsFormKeepsDate();
    void savedAddWithUnreadableListClearsAndReloads();
    void informationBoxLines();
    void deleteAsksThenSends();
    void sessionChangeForgetsTheList();
    void itemsShowTheEmployeeAndTheirButtonsAct();
    void doubleTapOnInfoShowsOneBox();
    void doubleTapOnSaveAddsOnceWithoutAlert();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StaffApi> m_api;
    // The server handler takes this lock before it reads or changes m_list or m_next, so both are
    // only touched while it is held.
    QMutex m_mutex;
    // The employees the server currently knows. init() reseeds it with codes 1 and 2. addEmpleado
    // appends to it and BorraEmpleado removes from it. Every reply lists the whole array.
    QJsonArray m_list;
    // When set, addEmpleado still stores the new employee but answers with a list the page cannot
    // read. The employee is kept, so a later reload finds it.
    std::atomic<bool> m_badAddList{false};
    // The code given to the next added employee. It starts at 10, so new codes never clash with
    // the seeded 1 and 2. init() does not reset it, so it keeps counting across test functions.
    int m_next = 10;

    // The page object is held by the main window and only exists after startEmpleados() has
    // finished.
    pgempleados *page() const { return m_app->main()->empleados; }
    void openPage();
    void openForm();
    // Writes straight into the six inputs. rango is an index into the rank chooser; the tests use
    // index 0 as the empty placeholder.
    void fill(const QString &nom, const QString &dni, const QString &cel, int rango, const QString &sueldo,
              const QString &fecha);
    // Queues a positive answer before running guardar(), so an alert raised by a failed check is
    // answered and does not block the task.
    void save();
    // Serialises m_list as compact JSON, Base64-encodes it and wraps it as {"list": "<base64>"}.
    // The handler calls it while holding m_mutex.
    std::string listAnswer()
    {
        QJsonObject o;
        o.insert(QStringLiteral("list"),
                 QString::fromStdString(standin::b64(QJsonDocument(m_list).toJson(QJsonDocument::Compact).toStdString())));
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    }
};

void TstEmpleados::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

// Order matters here. The box answers and history left by the previous test are cleared first. The
// data and the handler are set before the server is installed and started, so the very first list
// request sees them. The session is written before start() so the app reaches the menu already
// logged in.
void TstEmpleados::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_list = QJsonArray{empleado(1, QStringLiteral("Ana <i>Ríos</i>")), empleado(2, QStringLiteral("Luis Peña"))};
    m_badAddList = false;
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StaffApi>();
    // Only class "usuarios" is served. It understands listEmpleados, addEmpleado and
    // BorraEmpleado; anything else is refused. Every successful answer carries the full current
    // list.
    m_api->handler = [this](const QString &cls, const QString &fn, const QJsonObject &p,
                            const standin::Request &) -> standin::Reply {
        QMutexLocker lock(&m_mutex);
        if (cls != QLatin1String("usuarios"))
            return refused("clase desconocida");
        if (fn == QLatin1String("listEmpleados"))
            return ok(listAnswer());
        if (fn == QLatin1String("addEmpleado")) {
            // The stored row takes only the name and the date from the request. dni, rank and
            // salary come from empleado()'s fixed values, so tests read the sent values from the
            // request, not from the list.
            QJsonObject e = empleado(m_next++, p.value(QStringLiteral("nom")).toString());
            e.insert(QStringLiteral("fecha_reg"), p.value(QStringLiteral("fecha")).toString());
            m_list.append(e);
            // The append above has already happened, so an unreadable answer still leaves the
            // employee on the server.
            if (m_badAddList)
                return ok(R"({"list":"%%%"})");
            return ok(listAnswer());
        }
        if (fn == QLatin1String("BorraEmpleado")) {
            // Removes every row with the sent code. The i-- after removeAt keeps the index on the
            // row that slid into place. For example, with codes [1, 2] and code "1", i goes 0 → -1
            // → 0, and row "2" is still checked.
            const QString code = p.value(QStringLiteral("cod_empleado")).toString();
            for (qsizetype i = 0; i < m_list.size(); ++i)
                if (m_list.at(i).toObject().value(QStringLiteral("cod_empleado")).toString() == code)
                    m_list.removeAt(i--);
            return ok(listAnswer());
        }
        return refused("función desconocida");
    };
    m_api->install(m_app->server());
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    // Waiting for the menu proves the stored session was accepted before any page is opened.
    QVERIFY(m_app->waitForMenu());
}

void TstEmpleados::cleanup()
{
    // done(0) ends any box a failed test left open, so its event loop returns before the
    // application is destroyed.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstEmpleados::openPage()
{
    // startEmpleados() must finish before page() is non-null. The timer interval is then shortened
    // to 100 ms so the delayed load comes quickly.
    QVERIFY(runTask(m_app->main()->startEmpleados()));
    page()->timer1->setInterval(100);
    m_app->pm()->ShowPage(QStringLiteral("Empleados"));
    // Both the top page id and the list widget are awaited, because the list only exists once the
    // page has been built.
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("empleados") && page()->listempleados; }));
}

void TstEmpleados::openForm()
{
    // The form is ready once the rank chooser has been filled with its 6 entries; before that,
    // setselectedindex in fill() would have nothing to select.
    page()->btnReg_Click();
    QVERIFY(waitUntil([&] { return page()->cbrango && page()->cbrango->cb && page()->cbrango->cb->count() == 6; }));
}

void TstEmpleados::fill(const QString &nom, const QString &dni, const QString &cel, int rango, const QString &sueldo,
                        const QString &fecha)
{
    page()->txnom->setText(nom);
    page()->txdni->setText(dni);
    page()->txcel->setText(cel);
    page()->cbrango->setselectedindex(rango);
    page()->txsueldo->setText(sueldo);
    page()->btnfecha->setText(fecha);
}

void TstEmpleados::save()
{
    MsgBox::answerNext(answer::Positive);
    runTask(page()->guardar(), 60000);
}

// The list keeps the server's order and the name's markup as raw text. Only one list request is
// sent, and the timer is off afterwards, so the load fires once and does not repeat.
void TstEmpleados::loadShowsTheServerList()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    QCOMPARE(values::toMap(page()->listempleados->value(0)).text(QStringLiteral("nom")), QStringLiteral("Ana <i>Ríos</i>"));
    QCOMPARE(values::toMap(page()->listempleados->value(1)).text(QStringLiteral("cod_empleado")), QStringLiteral("2"));
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("listEmpleados")), 1);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Empleados"));
    QVERIFY(!page()->timer1->isEnabled());
}

// The timer keeps its own interval here, unlike in openPage(), so the page can be closed before it
// fires. Closing must stop it, and no list request may ever be sent.
void TstEmpleados::leavingBeforeTheTickStopsTheTimer()
{
    QVERIFY(runTask(m_app->main()->startEmpleados()));
    m_app->pm()->ShowPage(QStringLiteral("Empleados"));
    // Page_Appear is posted: the timer runs once the page has appeared.
    QVERIFY(waitUntil([&] { return page()->timer1->isEnabled(); }));
    m_app->pm()->ClosePage(page());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->topId(), QStringLiteral("pgmenu"), 60000);
    QVERIFY(!page()->timer1->isEnabled());
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("listEmpleados")), 0);
}

// The checks run in this order: name, document, phone, rank, salary, date. Only the first failure
// is reported, so "nothing" fails on the name even though every field is empty. Fields holding
// only spaces count as empty. An empty focus column means the check moves no focus, so btnfecha
// keeps it.
void TstEmpleados::checksInOrderWithFocus_data()
{
    QTest::addColumn<QString>("nom");
    QTest::addColumn<QString>("dni");
    QTest::addColumn<QString>("cel");
    QTest::addColumn<int>("rango");
    QTest::addColumn<QString>("sueldo");
    QTest::addColumn<QString>("fecha");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    const QString f = QStringLiteral("2025-01-02");
    QTest::newRow("nothing") << "" << "" << "" << 0 << "" << "" << "Nombre requerido." << "txnom";
    QTest::newRow("blank name") << "   " << "1" << "2" << 1 << "3" << f << "Nombre requerido." << "txnom";
    QTest::newRow("no document") << "Ana" << " " << "2" << 1 << "3" << f << "Documento requerido." << "txdni";
    QTest::newRow("no phone") << "Ana" << "1" << "" << 1 << "3" << f << "Celular requerido." << "txcel";
    QTest::newRow("placeholder") << "Ana" << "1" << "2" << 0 << "" << "" << "Puesto o rango es requerido." << "";
    QTest::newRow("no salary") << "Ana" << "1" << "2" << 4 << " " << f << "Sueldo requerido." << "txsueldo";
    QTest::newRow("no date") << "Ana" << "1" << "2" << 4 << "3" << "" << "La fecha de ingreso es obligatoria." << "";
}

// activate() gives the offscreen window real focus handling. btnfecha is focused first, so a check
// that moves the focus shows up as a different focusWidget(). boxes() reports each box as
// "title|text".
void TstEmpleados::checksInOrderWithFocus()
{
    QFETCH(QString, nom);
    QFETCH(QString, dni);
    QFETCH(QString, cel);
    QFETCH(int, rango);
    QFETCH(QString, sueldo);
    QFETCH(QString, fecha);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    openForm();
    QVERIFY(activate(*m_app));
    fill(nom, dni, cel, rango, sueldo, fecha);
    // The focus starts on another field than the one a check gives it.
    QWidget *window = page()->root()->window();
    page()->btnfecha->setFocus(Qt::OtherFocusReason);
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(page()->btnfecha.data()));
    save();
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + message});
    QWidget *focused = window->focusWidget();
    QCOMPARE(focused ? focused->objectName() : QString(), focus.isEmpty() ? QStringLiteral("btnfecha") : focus);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("addEmpleado")), 0);
}

// The name and salary are blank once cleaned and are still sent, so the checks run on the raw text
// before the ' = ? characters are removed. For example, "a'b" becomes "ab" and "9=9" becomes "99".
// Index 2 of the chooser is sent as "Supervisor(a)", and cod_vn comes from the session's account.
void TstEmpleados::cleanedFieldIsSentEmpty()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    openForm();
    fill(QStringLiteral(" '=? "), QStringLiteral("a'b"), QStringLiteral("9=9"), 2, QStringLiteral("?"), QStringLiteral("2025-01-02"));
    runTask(page()->guardar(), 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("addEmpleado")), 1);
    for (const auto &req : m_app->server().requests("/api.php")) {
        if (functionOf(req) != QLatin1String("addEmpleado"))
            continue;
        const QJsonObject p = parametros(req);
        QCOMPARE(p.value(QStringLiteral("nom")).toString(), QString());
        QCOMPARE(p.value(QStringLiteral("dni")).toString(), QStringLiteral("ab"));
        QCOMPARE(p.value(QStringLiteral("cel")).toString(), QStringLiteral("99"));
        QCOMPARE(p.value(QStringLiteral("sueldo")).toString(), QString());
        QCOMPARE(p.value(QStringLiteral("rango")).toString(), QStringLiteral("Supervisor(a)"));
        QCOMPARE(p.value(QStringLiteral("fecha")).toString(), QStringLiteral("2025-01-02"));
        QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), Account().cod_vn);
    }
}

// After a good save the list shows the three rows from the reply and no box appears. Every field
// and the rank go back to empty, but the date stays as typed, and sombra is still visible.
void TstEmpleados::savedAddClearsFormKeepsDate()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    openForm();
    fill(QStringLiteral("Rosa"), QStringLiteral("1"), QStringLiteral("2"), 4, QStringLiteral("3"), QStringLiteral("2025-01-02"));
    runTask(page()->guardar(), 60000);
    QCOMPARE(page()->listempleados->count(), 3);
    QVERIFY(MsgBox::history().isEmpty());
    QCOMPARE(page()->txnom->text(), QString());
    QCOMPARE(page()->txdni->text(), QString());
    QCOMPARE(page()->txcel->text(), QString());
    QCOMPARE(page()->txsueldo->text(), QString());
    QCOMPARE(page()->cbrango->getselectedindex(), 0);
    QCOMPARE(page()->getfecha(), QStringLiteral("2025-01-02"));
    QVERIFY(page()->sombra->isVisible());
}

// The server kept the employee but its reply cannot be read. The page shows an error that begins
// with the saved message, clears the form anyway, and reloads the list. The count reaches 3
// without a second addEmpleado.
void TstEmpleados::savedAddWithUnreadableListClearsAndReloads()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    openForm();
    m_badAddList = true;
    fill(QStringLiteral("Rosa"), QStringLiteral("1"), QStringLiteral("2"), 4, QStringLiteral("3"), QStringLiteral("2025-01-02"));
    save();
    QCOMPARE(boxes().size(), 1);
    QVERIFY2(boxes().at(0).startsWith(QStringLiteral("¡Error!|El empleado se guardó")), qPrintable(boxes().at(0)));
    QCOMPARE(page()->txnom->text(), QString());
    QCOMPARE(page()->cbrango->getselectedindex(), 0);
    // The reload shows the employee the server kept.
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 3, 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("addEmpleado")), 1);
}

// The text has 18 lines: an empty first line, the date label and value, then five
// blank/label/value triples (3 + 15 = 18). A date alone is spelled out by fechas::letras; a value
// that also carries a time is shown exactly as given.
void TstEmpleados::informationBoxLines()
{
    Map e;
    e.put(QStringLiteral("fecha_reg"), QStringLiteral("2024-05-06"));
    e.put(QStringLiteral("nom"), QStringLiteral("Ana"));
    e.put(QStringLiteral("dni"), QStringLiteral("D1"));
    e.put(QStringLiteral("rango"), QStringLiteral("Cobrador(a)"));
    e.put(QStringLiteral("sueldo"), QStringLiteral("1500"));
    e.put(QStringLiteral("cod_empleado"), QStringLiteral("7"));
    const QStringList lines = pgempleados::textoInfo(e).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines.at(0), QString());
    QCOMPARE(lines.at(1), QStringLiteral("Fecha de entrada:"));
    QCOMPARE(lines.at(2), fechas::letras(QStringLiteral("2024-05-06")));
    QVERIFY(lines.at(2) != QStringLiteral("2024-05-06"));
    QCOMPARE(lines.mid(3), (QStringList{QString(), QStringLiteral("Nombre:"), QStringLiteral("Ana"), QString(),
                                         QStringLiteral("Documento:"), QStringLiteral("D1"), QString(),
                                         QStringLiteral("Puesto Laboral:"), QStringLiteral("Cobrador(a)"), QString(),
                                         QStringLiteral("Sueldo:"), QStringLiteral("1500"), QString(),
                                         QStringLiteral("Código de empleado:"), QStringLiteral("7")}));
    e.put(QStringLiteral("fecha_reg"), QStringLiteral("2024-05-06 10:00:00"));
    QCOMPARE(pgempleados::textoInfo(e).split(QLatin1Char('\n')).at(2), QStringLiteral("2024-05-06 10:00:00"));

    // The page is opened only for informacion(), which needs the running window to show its box.
    openPage();
    MsgBox::answerNext(answer::Positive);
    runTask(page()->informacion(e), 60000);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Información."));
}

// A negative answer sends nothing. The confirmation shows the name with its markup as raw text,
// and the buttons come in the order "SI ELIMINAR", "No". A positive answer sends one
// BorraEmpleado, and the list is redrawn from the reply, leaving only code 2.
void TstEmpleados::deleteAsksThenSends()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    const Map first = values::toMap(page()->listempleados->value(0));
    MsgBox::answerNext(answer::Negative);
    runTask(page()->borrar(first), 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("BorraEmpleado")), 0);
    const auto shown = MsgBox::history().at(0);
    QCOMPARE(shown.title, QStringLiteral("Confirmar"));
    QCOMPARE(shown.fullText, QStringLiteral("Se eliminará el empleado y no hay forma de restaurarlo.\n\n-Ana <i>Ríos</i>\n\n"
                                            "¿Eliminar de todas formas?\n"));
    QCOMPARE(shown.buttons, (QStringList{QStringLiteral("SI ELIMINAR"), QStringLiteral("No")}));
    MsgBox::answerNext(answer::Positive);
    runTask(page()->borrar(first), 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("BorraEmpleado")), 1);
    QCOMPARE(page()->listempleados->count(), 1);
    QCOMPARE(values::toMap(page()->listempleados->value(0)).text(QStringLiteral("cod_empleado")), QStringLiteral("2"));
}

// The count is read right after the signal without waiting, so the list must be emptied
// synchronously.
void TstEmpleados::sessionChangeForgetsTheList()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    Q_EMIT m_app->main()->accesos.sessionChanged();
    QCOMPARE(page()->listempleados->count(), 0);
}

// ensureView(0) builds the first row's widget. lninfo1 must use PlainText so the name's markup is
// shown, not rendered. btnupluad opens the information box, and btndel deletes once the queued
// positive answer confirms.
void TstEmpleados::itemsShowTheEmployeeAndTheirButtonsAct()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    QWidget *view = page()->listempleados->ensureView(0);
    QVERIFY(view);
    auto *l1 = view->findChild<QLabel *>(QStringLiteral("lninfo1"));
    auto *l3 = view->findChild<QLabel *>(QStringLiteral("lninfo3"));
    QVERIFY(l1 && l3);
    QCOMPARE(l1->text(), QStringLiteral("Ana <i>Ríos</i>"));
    QCOMPARE(l1->textFormat(), Qt::PlainText);
    QCOMPARE(l3->text(), QStringLiteral("Puesto: Cobrador(a)"));
    auto *info = view->findChild<QPushButton *>(QStringLiteral("btnupluad"));
    QVERIFY(info);
    MsgBox::answerNext(answer::Positive);
    info->click();
    // The wait ends when the box has been recorded and closed, so the click's handling has fully
    // run.
    QTRY_VERIFY_WITH_TIMEOUT(!MsgBox::history().isEmpty() && MsgBox::openBoxes().isEmpty(), 60000);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("Información."));
    QVERIFY(MsgBox::history().at(0).fullText.contains(QStringLiteral("\nAna <i>Ríos</i>\n")));
    // The history is cleared so the delete's confirmation is not mixed with the information box
    // already recorded.
    MsgBox::clearHistory();
    auto *del = view->findChild<QPushButton *>(QStringLiteral("btndel"));
    QVERIFY(del);
    MsgBox::answerNext(answer::Positive);
    del->click();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 1, 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("BorraEmpleado")), 1);
}

// Only one answer is queued. A second box would stay unanswered or be recorded, so the check that
// history has one entry, with a nonzero answer, shows the second tap was ignored.
void TstEmpleados::doubleTapOnInfoShowsOneBox()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    QWidget *view = page()->listempleados->ensureView(0);
    QVERIFY(view);
    auto *info = view->findChild<QPushButton *>(QStringLiteral("btnupluad"));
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

// The mouse events of one press as the window system hands them to a
// widget; the second press of a double click comes with a double-click
// event after it.
static void sendMouse(QWidget *w, QEvent::Type type)
{
    // Presses at the widget's centre. The left button counts as held on press and double-click and
    // released on release. sendEvent delivers synchronously, so each event is handled before the
    // next.
    const QPointF at = QRectF(w->rect()).center();
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The first press and release save. The second press, with its double-click, arrives only after
// the form is emptied and the progress bar is gone. It must raise no alert and send no second add.
// A later plain tap is then treated normally and refused on the empty name.
void TstEmpleados::doubleTapOnSaveAddsOnceWithoutAlert()
{
    openPage();
    QTRY_COMPARE_WITH_TIMEOUT(page()->listempleados->count(), 2, 60000);
    openForm();
    fill(QStringLiteral("Rosa"), QStringLiteral("1"), QStringLiteral("2"), 4, QStringLiteral("3"), QStringLiteral("2025-01-02"));
    QPushButton *bt = page()->btnguardar->bt;
    QVERIFY(bt);
    // The first tap saves: the employee is listed and the form cleared.
    sendMouse(bt, QEvent::MouseButtonPress);
    sendMouse(bt, QEvent::MouseButtonRelease);
    QTRY_VERIFY_WITH_TIMEOUT(page()->listempleados->count() == 3 && page()->txnom->text().isEmpty() &&
                                 !m_app->main()->progressbar.isShowing(),
                             60000);
    // The second press of the double tap comes only now, on the emptied form.
    sendMouse(bt, QEvent::MouseButtonPress);
    sendMouse(bt, QEvent::MouseButtonDblClick);
    sendMouse(bt, QEvent::MouseButtonRelease);
    // Delivers anything the double-click posted, so any box or request it caused would exist
    // before the checks below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes(), QStringList());
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("addEmpleado")), 1);
    // A later single tap is a tap again: the empty form is refused.
    MsgBox::answerNext(answer::Positive);
    sendMouse(bt, QEvent::MouseButtonPress);
    sendMouse(bt, QEvent::MouseButtonRelease);
    QTRY_COMPARE_WITH_TIMEOUT(boxes(), QStringList{QStringLiteral("¡Alerta!|Nombre requerido.")}, 60000);
}

QTEST_MAIN(TstEmpleados)
#include "tst_empleados.moc"
