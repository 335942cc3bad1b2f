#include "ui/common/clsprogressbar.h"

#include "core/util/resources.h"
#include "platform/dialogs.h"
#include "platform/views.h"

#include <QLabel>

namespace vorn {

clsprogressbar::clsprogressbar(QObject *parent) : QObject(parent) {}

clsprogressbar::~clsprogressbar()
{
    close();
}

void clsprogressbar::initialize()
{
    initResources();
}

bool clsprogressbar::isShowing() const
{
    return m_host && m_host->isVisible();
}

void clsprogressbar::Start(QWidget *parent, const QString &message)
{
    const QString text = message.trimmed().isEmpty() ? QStringLiteral("Procesando, espere...") : message;
    // One overlay at a time: a shown one is replaced.
    close();

    QWidget *window = parent ? parent->window() : nullptr;
    if (window) {
        // Dims what the overlay covers.
        auto *dim = new QWidget(window);
        dim->setObjectName(QStringLiteral("busydim"));
        dim->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        dim->setStyleSheet(QStringLiteral("#busydim { background-color: rgba(0, 0, 0, 90); }"));
        dim->setGeometry(window->rect());
        dim->show();
        dim->raise();
        m_dim = dim;
    }

    auto *host = new ModalDialog(parent);
    host->setObjectName(QStringLiteral("busyoverlay"));
    host->setTransparent(true);
    host->setCornerRadius(0);
    host->setBorderWidth(0);
    host->setButtonRowHeight(0);
    host->setSizeShare(0.9, 0.5);
    auto *panel = new QWidget();
    panel->setObjectName(QStringLiteral("busypanel"));
    Layouts::load(QStringLiteral("Form_ProgressBar"), panel, this);
    m_lbmsj = panel->findChild<QLabel *>(QStringLiteral("lbmsj"));
    m_pg = panel->findChild<LoadingIndicator *>(QStringLiteral("pg"));
    if (m_lbmsj)
        m_lbmsj->setText(text);
    host->setAccessibleName(text);
    host->setPanel(panel);
    m_host = host;
    // Nobody waits for the overlay's end: close() ends it.
    host->showAsync();
}

void clsprogressbar::close()
{
    if (m_dim) {
        m_dim->hide();
        m_dim->deleteLater();
    }
    m_dim = nullptr;
    if (m_host) {
        ModalDialog *host = m_host;
        m_host = nullptr;
        host->closeWith(0);
        host->deleteLater();
    }
    m_lbmsj = nullptr;
    m_pg = nullptr;
}

} // namespace vorn
