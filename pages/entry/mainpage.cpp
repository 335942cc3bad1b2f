#include "pages/entry/mainpage.h"

#include "core/util/fechas.h"
#include "core/util/resources.h"
#include "ui/common/boton.h"
#include "platform/log.h"
#include "platform/pagemanager.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vorn {

mainpage::mainpage(QObject *parent) : Page(parent)
{
    m_shared.vorn_version = vorn_version;
    m_shared.vorn_pack = vorn_pack;
    initResources();
    registerCustomViews();
    m_shared.vari = &vari;
    m_shared.progressbar = &progressbar;
    m_shared.accesos = &accesos;
    m_shared.api_vorn = &api_vorn;
    m_shared.rutas = &rutas;
    setShared(&m_shared);
}

mainpage::~mainpage()
{
    if (&shared() == &m_shared)
        setShared(nullptr);
}

mainpage *mainpage::instance()
{
    auto *pm = PageManager::instance();
    return pm ? qobject_cast<mainpage *>(pm->mainPage()) : nullptr;
}

void mainpage::Initialize()
{
    if (auto *pm = PageManager::instance())
        pm->setLogEvents(true);
    fechas::setDatePattern(QStringLiteral("yyyy-MM-dd"));
    vari.initialize();
    progressbar.initialize();
    accesos.initialize();
    api_vorn.initialize();
    rutas.initialize();
    logo_png = QPixmap(QStringLiteral(":/assets/logo.png"));
}

void mainpage::Page_Created(QWidget *root)
{
    m_root = root;
    auto *layout = new QVBoxLayout(root);
    auto *label = new QLabel(QStringLiteral("Accesos Vorn"), root);
    label->setObjectName(QStringLiteral("pnl1"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    vari.ajustestandar(this, QStringLiteral("Accesos Vorn"));
}

void mainpage::Page_Appear()
{
    log::line(QStringLiteral("mainpage: Page_Appear"));
}

} // namespace vorn
