#pragma once
#include "platform/guards.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

class QWidget;

namespace vorn {

class clsapi_php;
class clsprogressbar;
class clsvari;
class HintTextField;

// What the server form and the conditions form do in both places they are
// shown (the main page's tabs 4 and 5, and the pages "pServ" and "Condi"):
// each place hands in its own views and its shared services.
namespace servcondi {

// Texts of the two forms.
QString shortAddressText();
QString offlineText(qint64 state);
QString onlineText();
QString currentServerText(const QString &address);
QString supportText();
// The error shown when the store did not take a tested address.
QString notStoredText(const QString &reason);

// One place showing the server form: its services, the view the busy
// overlay stands over and its address field. Anything may go away while a
// flow waits; the flows check before each use. A probe whose ticket a newer
// one has superseded shows nothing of its outcome.
struct ServerPlace {
    QPointer<clsvari> vari;
    QPointer<clsprogressbar> progressbar;
    QPointer<clsapi_php> api;
    QPointer<QWidget> overlayParent;
    QPointer<HintTextField> txurl;
    Ticket ticket;
};

// Tests the address typed in the field (blanks at both ends removed) and,
// when the server answers, stores it and says so. An address of three
// characters or fewer is refused before anything is tested.
QCoro::Task<void> testAndStore(ServerPlace place);
// Tests the stored address and shows the outcome.
QCoro::Task<void> testStored(ServerPlace place);
// The support contact: the contact box, then the chat link once it is
// dismissed.
QCoro::Task<void> contactSupport(QPointer<clsvari> vari);

// The captions of the forms' buttons (the layouts only place the views).
void dressServerForm(QWidget *form);
void dressConditionsForm(QWidget *form);

} // namespace servcondi
} // namespace vorn
