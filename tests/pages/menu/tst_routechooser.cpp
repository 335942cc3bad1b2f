// The rule of every route chooser over a real route table: the all-routes
// item is known by its position, a route that happens to be named "Todas" is
// a route, and a name with no local route gets an alert and sends nothing.
// The service announces every change of the user's rows, and a refilled
// chooser keeps the choice where it is still there.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/views.h"
#include "testenv.h"
#include "ui/common/clsvari.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

// Builds the state every test starts from: the three services wired into the shared pointers, a
// session naming user U1 written before the services initialize, and four rows, three for U1 with
// batalla 30, 20 and 10 and one, Ajena, for U2.
struct Env {
    test::TempDocuments docs;
    Shared s;
    clsaccesos accesos;
    clsvari vari;
    clsrutas rutas;

    Env()
    {
        s.accesos = &accesos;
        s.vari = &vari;
        s.rutas = &rutas;
        setShared(&s);
        Map session;
        session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
        session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
        session.put(QStringLiteral("pass"), QStringLiteral("x"));
        session.put(QStringLiteral("rango"), 1);
        // The session goes to disk before the initialize calls below, so U1 is the session user;
        // the U2 row is then not one of the chooser's routes, which is why Ajena resolves as
        // stale.
        files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
        accesos.initialize();
        vari.initialize();
        rutas.initialize();
        // The U1 route literally named Todas sits between the other two by batalla, so with the
        // all-routes item the chooser lists that text twice.
        add(QStringLiteral("U1"), QStringLiteral("Centro"), QStringLiteral("C1"), 30);
        add(QStringLiteral("U1"), QStringLiteral("Todas"), QStringLiteral("C2"), 20);
        add(QStringLiteral("U1"), QStringLiteral("Sur"), QStringLiteral("C3"), 10);
        add(QStringLiteral("U2"), QStringLiteral("Ajena"), QStringLiteral("C9"), 99);
    }
    // Clears the shared pointer before the members it points to are destroyed.
    ~Env() { setShared(nullptr); }

    // Writes straight into the table with an empty JSON info; the bound values follow the column
    // order: name, code, user, batalla.
    void add(const QString &user, const QString &nom, const QString &code, int batalla)
    {
        rutas.db.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, ?, ?)"),
                      {nom, code, user, batalla});
    }
};

} // namespace

class TstRouteChooser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void itemsInRouteOrder();
    void resolveByPosition_data();
    void resolveByPosition();
    void staleNameAlertsAndSendsNothing();
    void codRutaStillGivesZero();
    void tableChangesAreAnnounced();
    void choiceKeptOnRefill_data();
    void choiceKeptOnRefill();

private:
    // Rebuilt in init and released in cleanup, so every test function sees the same four rows.
    std::unique_ptr<Env> m_env;
};

void TstRouteChooser::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // Both queues of the dialog helper start empty, so the history counts in a test only count
    // that test's boxes.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_env = std::make_unique<Env>();
}

void TstRouteChooser::cleanup()
{
    // Any box a test left open is closed before the environment is released.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_env.reset();
    MsgBox::clearAnswers();
}

// Routes come in descending batalla (Centro 30, Todas 20, Sur 10); with true the all-routes item
// is put first, so the text Todas appears at positions 0 and 2.
void TstRouteChooser::itemsInRouteOrder()
{
    QCOMPARE(routechooser::items(m_env->rutas, true),
             (QStringList{QStringLiteral("Todas"), QStringLiteral("Centro"), QStringLiteral("Todas"), QStringLiteral("Sur")}));
    QCOMPARE(routechooser::items(m_env->rutas, false),
             (QStringList{QStringLiteral("Centro"), QStringLiteral("Todas"), QStringLiteral("Sur")}));
}

void TstRouteChooser::resolveByPosition_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("allIndex");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    // Kinds travel through the data table as int, so the comparison below compares ints.
    const int all = int(routechooser::Kind::AllRoutes);
    const int route = int(routechooser::Kind::Route);
    const int stale = int(routechooser::Kind::Stale);
    QTest::newRow("all-routes item") << 0 << QStringLiteral("Todas") << 0 << all << QStringLiteral("0");
    QTest::newRow("all-routes item whatever its text") << 0 << QStringLiteral("Todas las rutas") << 0 << all << QStringLiteral("0");
    // Index 2 is not allIndex 0, so the text Todas is looked up as a route name and gives C2, not
    // the all-routes code.
    QTest::newRow("route named Todas") << 2 << QStringLiteral("Todas") << 0 << route << QStringLiteral("C2");
    QTest::newRow("a route") << 1 << QStringLiteral("Centro") << 0 << route << QStringLiteral("C1");
    // With allIndex -1 there is no all-routes item, so position 0 is simply the route Centro.
    QTest::newRow("chooser without all-routes item") << 0 << QStringLiteral("Centro") << -1 << route << QStringLiteral("C1");
    QTest::newRow("stale name") << 3 << QStringLiteral("Vieja") << 0 << stale << QString();
    // Ajena exists in the table but belongs to U2, so for U1 it counts as stale.
    QTest::newRow("other user's route") << 3 << QStringLiteral("Ajena") << 0 << stale << QString();
    QTest::newRow("no all-routes item: the text Todas is the route")
        << 1 << QStringLiteral("Todas") << -1 << route << QStringLiteral("C2");
    // Index -1 means nothing is chosen; it resolves as stale with an empty code.
    QTest::newRow("nothing chosen") << -1 << QString() << 0 << stale << QString();
}

void TstRouteChooser::resolveByPosition()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, allIndex);
    QFETCH(int, kind);
    QFETCH(QString, code);
    const routechooser::Choice c = routechooser::resolve(m_env->rutas, index, name, allIndex);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(c.code, code);
}

void TstRouteChooser::staleNameAlertsAndSendsNothing()
{
    // The queued positive answer closes the alert that codeFor raises, so the task can finish
    // instead of waiting on the box.
    MsgBox::answerNext(answer::Positive);
    const auto none = test::runTask(
        routechooser::codeFor(&m_env->rutas, &m_env->vari, 2, QStringLiteral("Borrada"), 0));
    QVERIFY(!none.has_value());
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Alerta!"));
    QCOMPARE(MsgBox::history().first().text, routechooser::staleText(QStringLiteral("Borrada")));
    QVERIFY(MsgBox::history().first().text.contains(QStringLiteral("Borrada")));

    // Position 0 equals allIndex 0 and gives "0" whatever the text; position 3 with Sur gives C3.
    // Neither raises a box, so the history still holds only the first alert.
    const auto all = test::runTask(routechooser::codeFor(&m_env->rutas, &m_env->vari, 0, QStringLiteral("Todas"), 0));
    QCOMPARE(all.value_or(QStringLiteral("none")), QStringLiteral("0"));
    const auto one = test::runTask(routechooser::codeFor(&m_env->rutas, &m_env->vari, 3, QStringLiteral("Sur"), 0));
    QCOMPARE(one.value_or(QStringLiteral("none")), QStringLiteral("C3"));
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstRouteChooser::codRutaStillGivesZero()
{
    // cod_ruta answers "0" for an unknown name, the same code the all-routes item gets, so a name
    // lookup alone cannot tell a stale name from all routes; resolving by position is what
    // separates them.
    QCOMPARE(m_env->rutas.cod_ruta(QStringLiteral("Vieja")), QStringLiteral("0"));
    QCOMPARE(m_env->rutas.cod_ruta(QStringLiteral("Todas")), QStringLiteral("C2"));
}

namespace {

// The element shape rtAdd accepts here: info as a JSON text, nom_ruta, cod_ruta and batalla.
QVariantMap routeElement(const QString &nom, const QString &code, int batalla)
{
    QVariantMap m;
    m.insert(QStringLiteral("info"), QStringLiteral("{\"cod_reg\":\"REG\"}"));
    m.insert(QStringLiteral("nom_ruta"), nom);
    m.insert(QStringLiteral("cod_ruta"), code);
    m.insert(QStringLiteral("batalla"), batalla);
    return m;
}

} // namespace

void TstRouteChooser::tableChangesAreAnnounced()
{
    clsrutas &rutas = m_env->rutas;
    // The spy is attached before the follower, so every emission from here on is counted.
    QSignalSpy changed(&rutas, &clsrutas::routesChanged);
    // Right after follow, nothing is marked stale.
    routechooser::Follower follower;
    follower.follow(&rutas, &m_env->accesos);
    QVERIFY(!follower.stale());

    // A list that is refused is not stored, and nothing is announced.
    QVERIFY(!test::runTask(rutas.rtAdd(QStringLiteral("U1"), QVariantList{QStringLiteral("no es una ruta")})));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!follower.stale());
    // Reading changes nothing either.
    QCOMPARE(routechooser::items(rutas, false).size(), 3);
    QCOMPARE(changed.count(), 0);

    // An accepted list replaces U1's rows: afterwards only Poniente is listed and the three seeded
    // routes are gone. It counts one change and marks the follower stale until filled() is called.
    QVERIFY(test::runTask(rutas.rtAdd(QStringLiteral("U1"), QVariantList{routeElement(QStringLiteral("Poniente"), QStringLiteral("C4"), 5)})));
    QCOMPARE(changed.count(), 1);
    QVERIFY(follower.stale());
    follower.filled();
    QCOMPARE(routechooser::items(rutas, false), QStringList{QStringLiteral("Poniente")});

    // Changing one route's stored info, clearing and closing each count as one more change,
    // bringing the count to 2, 3 and 4.
    QVERIFY(test::runTask(rutas.upPassLocal(QStringLiteral("C4"), QStringLiteral("{\"cod_reg\":\"OTRO\"}"))));
    QCOMPARE(changed.count(), 2);
    rutas.clear();
    QCOMPARE(changed.count(), 3);
    QVERIFY(follower.stale());
    follower.filled();
    QVERIFY(test::runTask(rutas.Close()));
    QCOMPARE(changed.count(), 4);
    QVERIFY(follower.stale());
    follower.filled();

    // A change of session alone marks the list too: it is read again at the
    // next appearance, not now.
    Q_EMIT m_env->accesos.sessionChanged();
    // The follower reacts to accesos directly; routesChanged is not emitted, so the count stays at
    // 4.
    QVERIFY(follower.stale());
    QCOMPARE(changed.count(), 4);
}

void TstRouteChooser::choiceKeptOnRefill_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("allBefore");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("allAfter");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("same");
    const QString e;
    const QString todas = QStringLiteral("Todas");
    const QString norte = QStringLiteral("Norte");
    const QString sur = QStringLiteral("Sur");
    // e is the empty first item. Sur moves from position 2 to 1 while the all-routes item stays at
    // 3, so the choice follows the name to 1 and is the same choice.
    QTest::newRow("route moved") << QStringList{e, norte, sur, todas} << 2 << 3 << QStringList{e, sur, norte, todas} << 3
                                 << 1 << true;
    // Norte is renamed Nortesur and no item has the chosen text, so the index falls back to 0, the
    // empty item, and the choice has changed.
    QTest::newRow("route renamed") << QStringList{e, norte, sur, todas} << 1 << 3
                                   << QStringList{e, QStringLiteral("Nortesur"), sur, todas} << 3 << 0 << false;
    // Position 3 was the all-routes item, so the kept index is the new all-routes position 4, not
    // the route named Todas at 2.
    QTest::newRow("all routes by place") << QStringList{e, norte, sur, todas} << 3 << 3
                                         << QStringList{e, sur, todas, norte, todas} << 4 << 4 << true;
    // Position 2 was a route named Todas (all-routes was at 3); after the refill it is kept at 1,
    // the route, while 2 is the all-routes item.
    QTest::newRow("a route named Todas is not the all-routes item")
        << QStringList{e, norte, todas, todas} << 2 << 3 << QStringList{e, todas, todas} << 2 << 1 << true;
    // With no all-routes item after the refill, a chosen all-routes item falls back to 0 and
    // counts as changed, even where a route named Todas remains.
    QTest::newRow("the all-routes item goes") << QStringList{e, norte, sur, todas} << 3 << 3 << QStringList{e, sur} << -1
                                              << 0 << false;
    QTest::newRow("all routes chosen, a route named Todas stays")
        << QStringList{e, todas, sur, todas} << 3 << 3 << QStringList{e, todas} << -1 << 0 << false;
    // The placeholder at 0 stays at 0 and is the same choice.
    QTest::newRow("placeholder") << QStringList{e, norte, todas} << 0 << 2 << QStringList{e, sur, todas} << 2 << 0 << true;
    // From an empty list with nothing chosen the index becomes 0 and counts as unchanged.
    QTest::newRow("empty before") << QStringList{} << -1 << -1 << QStringList{e, sur} << -1 << 0 << true;
    // Without any all-routes item, Sur is found by its name at 1.
    QTest::newRow("no all-routes item") << QStringList{e, norte, sur} << 2 << -1 << QStringList{e, sur} << -1 << 1 << true;
}

void TstRouteChooser::choiceKeptOnRefill()
{
    QFETCH(QStringList, before);
    QFETCH(int, chosen);
    QFETCH(int, allBefore);
    QFETCH(QStringList, after);
    QFETCH(int, allAfter);
    QFETCH(int, kept);
    QFETCH(bool, same);
    // sameChoice is given the index keptIndex produced.
    QCOMPARE(routechooser::keptIndex(before, chosen, allBefore, after, allAfter), kept);
    QCOMPARE(routechooser::sameChoice(before, chosen, allBefore, after, kept, allAfter), same);

    // The same on a drop-down list, which raises nothing while it is refilled.
    DropDown list;
    // The list starts as before, with the old choice selected.
    list.setItems(before);
    list.setSelectedIndex(chosen);
    QSignalSpy picked(&list, &DropDown::picked);
    // refill gives the same answer as sameChoice, replaces the items and moves the selection to
    // the kept index; picked never fires during it.
    QCOMPARE(routechooser::refill(list, after, allBefore, allAfter), same);
    QCOMPARE(list.items(), after);
    QCOMPARE(list.selectedIndex(), kept);
    QCOMPARE(picked.count(), 0);
}

QTEST_MAIN(TstRouteChooser)
#include "tst_routechooser.moc"
