// The login shell of the main page: its layout, the tab bar and the sign-up,
// recovery and login forms.
#include "pages/entry/mainpage.h"

namespace vorn {

void mainpage::Page_Created(QWidget *rootView)
{
    root = rootView;
    vari.ajustestandar(this, QStringLiteral("Accesos Vorn"));
}

void mainpage::footerMenu_Tab1Click() {}
void mainpage::footerMenu_Tab2Click() {}
void mainpage::footerMenu_Tab3Click() {}
void mainpage::btn_acceso_Click() {}
void mainpage::txcorreo_enterpressed() {}
void mainpage::txpass_enterpressed() {}
void mainpage::btnReg1_Click() {}
void mainpage::btnRecu1_Click() {}

bool mainpage::iscorreo(const QString &correo)
{
    QString counted = correo;
    counted.remove(QLatin1Char('\''));
    return counted.size() >= 12 && correo.contains(QLatin1Char('@'));
}

QCoro::Task<Map> mainpage::RegistraEm() { co_return Map(); }
QCoro::Task<Map> mainpage::RecuperarPass() { co_return Map(); }
QCoro::Task<void> mainpage::loginFlow() { co_return; }
QCoro::Task<void> mainpage::signUpFlow() { co_return; }
QCoro::Task<void> mainpage::recoveryFlow() { co_return; }
QCoro::Task<void> mainpage::loadTab(int) { co_return; }
void mainpage::bindFormViews() {}

} // namespace vorn
