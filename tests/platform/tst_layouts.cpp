// Every layout bundled with the application loads, and holds every view the
// code binds by name (with the class the code expects); a missing view
// leaves its field empty and is named in the log.
#include "testenv.h"

#include "core/util/resources.h"
#include "pages/clients/pgclt.h"
#include "pages/clients/pgboleta.h"
#include "pages/clients/pgcltinfo.h"
#include "pages/entry/mainpage.h"
#include "pages/entry/pgactualizarsystem.h"
#include "pages/entry/pghelp.h"
#include "pages/entry/pgnomvorn.h"
#include "pages/entry/pgserv.h"
#include "pages/menu/pgmenu.h"
#include "pages/movements/pgmovidiario.h"
#include "pages/staff/pgbackup.h"
#include "pages/staff/pgempleados.h"
#include "pages/staff/pgrastreo.h"
#include "pages/reports/pgrsg_caja.h"
#include "pages/reports/pgrsg_colum.h"
#include "pages/reports/pgrsmios.h"
#include "platform/views.h"
#include "ui/common/backupitem.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/combo.h"
#include "ui/common/viewregistry.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>

using namespace vorn;
using namespace vorn::test;

namespace {

// One bound view, flattened out of its owner type: the object name to look up and the check that a
// found object has the class the owning code expects. Keeping only these two lets views of
// different owner types share one list.
struct Bound {
    QString name;
    std::function<bool(QObject *)> accepts;
};

using BoundMap = QHash<QString, QList<Bound>>;

// Appends each view of one owner's list under the layout name. Repeated calls append rather than
// replace, so a layout bound by several owners gets all their views in one list.
template <typename Owner>
void add(BoundMap &map, const QString &layout, const QList<Layouts::View<Owner>> &views)
{
    for (const auto &v : views)
        map[layout].append(Bound{v.name, v.accepts});
}

// The views the code binds, per layout, as the code declares them.
BoundMap boundViews()
{
    BoundMap map;
    add(map, QStringLiteral("Form_AIni"), mainpage::shellViews());
    add(map, QStringLiteral("Form_AIni_Ingresar"), mainpage::loginViews());
    add(map, QStringLiteral("Form_Registrar"), mainpage::signUpViews());
    add(map, QStringLiteral("Form_RecuperarClave"), mainpage::recoveryViews());
    add(map, QStringLiteral("Form_AIni_Serv"), mainpage::serverViews());
    // Second list for the same layout: it is appended after the main page's server views, so the
    // names of both owners are checked against a single load.
    add(map, QStringLiteral("Form_AIni_Serv"), pgserv::formViews());
    add(map, QStringLiteral("Form_Config_Condi"), mainpage::conditionsViews());
    add(map, QStringLiteral("Form_ActualizarSystem"), pgactualizarsystem::formViews());
    add(map, QStringLiteral("Form_NomVorn"), pgnomvorn::formViews());
    add(map, QStringLiteral("Form_Ayuda_Tutoriales"), pghelp::formViews());
    add(map, QStringLiteral("Form_Menu"), pgmenu::shellViews());
    add(map, QStringLiteral("Form_Mnu_KWX"), pgmenu::accountViews());
    add(map, QStringLiteral("Form_mnu_usuarios"), pgmenu::usersViews());
    add(map, QStringLiteral("Form_mnu_usuarios_opciones"), pgmenu::userOptionsViews());
    add(map, QStringLiteral("Form_mnu_usuarios_add"), pgmenu::userAddViews());
    add(map, QStringLiteral("Form_mnu_usuarios_pass"), pgmenu::userPassViews());
    add(map, QStringLiteral("Form_mnu_usuarios_per"), pgmenu::userGrantsViews());
    add(map, QStringLiteral("Form_Mnu_RSG"), pgrsmios::pageViews());
    add(map, QStringLiteral("Form_Mnu_RSG_buscar"), pgrsmios::searchViews());
    add(map, QStringLiteral("Form_Mnu_RSG_Detalles"), pgrsmios::detailViews());
    add(map, QStringLiteral("Form_Mnu_RSG_Columnas"), pgrsg_colum::formViews());
    add(map, QStringLiteral("Form_Mnu_RSG_Caja"), pgrsg_caja::formViews());
    add(map, QStringLiteral("Form_ProgressBar"), clsprogressbar::panelViews());
    add(map, QStringLiteral("Form_Movimientos"), pgmovidiario::formViews());
    add(map, QStringLiteral("Form_Rastreo"), pgrastreo::formViews());
    add(map, QStringLiteral("Form_Backup"), pgbackup::formViews());
    add(map, QStringLiteral("Form_Empleados"), pgempleados::formViews());
    add(map, QStringLiteral("Form_Empleados_Add"), pgempleados::addViews());
    add(map, QStringLiteral("Form_Backup_Progress"), pgbackup::progressViews());
    add(map, QStringLiteral("frame_boton"), boton::innerViews());
    add(map, QStringLiteral("frame_combo"), combo::innerViews());
    add(map, QStringLiteral("Form_Backup_Items"), BackupItem::views());
    add(map, QStringLiteral("Form_Clt"), pgclt::formViews());
    add(map, QStringLiteral("Form_Clt_Filtro"), pgclt::filterViews());
    add(map, QStringLiteral("Form_Boleta"), pgboleta::formViews());
    add(map, QStringLiteral("Form_Clt_Info"), pgcltinfo::formViews());
    return map;
}

// An owner with fields of the kinds a page binds.
class Owner : public QObject
{
public:
    // Null at start; the bind must fill it with the layout's label of that name.
    QLabel *lb1 = nullptr;
    QPushButton *txnom1 = nullptr; // a text field in the layout
    // Starts as a non-null dummy, so finding it null after the bind proves the binder wrote null
    // for a view the layout lacks, rather than never touching the field.
    QWidget *missing = reinterpret_cast<QWidget *>(1);
    // A guarded pointer: the bind has to fill QPointer fields too, and a failed load must reset
    // it.
    QPointer<HintTextField> txnom2;
    QWidget *pnl1 = nullptr;
};

} // namespace

// Runs against the layouts bundled in the resources, so initTestCase has to load resources and
// register the view classes before any test lists or loads a layout.
class TstLayouts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // Loads the resources once, before the first test reads from them.
        initResources();
        // Done once, before any layout is loaded.
        registerAllViews();
    }

    void listsTheBundledLayouts()
    {
        const QStringList names = Layouts::names();
        // Layouts::names must report exactly as many layouts as there are .ui files in the bundled
        // layout directory.
        QCOMPARE(names.size(), int(QDir(QStringLiteral(":/assets/layouts")).entryList({QStringLiteral("*.ui")}).size()));
        QVERIFY(names.contains(QStringLiteral("Form_AIni")));
        QVERIFY(names.contains(QStringLiteral("frame_boton")));
        // Every layout the code binds is bundled.
        const BoundMap bound = boundViews();
        // Catches a mistyped or dropped layout name in boundViews, as well as a bound layout that
        // was removed from the resources.
        for (auto it = bound.cbegin(); it != bound.cend(); ++it)
            QVERIFY2(names.contains(it.key()), qPrintable(it.key()));
    }

    void everyLayoutLoadsWithItsBoundViews_data()
    {
        QTest::addColumn<QString>("layout");
        // One data row per bundled .ui file, named after it. chopped(3) drops the extension, e.g.
        // Form_AIni.ui gives Form_AIni, the name Layouts::load takes.
        for (const QString &name : QDir(QStringLiteral(":/assets/layouts")).entryList({QStringLiteral("*.ui")}))
            QTest::newRow(qPrintable(name)) << name.chopped(3);
    }

    void everyLayoutLoadsWithItsBoundViews()
    {
        QFETCH(QString, layout);
        LogCapture log;
        QWidget panel;
        panel.resize(480, 800);
        // A plain owner: the load binds nothing here, and the bound names are looked up separately
        // below.
        QObject owner;
        QWidget *root = Layouts::load(layout, &panel, &owner);
        QVERIFY(root);
        // The loaded root must sit under the given panel and carry the layout's name as its object
        // name.
        QCOMPARE(root->parentWidget(), &panel);
        QCOMPARE(root->objectName(), layout);
        // A layout with no entry in boundViews yields an empty list, so only the load checks above
        // apply to it.
        const QList<Bound> views = boundViews().value(layout);
        for (const Bound &v : views) {
            // findChild searches all descendants by object name, so a view nested inside frames is
            // still found.
            QObject *found = root->findChild<QObject *>(v.name);
            QVERIFY2(found, qPrintable(layout + QStringLiteral(": ") + v.name));
            QVERIFY2(v.accepts(found), qPrintable(layout + QStringLiteral(": ") + v.name + QStringLiteral(" is a ") +
                                                  QString::fromLatin1(found->metaObject()->className())));
        }
        // Any log line mentioning a layout marks a load or lookup problem. On failure the message
        // dumps every captured line.
        QVERIFY2(!log.contains(QStringLiteral("Layout ")), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // Every field that takes a password shows its input masked.
    void passwordFieldsAreMasked_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("field");
        QTest::newRow("login") << "Form_AIni_Ingresar" << "txpass";
        QTest::newRow("add user") << "Form_mnu_usuarios_add" << "txnewuserpass";
        QTest::newRow("password change, new") << "Form_mnu_usuarios_pass" << "txpass1";
        QTest::newRow("password change, again") << "Form_mnu_usuarios_pass" << "txpass2";
        QTest::newRow("route access, new") << "Form_mnu_rutas_acc" << "txnewpass1";
        QTest::newRow("route access, again") << "Form_mnu_rutas_acc" << "txnewpass2";
    }

    void passwordFieldsAreMasked()
    {
        QFETCH(QString, layout);
        QFETCH(QString, field);
        QWidget panel;
        QObject owner;
        QWidget *root = Layouts::load(layout, &panel, &owner);
        QVERIFY(root);
        auto *f = root->findChild<HintTextField *>(field);
        QVERIFY(f);
        // The field must report masked mode before anything is typed.
        QVERIFY(f->isMasked());
        // After six characters are typed, text() must hold the real text while displayText() shows
        // none of it.
        QTest::keyClicks(f, QStringLiteral("clave7"));
        QCOMPARE(f->text(), QStringLiteral("clave7"));
        QVERIFY(!f->displayText().contains(QStringLiteral("clave7")));
    }

    void missingViewsAreLoggedAndLeftEmpty()
    {
        LogCapture log;
        QWidget panel;
        Owner owner;
        const QList<Layouts::View<Owner>> views = {
            Layouts::view("lb1", &Owner::lb1),
            Layouts::view("txnom1", &Owner::txnom1),
            Layouts::view("noexiste", &Owner::missing),
            Layouts::view("txnom2", &Owner::txnom2),
            Layouts::view("pnl1", &Owner::pnl1),
        };
        // loadAndBind loads the layout under the panel and fills the owner's fields from the list
        // in one call.
        QWidget *root = Layouts::loadAndBind(&panel, QStringLiteral("Form_NomVorn"), &owner, views);
        QVERIFY(root);
        QVERIFY(owner.lb1);
        QCOMPARE(owner.lb1->objectName(), QStringLiteral("lb1"));
        QVERIFY(owner.txnom2);
        QVERIFY(owner.pnl1);
        // In the layout, txnom1 is a HintTextField, not a QPushButton. The class mismatch leaves
        // the field null instead of casting it.
        QCOMPARE(owner.txnom1, nullptr);
        // The dummy value is overwritten with null because no view is named noexiste.
        QCOMPARE(owner.missing, nullptr);
        QVERIFY(log.contains(QStringLiteral("Layout Form_NomVorn: no view named noexiste")));
        QVERIFY(log.contains(QStringLiteral("Layout Form_NomVorn: the view txnom1 is a vorn::HintTextField")));
        // Views that bind without trouble produce no log line.
        QVERIFY(!log.contains(QStringLiteral("view named lb1")));

        // A layout that does not load clears every field and says so.
        log.clear();
        QWidget other;
        // Binding the same owner again with a layout name that isn't bundled returns null and
        // resets the fields filled by the earlier call.
        QVERIFY(!Layouts::loadAndBind(&other, QStringLiteral("Form_NoExiste"), &owner, views));
        QCOMPARE(owner.lb1, nullptr);
        // The guarded field is reset as well.
        QVERIFY(!owner.txnom2);
        QVERIFY(log.contains(QStringLiteral("Layout not found: Form_NoExiste")));
    }
};

QTEST_MAIN(TstLayouts)
#include "tst_layouts.moc"
