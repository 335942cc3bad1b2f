/*
 * The destructor schedules the root view for deletion only while it still exists.
 */
#include "platform/page.h"

namespace vorn {

Page::Page(QObject *parent) : QObject(parent) {}

Page::~Page()
{
    if (m_root)
        m_root->deleteLater();
}

} // namespace vorn
