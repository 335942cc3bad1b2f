// The server and conditions tabs of the main page.
#include "pages/entry/mainpage.h"

namespace vorn {

void mainpage::footerMenu_Tab4Click() {}
void mainpage::footerMenu_Tab5Click() {}
void mainpage::btn1_Click() {}
void mainpage::btnCWpp_Click() {}
QCoro::Task<void> mainpage::Conec() { co_return; }
QCoro::Task<void> mainpage::loadServerTab() { co_return; }
QCoro::Task<void> mainpage::loadConditionsTab() { co_return; }
QCoro::Task<void> mainpage::testAndStoreFlow() { co_return; }
QCoro::Task<void> mainpage::supportFlow() { co_return; }

} // namespace vorn
