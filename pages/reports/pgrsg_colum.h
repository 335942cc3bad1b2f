#pragma once
#include "core/local/shared.h"
#include "pages/reports/clsreport.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;

namespace vorn {

class WebView;

// The "Columnas del reporte" page: every column of the general summary with
// a button that shows or hides it for the user on the server; mandatory
// columns have a disabled red button. The list is fetched anew at every
// appearance.
class pgrsg_colum : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;
    clsreport report;

    static const QString infostr;
    static constexpr char32_t kTicked = 0xF046;
    static constexpr char32_t kEmpty = 0xF096;
    static constexpr quint32 kBlue = 0xFF32B4E5u;
    static constexpr quint32 kBlack = 0xFF000000u;

    // Views of "Form_Mnu_RSG_Columnas".
    QPointer<QWidget> pnlcont;
    QPointer<WebView> info;
    QPointer<QWidget> pnlcol;
    QPointer<QLabel> lbcol1;
    QPointer<QLabel> lbcol2;
    QPointer<ItemList> listcol;
    static const QList<Layouts::View<pgrsg_colum>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

    QCoro::Task<void> allColum();
    QWidget *createlistitem(const Map &column, int width, int height);
    QCoro::Task<void> btnState_Click(QPointer<QPushButton> button);
    // A new login or a logout: the last user's columns go, and a list still
    // on its way is not shown.
    void forgetSession();

    // The column a state button stands for (its free value).
    static Map columnOf(const QPushButton *button);
    // Glyph and text colour of a state button.
    static void paint(QPushButton *button, char32_t glyph, quint32 argb);

private:
    TicketCounter m_loads;
    InFlight m_change;
};

} // namespace vorn
