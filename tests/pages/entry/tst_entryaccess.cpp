// The entry pages as a screen reader and a keyboard reach them: every view a
// user acts on is found by its accessible name in the accessibility tree, and
// acting on it by the assistive tools' press or toggle action, or by the
// keyboard, does what a tap does.
#include "entryhelpers.h"
#include "helppage.h"

#include "pages/entry/pgnomvorn.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QToolButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

// The machine may be busy (the web engine above all starts slowly then): each
// wait is for the final state of a flow, with room to spare.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000)
{
    return vorn::test::waitUntil(condition, timeoutMs);
}

namespace {

// Every visible node of the tree under root with this name (the web view's
// nodes among them).
VORN_NO_VPTR_CHECK void collect(QAccessibleInterface *node, const QString &name, QList<QAccessibleInterface *> &out, int depth = 0)
{
    if (!node || depth > 80 || node->state().invisible)
        return;
    if (node->text(QAccessible::Name) == name)
        out.append(node);
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), name, out, depth + 1);
}

QList<QAccessibleInterface *> findAll(QWidget *window, const QString &name)
{
    QList<QAccessibleInterface *> out;
    collect(QAccessible::queryAccessibleInterface(window), name, out);
    return out;
}

// The actionable views of that name (those that offer an action; a label
// showing the same text offers none).
VORN_NO_VPTR_CHECK QList<QAccessibleInterface *> findActionable(QWidget *window, const QString &name)
{
    QList<QAccessibleInterface *> out;
    for (QAccessibleInterface *i : findAll(window, name))
        if (i->actionInterface() && !i->actionInterface()->actionNames().isEmpty())
            out.append(i);
    return out;
}

// The one actionable view of that name.
QAccessibleInterface *findOne(QWidget *window, const QString &name)
{
    const QList<QAccessibleInterface *> found = findActionable(window, name);
    return found.size() == 1 ? found.first() : nullptr;
}

QWidget *widgetOf(QAccessibleInterface *iface)
{
    return iface ? qobject_cast<QWidget *>(iface->object()) : nullptr;
}

// Acts on the view the way the row says: an assistive tool's toggle or press
// action, or the keyboard (the focus on it, then Space).
void act(QAccessibleInterface *iface, const QString &how)
{
    if (how == QLatin1String("toggle")) {
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else if (how == QLatin1String("press")) {
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        QWidget *w = widgetOf(iface);
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, Qt::Key_Space);
    }
}

// The accessible names the focus passes through on n presses of Tab.
QStringList tabWalk(QWidget *window, int n)
{
    QStringList names;
    for (int i = 0; i < n; ++i) {
        QWidget *from = QApplication::focusWidget();
        QTest::keyClick(from ? from : window, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QAccessibleInterface *iface = now ? QAccessible::queryAccessibleInterface(now) : nullptr;
        names.append(iface ? iface->text(QAccessible::Name) : QString());
    }
    return names;
}

} // namespace

class TstEntryAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init()
    {
        MsgBox::clearAnswers();
        MsgBox::clearHistory();
    }
    void cleanup()
    {
        for (QMessageBox *b : MsgBox::openBoxes())
            b->done(0);
        MsgBox::clearAnswers();
    }

    void loginTabsActByEveryMeans_data();
    void loginTabsActByEveryMeans();
    void helpOptionsActByEveryMeans_data();
    void helpOptionsActByEveryMeans();
    void helpItemButtonsAreReachable_data();
    void helpItemButtonsAreReachable();
    void renamePageViewsHaveNames_data();
    void renamePageViewsHaveNames();
};

void TstEntryAccess::loginTabsActByEveryMeans_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("how");
    for (const char *how : {"toggle", "press", "keyboard"}) {
        QTest::addRow("Registrarse, %s", how) << 1 << QString::fromLatin1(how);
        QTest::addRow("Recuperar Clave, %s", how) << 2 << QString::fromLatin1(how);
        QTest::addRow("Servidor, %s", how) << 4 << QString::fromLatin1(how);
        QTest::addRow("Condiciones, %s", how) << 5 << QString::fromLatin1(how);
    }
}

void TstEntryAccess::loginTabsActByEveryMeans()
{
    QFETCH(int, tab);
    QFETCH(QString, how);
    AppHarness app;
    StandinApi api;
    api.install(app.server());
    app.start();
    QVERIFY(waitFor([&] { return loginFormShown(app); }));
    QVERIFY(activate(app));

    const QStringList names = {QStringLiteral("Registrarse"), QStringLiteral("Recuperar Clave"),
                               QStringLiteral("Ingresar"), QStringLiteral("Servidor"), QStringLiteral("Condiciones")};
    const QString name = names.at(tab - 1);
    // The server form tests the stored address when it opens: its box is
    // answered like a user would.
    if (tab == 4)
        MsgBox::answerNext(answer::Positive);
    QAccessibleInterface *iface = findOne(app.window(), name);
    QVERIFY2(iface, qPrintable(name));
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QCOMPARE(widgetOf(iface), static_cast<QWidget *>(app.main()->footerMenu->button(tab)));
    act(iface, how);

    // The tab's form loads and it is the only tab shown selected.
    QVERIFY(waitFor([&] {
        if (!sombraOf(app)->isVisible())
            return false;
        switch (tab) {
        case 1:
            return formView<HintTextField>(app, "txem") != nullptr;
        case 2:
            return formView<HintTextField>(app, "txcorreo1") && !formView<HintTextField>(app, "txem");
        case 4:
            return formView<HintTextField>(app, "txurl") && !MsgBox::history().isEmpty() &&
                   MsgBox::history().last().answer != 0;
        default:
            return formView<WebView>(app, "infocondi") != nullptr;
        }
    }));
    QCOMPARE(app.main()->footerMenu->selected(), tab);
    for (int i = 1; i <= app.main()->footerMenu->count(); ++i)
        QCOMPARE(app.main()->footerMenu->button(i)->isChecked(), i == tab);
    QVERIFY(iface->state().checked);
}

void TstEntryAccess::helpOptionsActByEveryMeans_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("toggle") << "toggle";
    QTest::newRow("press") << "press";
    QTest::newRow("keyboard") << "keyboard";
}

void TstEntryAccess::helpOptionsActByEveryMeans()
{
    QFETCH(QString, how);
    helptest::HelpApp h;
    QVERIFY(h.prepare());
    {
        helptest::CacheFile cache;
        QVERIFY(cache.insert(QStringLiteral("Uno"), 1, 1));
        QVERIFY(cache.insert(QStringLiteral("Dos"), 1, 2));
        QVERIFY(cache.insert(QStringLiteral("Tres"), 2, 1));
    }
    QVERIFY(h.show());
    QVERIFY(activate(h.app));

    // The search field and the refresh button have their names too.
    QCOMPARE(widgetOf(findOne(h.app.window(), QStringLiteral("Buscar tutorial..."))),
             static_cast<QWidget *>(h.page->txbuscar));
    QCOMPARE(widgetOf(findOne(h.app.window(), QStringLiteral("Actualizar tutoriales"))),
             static_cast<QWidget *>(h.page->btnrefres));

    QAccessibleInterface *first = findOne(h.app.window(), QStringLiteral("Tutoriales de Vorn"));
    QAccessibleInterface *second = findOne(h.app.window(), QStringLiteral("Tutoriales de Tesmar1"));
    QVERIFY(first && second);
    QCOMPARE(first->role(), QAccessible::RadioButton);
    act(first, how);
    QVERIFY(h.settle(2));
    QVERIFY(h.page->op1->isChecked());
    QVERIFY(first->state().checked);

    act(second, how);
    QVERIFY(h.settle(1));
    QVERIFY(h.page->op2->isChecked());
    QVERIFY(!h.page->op1->isChecked());
    QVERIFY(h.app.server().requests().empty());
}

void TstEntryAccess::helpItemButtonsAreReachable_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("press") << "press";
    QTest::newRow("keyboard") << "keyboard";
}

void TstEntryAccess::helpItemButtonsAreReachable()
{
    QFETCH(QString, how);
    helptest::HelpApp h;
    QVERIFY(h.prepare());
    const QString base = QString::fromStdString(h.app.server().baseUrl());
    {
        helptest::CacheFile cache;
        QVERIFY(cache.insert(QStringLiteral("Uno"), 1, 1, base + QStringLiteral("/v/uno")));
        QVERIFY(cache.insert(QStringLiteral("Dos"), 1, 2, base + QStringLiteral("/v/dos")));
    }
    QVERIFY(h.show());
    QVERIFY(activate(h.app));
    h.page->op1->click();
    QVERIFY(h.settle(2));

    // Each item's two buttons are in the tree by name, and Tab reaches them
    // in the items' order.
    QCOMPARE(findActionable(h.app.window(), QStringLiteral("Compartir")).size(), 2);
    QCOMPARE(findActionable(h.app.window(), QStringLiteral("Reproducir")).size(), 2);
    QVERIFY(activate(h.app));
    h.page->txbuscar->setFocus(Qt::TabFocusReason);
    QVERIFY2(waitFor([&] { return QApplication::focusWidget() == h.page->txbuscar; }),
             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    QStringList walked = tabWalk(h.app.window(), 12);
    walked.removeIf([](const QString &n) { return n != QLatin1String("Compartir") && n != QLatin1String("Reproducir"); });
    QCOMPARE(walked.mid(0, 4), (QStringList{QStringLiteral("Compartir"), QStringLiteral("Reproducir"),
                                           QStringLiteral("Compartir"), QStringLiteral("Reproducir")}));

    // Sharing the second video.
    QAccessibleInterface *share = findActionable(h.app.window(), QStringLiteral("Compartir")).at(1);
    QVERIFY(share->actionInterface());
    QApplication::clipboard()->clear();
    MsgBox::answerNext(answer::Positive);
    act(share, how);
    QVERIFY(waitFor([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QVERIFY(QApplication::clipboard()->text().contains(base + QStringLiteral("/v/dos")));

    // Playing the first one.
    QAccessibleInterface *play = findActionable(h.app.window(), QStringLiteral("Reproducir")).at(0);
    act(play, how);
    QVERIFY(waitFor([&] { return !h.page->wplay.isNull() && !h.busy(); }, 60000));
    QVERIFY(h.page->playerHtml.contains(base + QStringLiteral("/v/uno")));
}

void TstEntryAccess::renamePageViewsHaveNames_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("press") << "press";
    QTest::newRow("keyboard") << "keyboard";
}

void TstEntryAccess::renamePageViewsHaveNames()
{
    QFETCH(QString, how);
    AppHarness app;
    app.server().on("/api.php", [](const standin::Request &req) {
        // The menu's routes tab downloads the user's routes: none.
        if (functionOf(req) == QLatin1String("getRutas"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
        return reply(standin::apiAnswer(1, "", "\"\""));
    });
    app.writeSession(sessionOf(Account()));
    app.start();
    QVERIFY(waitFor([&] {
        return app.topId() == QStringLiteral("pgmenu") && apiCalls(app, QStringLiteral("getRutas")) == 1 &&
               !app.main()->progressbar.isShowing();
    }));
    QVERIFY(runTask(app.main()->startNomVorn(), 5000));
    app.pm()->ShowPage(QStringLiteral("NomVorn"));
    pgnomvorn *page = app.main()->nomvorn;
    QVERIFY(waitFor([&] {
        return app.topId() == QStringLiteral("nomvorn") && page->btn1 && page->btn1->gettext() == "Cambiar nombre";
    }));
    QVERIFY(activate(app));

    // Every view a user acts on has a name.
    const QString current = QStringLiteral("Nombre actual");
    QList<QAccessibleInterface *> currentField = findAll(app.window(), current);
    QCOMPARE(currentField.size(), 1);
    QCOMPARE(widgetOf(currentField.first()), static_cast<QWidget *>(page->txnom1));
    QCOMPARE(currentField.first()->text(QAccessible::Value), QStringLiteral("Tienda Sol"));
    QAccessibleInterface *newName = findOne(app.window(), QStringLiteral("Nuevo nombre"));
    QAccessibleInterface *rename = findOne(app.window(), QStringLiteral("Cambiar nombre"));
    QAccessibleInterface *close = findOne(app.window(), QStringLiteral("Cerrar"));
    QVERIFY(newName && rename && close);
    QCOMPARE(widgetOf(newName), static_cast<QWidget *>(page->txnom2));
    QCOMPARE(widgetOf(rename), static_cast<QWidget *>(page->btn1->bt));
    QCOMPARE(widgetOf(close), static_cast<QWidget *>(page->btn2->bt));

    // The new name typed into the field found by its name.
    newName->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QVERIFY(waitFor([&] { return QApplication::focusWidget() == page->txnom2; }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Casa Nueva"));
    QCOMPARE(page->txnom2->text(), QStringLiteral("Casa Nueva"));

    MsgBox::answerNext(answer::Positive);
    if (how == QLatin1String("keyboard")) {
        // From the field, Tab leads to the button; Space taps it.
        QStringList walked;
        for (int i = 0; i < 6 && QApplication::focusWidget() != page->btn1->bt; ++i)
            walked += tabWalk(app.window(), 1);
        QVERIFY2(QApplication::focusWidget() == page->btn1->bt, qPrintable(walked.join(QLatin1Char('|'))));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    } else {
        act(rename, how);
    }
    QVERIFY(waitFor([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|El nombre de la empresa fue actualizado.")});
    QCOMPARE(page->txnom1->text(), QStringLiteral("Casa Nueva"));
    QCOMPARE(apiCalls(app, QStringLiteral("setNomEmpresa")), 1);
}

QTEST_MAIN(TstEntryAccess)
#include "tst_entryaccess.moc"
