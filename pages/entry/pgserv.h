#pragma once
#include "core/local/shared.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QCoro/QCoroTask>

class QLabel;

namespace vorn {

class HintTextField;
class RadioButton;
namespace servcondi {
struct ServerPlace;
}

// The "Servidor" page: the stored server address, its test, and the test
// and storing of another one (the preset address or one of the user's own).
class pgserv : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsapi_php *api_vorn = nullptr;
    bool initialized = false;

    // Views of the page's form.
    QPointer<HintTextField> txurl;
    QPointer<QLabel> lb1;
    QPointer<QWidget> btn1;
    QPointer<QWidget> btn2;
    QPointer<RadioButton> op1;
    QPointer<RadioButton> op2;

    // The views of "Form_AIni_Serv" the page binds.
    static const QList<Layouts::View<pgserv>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    // Tests the stored address each time the page is shown.
    void Page_Appear() override;

    QCoro::Task<void> Conec();

public Q_SLOTS:
    void btn1_Click();
    void btn2_Click();
    // The options, raised when a tap selects them.
    void op1_checked();
    void op2_checked();

private:
    QCoro::Task<void> testAndStoreFlow();
    servcondi::ServerPlace serverPlace();

    // The newest probe of the stored address; an older one's outcome is
    // not shown.
    TicketCounter m_probes;
    // A second tap on the test button while a test runs starts nothing.
    InFlight m_serverTest;
};

} // namespace vorn
