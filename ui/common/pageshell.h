#pragma once
#include <QString>

class QWidget;

namespace vorn {
class Page;
// Fills a page that has no content of its own yet: its title in the
// navigation bar and a centred caption.
void buildTitleOnlyPage(Page *page, QWidget *root, const QString &title);
} // namespace vorn
