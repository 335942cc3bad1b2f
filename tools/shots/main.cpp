// vorn-shots: pictures of the real application for the documentation.
//
//   vorn-shots --server URL --out DIR [--correo E --pass P] [--size WxH]
//
// Runs the application offscreen with a fresh documents folder whose stored
// server address is URL, saves the login form as DIR/login.png, logs in with
// the demo administrator (or the given user), answers the welcome box and
// saves the menu page as DIR/menu.png.

#include "app/appdelegate.h"
#include "core/local/shared.h"
#include "core/local/clsservidor.h"
#include "pages/menu/pgmenu.h"
#include "platform/dialogs.h"
#include "platform/page.h"
#include "platform/pagemanager.h"
#include "ui/common/clsprogressbar.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace {

struct Options {
    QString server;
    QString out;
    QString correo = QStringLiteral("admin@cobranzas.example.com");
    QString pass = QStringLiteral("demo1234");
    QSize size{480, 800};
};

void usage()
{
    std::fprintf(stderr, "usage: vorn-shots --server URL --out DIR [--correo E --pass P] [--size WxH]\n");
}

bool parse(const QStringList &args, Options *o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "vorn-shots: %s needs a value\n", qPrintable(a));
            return false;
        }
        const QString v = args.at(++i);
        if (a == QLatin1String("--server")) {
            o->server = v;
        } else if (a == QLatin1String("--out")) {
            o->out = v;
        } else if (a == QLatin1String("--correo")) {
            o->correo = v;
        } else if (a == QLatin1String("--pass")) {
            o->pass = v;
        } else if (a == QLatin1String("--size")) {
            const QStringList wh = v.split(QLatin1Char('x'));
            if (wh.size() != 2 || wh[0].toInt() < 200 || wh[1].toInt() < 200) {
                std::fprintf(stderr, "vorn-shots: not a size: %s\n", qPrintable(v));
                return false;
            }
            o->size = QSize(wh[0].toInt(), wh[1].toInt());
        } else {
            std::fprintf(stderr, "vorn-shots: unknown argument: %s\n", qPrintable(a));
            return false;
        }
    }
    if (o->server.isEmpty() || o->out.isEmpty()) {
        usage();
        return false;
    }
    return true;
}

// Lets the event loop run until the condition holds; false after the time.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

// The id of the top page (the page manager keeps ids in lower case).
QString topPageId()
{
    vorn::PageManager *pm = vorn::PageManager::instance();
    if (!pm || !pm->GetTopPage())
        return QString();
    for (const QString &id : pm->ids()) {
        if (pm->GetPage(id) == pm->GetTopPage())
            return id;
    }
    return QString();
}

template <typename T>
T *visibleChild(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name)) {
        if (w->isVisible())
            return w;
    }
    return nullptr;
}

bool save(QWidget *window, const QString &path)
{
    const QPixmap picture = window->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "vorn-shots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

int fail(const char *what)
{
    std::fprintf(stderr, "vorn-shots: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Pictures are taken without a display, in a documents folder of their
    // own that nothing else reads or keeps.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir documents;
    if (!documents.isValid())
        return fail("cannot make a temporary documents folder");
    qputenv("XDG_DATA_HOME", documents.path().toUtf8());

    QApplication app(argc, argv);
    Options options;
    if (!parse(QCoreApplication::arguments(), &options))
        return 2;
    if (!QDir().mkpath(options.out))
        return fail("cannot make the output folder");
    const QDir out(options.out);

    if (!vorn::prepareApplication())
        return fail("another copy holds the documents folder");
    {
        vorn::clsservidor store;
        store.initialize();
        store.seturl(options.server);
        if (store.geturl() != options.server)
            return fail("cannot store the server address");
    }

    QPointer<vorn::AppWindow> window = vorn::launch();
    window->resize(options.size);

    // The login form: its fields and button, laid out and faded in.
    QLineEdit *correo = nullptr;
    QLineEdit *pass = nullptr;
    QPushButton *enter = nullptr;
    const bool formShown = waitFor(
        [&] {
            if (!window)
                return false;
            correo = visibleChild<QLineEdit>(window, QStringLiteral("txcorreo"));
            pass = visibleChild<QLineEdit>(window, QStringLiteral("txpass"));
            QWidget *button = visibleChild<QWidget>(window, QStringLiteral("btn_acceso"));
            enter = button ? button->findChild<QPushButton *>(QStringLiteral("bt")) : nullptr;
            return correo && pass && enter;
        },
        20000);
    if (!formShown)
        return fail("the login form (txcorreo, txpass, btn_acceso) did not appear");
    settle(1500);
    if (!save(window, out.filePath(QStringLiteral("login.png"))))
        return 1;

    // Log in as a user would: type, tap the button, close the welcome box.
    correo->setFocus();
    QTest::keyClicks(correo, options.correo);
    pass->setFocus();
    QTest::keyClicks(pass, options.pass);
    vorn::MsgBox::clearHistory();
    vorn::MsgBox::answerNext(-1);
    enter->click();

    if (!waitFor([] { return topPageId().compare(QLatin1String("pgMenu"), Qt::CaseInsensitive) == 0; }, 20000)) {
        for (const auto &box : vorn::MsgBox::history())
            std::fprintf(stderr, "vorn-shots: box \"%s\": %s\n", qPrintable(box.title), qPrintable(box.text));
        return fail("the menu page did not come up after the login");
    }
    // Wait for the welcome box to be answered and the first tab to fade in.
    waitFor([] { return vorn::MsgBox::openBoxes().isEmpty(); }, 5000);
    settle(2000);
    for (const auto &box : vorn::MsgBox::history())
        std::fprintf(stderr, "vorn-shots: box \"%s\" answered %d\n", qPrintable(box.title), box.answer);
    vorn::MsgBox::clearAnswers();
    if (!save(window, out.filePath(QStringLiteral("menu.png"))))
        return 1;

    auto *menu = qobject_cast<vorn::pgmenu *>(vorn::PageManager::instance()->GetPage(QStringLiteral("pgMenu")));
    if (!menu || !menu->footerMenu)
        return fail("the menu page has no tab bar");
    // Each tab of the menu, with what the demo server gives the user: a tab
    // that lists what the server sends is taken once its list has come.
    const auto listed = [](auto *list) { return list && list->isVisible() && list->count() > 0; };
    const struct {
        int tab;
        const char *file;
        const char *title;
        std::function<bool()> filled;
    } tabs[] = {{1, "menu_cuenta.png", "Tu Cuenta", [] { return true; }},
                {2, "menu_ajustes.png", "Ajustes", [] { return true; }},
                {3, "menu_rutas.png", "Rutas", [&] { return listed(menu->listrutas.data()); }},
                {4, "menu_usuarios.png", "Usuarios", [&] { return listed(menu->listusuarios.data()); }},
                {5, "menu_mas.png", "Mas Módulos", [&] { return listed(menu->listmas.data()); }}};
    for (const auto &t : tabs) {
        menu->footerMenu->button(t.tab)->click();
        const QString title = QString::fromUtf8(t.title);
        const bool shown = waitFor(
            [&] {
                // A box a tab raises (an empty list, say) is answered.
                for (auto *box : vorn::MsgBox::openBoxes())
                    box->done(-1);
                auto *label = window ? window->findChild<QLabel *>(QStringLiteral("navtitle")) : nullptr;
                return label && label->text() == title && menu->sombra && menu->sombra->isVisible();
            },
            20000);
        if (!shown)
            std::fprintf(stderr, "vorn-shots: tab %d did not show its title \"%s\"\n", t.tab, t.title);
        // What the tab shows has come and the busy overlay is gone.
        const bool filled = waitFor(
            [&] {
                for (auto *box : vorn::MsgBox::openBoxes())
                    box->done(-1);
                vorn::clsprogressbar *busy = vorn::shared().progressbar;
                return t.filled() && !(busy && busy->isShowing());
            },
            30000);
        if (!filled)
            return fail(qPrintable(QStringLiteral("tab %1 did not show its list").arg(t.tab)));
        // The fade-in (1 s) and the web pages.
        settle(2500);
        if (!save(window, out.filePath(QString::fromLatin1(t.file))))
            return 1;
    }

    vorn::finishApplication(window.data());
    settle(100);
    return 0;
}
