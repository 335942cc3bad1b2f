#pragma once
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QCoro/QCoroTask>

namespace vorn {

class WebView;
class clsvari;
class clsapi_php;
class clsaccesos;

// A credit's detail: every field of the credit as an information page (with
// the instalment plan, the bad-debt date and the state worked out), the
// credit's payment card from the server, and a link that opens the client's
// position on the map in the browser. Registered under the page id
// "CltInfo"; the clients grid opens it with start().
class pgcltinfo : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    bool initialized = false;
    const QString title_page = QStringLiteral("Detalle del cliente");

    // Views of "Form_Clt_Info".
    QPointer<QFrame> pnlinfo;
    QPointer<QFrame> pnl2;
    QPointer<QPushButton> bntinfoclose;
    QPointer<QFrame> seccion1;
    QPointer<QLabel> lbt1;
    QPointer<WebView> infodetalle;
    QPointer<QPushButton> bntinfortar;
    QPointer<QPushButton> bntinfomap;
    QPointer<QFrame> seccion2;
    QPointer<QLabel> lbt2;
    QPointer<WebView> infotar;
    QPointer<QFrame> seccion3;
    QPointer<LoadingIndicator> pgtar;
    QPointer<QLabel> lbt3;
    static const QList<Layouts::View<pgcltinfo>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;

    // Registers the page on first use, shows it and opens the credit (a map
    // decoded from the grid's row).
    static QCoro::Task<bool> start(pgcltinfo *page, Map credit);
    // The same from the grid's Base64 text of the row's JSON; a text that
    // cannot be decoded ends in an error box and opens nothing.
    static QCoro::Task<bool> startFromText(pgcltinfo *page, QString text);

    // Shows the credit: its information page now, its payment card after a
    // short pause.
    QCoro::Task<void> open(Map credit);
    // The credit shown (an empty map before the first).
    Map credit() const { return m_credit; }

    // Loads the payment card of the credit in the button's tag.
    QCoro::Task<void> bntInfoRTar_Click();
    // Opens the map link of the credit in the button's tag.
    QCoro::Task<void> bntInfoMap_Click();

    // The computed texts of the information page.
    static QString detallecobro(const Map &credit);
    static QString fechaclavo(const Map &credit);
    static QString lystate(const Map &credit);
    static QString tpab(const Map &row);
    static Map mpestado(const QVariant &value);
    // The information page's table and the card's table (the bodies of the
    // HTML pages).
    static QString createinfo(const Map &credit);
    static QString cardTable(const QVariantList &rows);
    static QString cardStyle();

    // The HTML last given to each web view (for the look of the page).
    QString detailHtml() const { return m_detailHtml; }
    QString cardHtml() const { return m_cardHtml; }
    // Whether a card load runs now.
    bool loadingCard() const { return m_cardLoads > 0; }
    // Whether the newest card load (of the credit shown) runs now.
    bool loadingCurrentCard() const { return m_cardRunning != 0 && m_cardRunning == m_cards.latest(); }

public Q_SLOTS:
    void bntinfoclose_click();
    // A new user or company: the credit shown goes.
    void forgetSession();

private:
    void showCardSection(bool loading);
    void setCardHtml(const QString &html);

    Map m_credit;
    QString m_detailHtml;
    QString m_cardHtml;
    TicketCounter m_cards;
    TicketCounter m_opens;
    int m_cardLoads = 0;
    // The ticket of the card load running now (0 when none).
    quint64 m_cardRunning = 0;
};

} // namespace vorn
