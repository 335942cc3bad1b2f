/*
 * Small page helpers: three message boxes that differ only in their title and all offer one "Ok"
 * button, the opening and closing animation of an overlay panel, setting a page's title through
 * the page manager, and a random colour text. The message-box and panel methods return tasks to
 * await; the panel ones do nothing for a null panel and always yield true.
 */
#include "ui/common/clsvari.h"

#include "core/util/base64.h"
#include "platform/dialogs.h"
#include "platform/page.h"
#include "platform/pagemanager.h"
#include "platform/views.h"

#include <QRandomGenerator>
#include <QWidget>

namespace vorn {

clsvari::clsvari(QObject *parent) : QObject(parent), line(13, QChar(0x2500)) {}

void clsvari::initialize() {}

// Hands back the task of MsgBox::show as it is, so awaiting this awaits the box itself.
QCoro::Task<int> clsvari::MsgboxAlert(QString message)
{
    return MsgBox::show(QStringLiteral("¡Alerta!"), message, QStringLiteral("Ok"));
}

QCoro::Task<int> clsvari::MsgboxError(QString message)
{
    return MsgBox::show(QStringLiteral("¡Error!"), message, QStringLiteral("Ok"));
}

QCoro::Task<int> clsvari::MsgboxInfo(QString message)
{
    return MsgBox::show(QStringLiteral("Información."), message, QStringLiteral("Ok"));
}

// The panel is emptied first so it opens blank; fade and slide get the same 300 ms.
QCoro::Task<bool> clsvari::SombraOpen(QWidget *panel)
{
    if (panel) {
        anim::clearPanel(panel);
        anim::fade(panel, true, 300);
        anim::moveTo(panel, QPoint(0, 0), 300);
    }
    co_return true;
}

// The reverse of SombraOpen: it moves left by its own width, fades, then is emptied.
QCoro::Task<bool> clsvari::SombraClose(QWidget *panel)
{
    if (panel) {
        anim::moveTo(panel, QPoint(-panel->width(), 0), 300);
        anim::fade(panel, false, 300);
        anim::clearPanel(panel);
    }
    co_return true;
}

void clsvari::ajustestandar(Page *page, const QString &title)
{
    // Without a page manager nothing happens.
    if (auto *pm = PageManager::instance())
        pm->SetTitle(page, title);
}

// Each channel is drawn below 255 and written as two upper-case hex digits, e.g. r=10, g=171, b=0
// gives "#0AAB00".
QString clsvari::getcolorazar() const
{
    auto *rng = QRandomGenerator::global();
    const int r = rng->bounded(255);
    const int g = rng->bounded(255);
    const int b = rng->bounded(255);
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString clsvari::getnoiphone() const
{
    return QStringLiteral("Lo sentimos, esta funcionalidad no es compatible con iPhone.\n-Use un computador.");
}

void clsvari::leermapas(const Map &map)
{
    // Passes the map on to base64::leermapas unchanged.
    base64::leermapas(map);
}

} // namespace vorn
