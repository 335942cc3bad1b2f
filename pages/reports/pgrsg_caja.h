#pragma once
#include "core/local/shared.h"
#include "pages/reports/clsreport.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"
#include "ui/common/clsprogressbar.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QFrame;

namespace vorn {

class WebView;
class boton;
class clsrutas;

// The "Caja" page: the cash box of one route at a time. It shows the route's
// latest report row (date and balance), lists its deposits or withdrawals,
// records a new one and deletes a recorded one. Everything is fetched anew at
// every appearance.
class pgrsg_caja : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;
    clsreport report;
    clsrutas *rutas = nullptr;

    static const QString promptText;
    // The console line written when a late answer is set aside.
    static const QString droppedLine;

    // Views of "Form_Mnu_RSG_Caja".
    QPointer<QWidget> pnl1;
    QPointer<WebView> info;
    QPointer<QLabel> lbr;
    QPointer<DropDown> cbmrutas;
    QPointer<QWidget> pnl2;
    QPointer<QLabel> lbt;
    QPointer<RadioButton> opdepo;
    QPointer<RadioButton> opreti;
    QPointer<HintTextField> txdescrip;
    QPointer<HintTextField> txvalor;
    QPointer<boton> btnguardar;
    QPointer<QLabel> lbtc;
    QPointer<QLabel> lbcaja;
    QPointer<ItemList> listmovi;
    static const QList<Layouts::View<pgrsg_caja>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

    void CargarRutas();
    QCoro::Task<void> cbmRutas_SelectedIndexChanged(int index);
    QCoro::Task<void> opDepo_Checked() { return optionChecked(3); }
    QCoro::Task<void> opReti_Checked() { return optionChecked(2); }
    Q_INVOKABLE void btnGuardar_Click();
    QCoro::Task<void> guardar();
    QCoro::Task<void> BtnItemsAction_Click(Map movement);
    void clearobj();
    void RefresshList(const QVariantList &movements);
    QWidget *createlistitem(const Map &movement, int width, int height);
    // A new login or a logout: the chosen route, its row, balance and
    // movements go, and answers still on their way change nothing.
    void forgetSession();

    // The kept report row and the route it was fetched for (empty when none).
    Map keptRow() const;
    QString keptRoute() const { return m_keptRoute; }

    // The en-US whole-number text of a value ("1,500"); empty when unreadable.
    static QString formatNumber(const QVariant &value);
    // The amount typed, cleaned of "." and ","; nothing when it is not a whole
    // number from 1 to 2^31-1. Sets *positive to false for 0 or less.
    static std::optional<qint32> readAmount(const QString &cleaned, bool *numeric, bool *positive);

private:
    QCoro::Task<void> optionChecked(int tp);
    QCoro::Task<void> alert(QString text);
    // Whether an answer may still change the page: false when the page went
    // away meanwhile or a newer request of the page began (the late answer
    // is then set aside, with a log line).
    static bool stillCurrent(const QPointer<pgrsg_caja> &self, const Ticket &ticket);
    // Ends a request that the server refused or that failed: the flow's hold
    // on the busy overlay first, then the error box with the answer's text.
    QCoro::Task<void> showFailure(Map r, BusyGuard busy);
    // The answer of a save or a delete; the flow's hold on the busy overlay
    // comes along and ends before any box.
    QCoro::Task<void> applyAnswer(Map r, QString route, BusyGuard busy);
    QCoro::Task<void> refetchRow(QString route, BusyGuard busy);
    void keepRow(const Map &row, const QString &route);
    void dropRow();
    QString chosenRoute() const;

    QString m_keptRoute;
    TicketCounter m_loads;
    // A second tap on save while a save runs starts nothing (the button's
    // click is posted, so it can come before the busy overlay is up).
    InFlight m_save;
};

} // namespace vorn
