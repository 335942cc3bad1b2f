// The rule of every route chooser over a real route table: the all-routes
// item is known by its position, a route that happens to be named "Todas" is
// a route, and a name with no local route gets an alert and sends nothing.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "testenv.h"
#include "ui/common/clsvari.h"

#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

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
        files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
        accesos.initialize();
        vari.initialize();
        rutas.initialize();
        add(QStringLiteral("U1"), QStringLiteral("Centro"), QStringLiteral("C1"), 30);
        add(QStringLiteral("U1"), QStringLiteral("Todas"), QStringLiteral("C2"), 20);
        add(QStringLiteral("U1"), QStringLiteral("Sur"), QStringLiteral("C3"), 10);
        add(QStringLiteral("U2"), QStringLiteral("Ajena"), QStringLiteral("C9"), 99);
    }
    ~Env() { setShared(nullptr); }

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

private:
    std::unique_ptr<Env> m_env;
};

void TstRouteChooser::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_env = std::make_unique<Env>();
}

void TstRouteChooser::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_env.reset();
    MsgBox::clearAnswers();
}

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
    const int all = int(routechooser::Kind::AllRoutes);
    const int route = int(routechooser::Kind::Route);
    const int stale = int(routechooser::Kind::Stale);
    QTest::newRow("all-routes item") << 0 << QStringLiteral("Todas") << 0 << all << QStringLiteral("0");
    QTest::newRow("all-routes item whatever its text") << 0 << QStringLiteral("Todas las rutas") << 0 << all << QStringLiteral("0");
    QTest::newRow("route named Todas") << 2 << QStringLiteral("Todas") << 0 << route << QStringLiteral("C2");
    QTest::newRow("a route") << 1 << QStringLiteral("Centro") << 0 << route << QStringLiteral("C1");
    QTest::newRow("chooser without all-routes item") << 0 << QStringLiteral("Centro") << -1 << route << QStringLiteral("C1");
    QTest::newRow("stale name") << 3 << QStringLiteral("Vieja") << 0 << stale << QString();
    QTest::newRow("other user's route") << 3 << QStringLiteral("Ajena") << 0 << stale << QString();
    QTest::newRow("no all-routes item: the text Todas is the route")
        << 1 << QStringLiteral("Todas") << -1 << route << QStringLiteral("C2");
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
    MsgBox::answerNext(answer::Positive);
    const auto none = test::runTask(
        routechooser::codeFor(&m_env->rutas, &m_env->vari, 2, QStringLiteral("Borrada"), 0));
    QVERIFY(!none.has_value());
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Alerta!"));
    QCOMPARE(MsgBox::history().first().text, routechooser::staleText(QStringLiteral("Borrada")));
    QVERIFY(MsgBox::history().first().text.contains(QStringLiteral("Borrada")));

    const auto all = test::runTask(routechooser::codeFor(&m_env->rutas, &m_env->vari, 0, QStringLiteral("Todas"), 0));
    QCOMPARE(all.value_or(QStringLiteral("none")), QStringLiteral("0"));
    const auto one = test::runTask(routechooser::codeFor(&m_env->rutas, &m_env->vari, 3, QStringLiteral("Sur"), 0));
    QCOMPARE(one.value_or(QStringLiteral("none")), QStringLiteral("C3"));
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstRouteChooser::codRutaStillGivesZero()
{
    QCOMPARE(m_env->rutas.cod_ruta(QStringLiteral("Vieja")), QStringLiteral("0"));
    QCOMPARE(m_env->rutas.cod_ruta(QStringLiteral("Todas")), QStringLiteral("C2"));
}

QTEST_MAIN(TstRouteChooser)
#include "tst_routechooser.moc"
