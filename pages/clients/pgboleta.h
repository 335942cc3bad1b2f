#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QCoro/QCoroTask>

namespace vorn {

class clsvari;
class clsapi_php;
class clsaccesos;
class clsprogressbar;

// The "Boleta Ganador" page: the credits whose raffle ticket matches a
// winning number in its last 4, 3 or 2 digits, as the server finds them.
class pgboleta : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;
    const QString title_page = QStringLiteral("Boleta Ganador");

    // Views of "Form_Boleta".
    QPointer<QFrame> pnl1;
    QPointer<QFrame> pnl2;
    QPointer<QFrame> pane1;
    QPointer<HintTextField> txbuscar;
    QPointer<QPushButton> btn1;
    QPointer<QPushButton> btn2;
    QPointer<RadioButton> op1;
    QPointer<RadioButton> op2;
    QPointer<RadioButton> op3;
    QPointer<ItemList> listganadores;
    static const QList<Layouts::View<pgboleta>> &formViews();

    // Height of one match in the list.
    static constexpr int kItemHeight = 55;

    void initialize();
    void Page_Created(QWidget *root) override;

    // 4, 3 or 2 for the checked option; 0 when none is checked.
    int cfr() const;
    // The search: checks the number, asks the server, lists the matches.
    QCoro::Task<void> btn1_Click();
    // The server call: {err 0, dataResult: the answer's object} or {err 1, msj}.
    QCoro::Task<Map> DescargarBoleta();
    // The matches of an answer's object (its "list", Base64 of a JSON array);
    // raises VornError when it cannot be read.
    static QVariantList readMatches(const Map &dataResult);
    // Lists the matches in order (after the items already there).
    void listMatches(const QVariantList &matches);
    // The text of a match's information box.
    static QString infoText(const Map &match);
    // Whether a search runs now (between the tap and its last box).
    bool searching() const { return m_search.running(); }

public Q_SLOTS:
    void op1_checked();
    void op2_checked();
    void op3_checked();
    void listganadores_visiblerangechanged(int first, int last);
    void btn2_click();
    // The tapped item's information (the event of an item's first button).
    void btnUpluad_Click();
    // A new user or company: the last results and the typed number go.
    void forgetSession();

private:
    void startSearch();
    QCoro::Task<void> showInfo(Map match);
    QWidget *buildItem(const QVariant &value);
    QCoro::Task<void> alertAndFocus(QString text);

    InFlight m_search;
    // An item's taps are posted: a double tap on its information button
    // reaches the page twice, the second before the first box is up.
    InFlight m_info;
    TicketCounter m_searches;
};

} // namespace vorn
