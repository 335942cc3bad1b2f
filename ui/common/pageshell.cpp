/*
 * Gives a placeholder page a vertical layout with one centred label, named lbshell, showing the
 * title, and sets the same title through the page manager when one exists.
 */
#include "ui/common/pageshell.h"

#include "platform/page.h"
#include "platform/pagemanager.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vorn {

void buildTitleOnlyPage(Page *page, QWidget *root, const QString &title)
{
    auto *layout = new QVBoxLayout(root);
    auto *label = new QLabel(title, root);
    label->setObjectName(QStringLiteral("lbshell"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (auto *pm = PageManager::instance())
        pm->SetTitle(page, title);
}

} // namespace vorn
