/*
 * Builds and runs the credit detail page. start and startFromText register the page on first use,
 * show it and call open. open stores the credit in m_credit and in both buttons' tag property,
 * renders the information table at once and, after a short pause, asks the server for the payment
 * card. m_cards and m_opens hand out tickets: an answer or a pause whose ticket is no longer
 * current shows nothing, and close and forgetSession reset both counters so that pending work
 * stops. The static helpers derive the instalment plan, bad-debt date, state text and payment type
 * from the server's maps.
 */
#include "pages/clients/pgcltinfo.h"

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "core/util/fechas.h"
#include "pages/clients/clientsgrid.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/clsvari.h"
#include "ui/common/maplink.h"

#include <limits>
#include <optional>

namespace vorn {

namespace {

// The property under which both buttons carry the credit map; the click handlers read it back and
// fall back to m_credit only when the button view is absent.
const char *const kTag = "tag";
// The same id is used for AddPageAndCreate and ShowPage in start, so the two must stay equal.
const QString kPageId = QStringLiteral("CltInfo");

// Every server value placed in the HTML goes through this, so a value holding markup shows as text
// instead of changing the page.
QString esc(const QString &text)
{
    return base64::htmlEscape(text);
}

// A whole number of the map, or nothing when it is missing, not a number or
// outside the range of an int.
std::optional<qint64> intOf(const Map &m, const QString &key)
{
    // values::toInteger raises VornError for a value that is not a number, and that ends here as
    // nothing. Example: 3000000000 is above 2147483647, the largest int, so it also gives nothing,
    // which keeps later sums and date moves within range.
    try {
        const qint64 v = values::toInteger(m.get(key));
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return v;
    } catch (const VornError &) {
        return std::nullopt;
    }
}

// A header row spanning both columns; the title goes in unescaped, so callers pass only fixed
// text.
QString titleRow(const QString &title)
{
    return QStringLiteral("<tr><th colspan=\"2\" class=\"fila_title\" style=\"background-color:#C9C9C9;color:#212121;\n"
                          "border: 0.1px solid #212121;\nfont-size: 12px;\n\">") +
           title + QStringLiteral("</th></tr>\n");
}

// The label is fixed text and the value must already be escaped. The style attribute is written
// only when a style is given, so an empty style adds no attribute at all.
QString dataRow(const QString &label, const QString &escapedValue, const QString &style = QString())
{
    return QStringLiteral("<tr><th class=\"col1\">") + label + QStringLiteral("</th><th class=\"col2\"") +
           (style.isEmpty() ? QString() : QStringLiteral(" style=\"") + style + QLatin1Char('"')) +
           QLatin1Char('>') + escapedValue + QStringLiteral("</th></tr>\n");
}

} // namespace

// Takes the shared services. The sessionChanged connection clears the shown credit when the user
// changes, and initialized keeps start from registering the page a second time.
void pgcltinfo::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgcltinfo::forgetSession);
    initialized = true;
}

const QList<Layouts::View<pgcltinfo>> &pgcltinfo::formViews()
{
    // Built once; each name in the Form_Clt_Info layout is bound to the member pointer beside it.
    static const QList<Layouts::View<pgcltinfo>> views = {
        Layouts::view("pnlinfo", &pgcltinfo::pnlinfo),         Layouts::view("pnl2", &pgcltinfo::pnl2),
        Layouts::view("bntinfoclose", &pgcltinfo::bntinfoclose), Layouts::view("seccion1", &pgcltinfo::seccion1),
        Layouts::view("lbt1", &pgcltinfo::lbt1),               Layouts::view("infodetalle", &pgcltinfo::infodetalle),
        Layouts::view("bntinfortar", &pgcltinfo::bntinfortar), Layouts::view("bntinfomap", &pgcltinfo::bntinfomap),
        Layouts::view("seccion2", &pgcltinfo::seccion2),       Layouts::view("lbt2", &pgcltinfo::lbt2),
        Layouts::view("infotar", &pgcltinfo::infotar),         Layouts::view("seccion3", &pgcltinfo::seccion3),
        Layouts::view("pgtar", &pgcltinfo::pgtar),             Layouts::view("lbt3", &pgcltinfo::lbt3),
    };
    return views;
}

void pgcltinfo::Page_Created(QWidget *rootView)
{
    // Fills the QPointer members; every later use checks them for null because the layout may lack
    // a view.
    Layouts::loadAndBind(rootView, QStringLiteral("Form_Clt_Info"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    if (bntinfoclose)
        connect(bntinfoclose, &QPushButton::clicked, this, &pgcltinfo::bntinfoclose_click);
    if (bntinfortar) {
        // The tap guard and the loadingCurrentCard check together keep a second request for the
        // same card from starting while the first is pending.
        singleTapOnly(bntinfortar);
        connect(bntinfortar, &QPushButton::clicked, this, [this]() {
            // A second tap while the card is on its way starts nothing.
            if (!loadingCurrentCard())
                bntInfoRTar_Click();
        });
    }
    if (bntinfomap)
        connect(bntinfomap, &QPushButton::clicked, this, [this]() { bntInfoMap_Click(); });
    // The loading section stays hidden until showCardSection(true) fades it in.
    if (seccion3)
        seccion3->hide();
}

// ------------------------------------------------------------- opening

QCoro::Task<bool> pgcltinfo::start(pgcltinfo *page, Map credit)
{
    // The first call initialises and registers the page; later calls only show it. open's task is
    // not awaited, so true means the page was shown and opening began, not that the card has
    // arrived.
    QPointer<pgcltinfo> self(page);
    auto *pm = PageManager::instance();
    if (!self || !pm)
        co_return false;
    if (!self->initialized) {
        self->initialize();
        pm->AddPageAndCreate(kPageId, self);
    }
    pm->ShowPage(kPageId);
    self->open(credit);
    co_return true;
}

// Turns a grid row's text into a credit map. A decoding error and an empty map both count as
// failure; the box then shows the error or "sin datos", and false is returned.
QCoro::Task<bool> pgcltinfo::startFromText(pgcltinfo *page, QString text)
{
    QPointer<pgcltinfo> self(page);
    Map credit;
    QString problem;
    try {
        credit = base64::tomap(text, true);
    } catch (const VornError &e) {
        problem = e.message();
    }
    if (!problem.isEmpty() || credit.isEmpty()) {
        log::line(QStringLiteral("pgcltinfo: the tapped credit cannot be read: ") + problem);
        if (clsvari *v = shared().vari)
            co_await v->MsgboxError(QStringLiteral("No se pudo leer el crédito:\n\n") +
                                    (problem.isEmpty() ? QStringLiteral("sin datos") : problem));
        co_return false;
    }
    // The page is checked only here, because a failing decode returns before it is needed.
    if (!self)
        co_return false;
    co_return co_await start(self, credit);
}

// A new opening ticket makes any earlier open still in its pause stale. Example: two credits
// tapped within 100 ms leave only the second one to load its card.
QCoro::Task<void> pgcltinfo::open(Map credit)
{
    QPointer<pgcltinfo> self(this);
    const Ticket opening = m_opens.next();
    // Whatever card is loading belongs to the credit shown before.
    m_cards.reset();
    m_credit = credit;
    if (bntinfortar)
        bntinfortar->setProperty(kTag, QVariant::fromValue(credit));
    if (bntinfomap)
        bntinfomap->setProperty(kTag, QVariant::fromValue(credit));
    // An empty table with only its header replaces the old card at once, so no card of the
    // previous credit shows beside the new information.
    setCardHtml(base64::createhtml(cardStyle(), cardTable({})));
    m_detailHtml = base64::createhtml(QString(), createinfo(credit));
    if (infodetalle)
        infodetalle->loadHtml(m_detailHtml);
    // The pause lets the information page show before the card request starts; after it, a close
    // or a newer open makes this one stop.
    co_await async::pause(100);
    if (!self || !opening.current())
        co_return;
    co_await bntInfoRTar_Click();
}

// Resetting both counters makes a pending open or card answer end without touching the views of a
// closed page.
void pgcltinfo::bntinfoclose_click()
{
    m_cards.reset();
    m_opens.reset();
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

// With the tags cleared, both click handlers find an empty credit and return at once; the two
// pages are emptied and the card section goes back to its idle view.
void pgcltinfo::forgetSession()
{
    m_cards.reset();
    m_opens.reset();
    m_credit = Map();
    if (bntinfortar)
        bntinfortar->setProperty(kTag, QVariant());
    if (bntinfomap)
        bntinfomap->setProperty(kTag, QVariant());
    m_detailHtml = base64::createhtml(QString(), QString());
    if (infodetalle)
        infodetalle->loadHtml(m_detailHtml);
    setCardHtml(base64::createhtml(cardStyle(), QString()));
    showCardSection(false);
}

// -------------------------------------------------------- payment card

void pgcltinfo::showCardSection(bool loading)
{
    // loading true fades in the loading section and fades out the card; false does the reverse.
    // Nothing happens when either view is missing.
    if (!seccion2 || !seccion3)
        return;
    if (loading) {
        anim::fade(seccion3, true, 300);
        anim::fade(seccion2, false, 300);
    } else {
        anim::fade(seccion3, false, 300);
        anim::fade(seccion2, true, 300);
    }
}

void pgcltinfo::setCardHtml(const QString &html)
{
    // The HTML is recorded even without a web view, so cardHtml() reports what was last given.
    m_cardHtml = html;
    if (infotar)
        infotar->loadHtml(html);
}

QCoro::Task<void> pgcltinfo::bntInfoRTar_Click()
{
    QPointer<pgcltinfo> self(this);
    // The ticket is taken before the early returns, so even a tap that sends nothing makes earlier
    // loads stale.
    const Ticket ticket = m_cards.next();
    const Map credit = bntinfortar ? bntinfortar->property(kTag).value<Map>() : m_credit;
    // The services come from the page, or from shared() when it has not been initialised.
    clsvari *v = vari ? vari : shared().vari;
    clsaccesos *acc = accesos ? accesos : shared().accesos;
    clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
    if (!acc || !api || credit.isEmpty())
        co_return;
    // m_cardLoads counts every request in flight; m_cardRunning holds only the newest one, so
    // loadingCurrentCard is true only while the newest request waits for its answer.
    ++m_cardLoads;
    m_cardRunning = ticket.id();
    showCardSection(true);
    Map parametros;
    parametros.put(QStringLiteral("correo"), acc->getcorreo());
    parametros.put(QStringLiteral("pass"), acc->getpass());
    parametros.put(QStringLiteral("cod_vn"), credit.get(QStringLiteral("cod_vn")));
    parametros.put(QStringLiteral("cod_ruta"), credit.get(QStringLiteral("cod_ruta")));
    parametros.put(QStringLiteral("cod_prest"), credit.get(QStringLiteral("cod_prest")));
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("clientes"));
    request.put(QStringLiteral("function"), QStringLiteral("getTar"));
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    const Map result = co_await api->Setup(request);
    // A page that is gone returns before touching its counters.
    if (!self)
        co_return;
    // The count drops before the ticket check, so a stale answer also leaves the count.
    // m_cardRunning is cleared only by its own answer, not by an older one.
    --m_cardLoads;
    if (m_cardRunning == ticket.id())
        m_cardRunning = 0;
    // A card asked for before a newer tap, another credit or another
    // session is not this one's.
    if (!ticket.current())
        co_return;
    QString failure;
    bool failed = false;
    QVariantList rows;
    // An error from the server shows its message. Otherwise dataResult is decoded, then listTar,
    // and a row that is not a map counts as a decoding failure, so cardTable receives only maps.
    if (values::toBool(result.get(QStringLiteral("err")))) {
        failed = true;
        failure = result.text(QStringLiteral("msj"));
    } else {
        try {
            const Map data = base64::answermap(result.text(QStringLiteral("dataResult")));
            rows = base64::tolist(data.text(QStringLiteral("listTar")), false);
            for (const QVariant &r : std::as_const(rows))
                if (!values::isMap(r))
                    throw VornError(QStringLiteral("una fila de la tarjeta no es un objeto"));
        } catch (const VornError &e) {
            log::line(QStringLiteral("pgcltinfo: the payment card cannot be read: ") + e.message());
            failed = true;
            failure = QStringLiteral("No se pudo leer la tarjeta de pagos:\n\n") + e.message();
        }
    }
    // The error box is awaited; the page and ticket are checked again after it, because a newer
    // tap may have come meanwhile. The card view keeps what it showed before.
    if (failed) {
        if (v)
            co_await v->MsgboxError(failure);
        if (!self || !ticket.current())
            co_return;
        showCardSection(false);
        co_return;
    }
    // A card too long for an inline page goes through a file: one that
    // cannot be written leaves the card shown as it was.
    const QString html = base64::createhtml(cardStyle(), cardTable(rows));
    if (infotar && !infotar->loadHtml(html)) {
        const QString reason = infotar->pageFileError();
        log::line(QStringLiteral("pgcltinfo: the payment card cannot be shown: ") + reason);
        if (v)
            co_await v->MsgboxError(QStringLiteral("No se pudo mostrar la tarjeta de pagos:\n\n") + reason);
        if (!self || !ticket.current())
            co_return;
        showCardSection(false);
        co_return;
    }
    // m_cardHtml changes only after a successful load, so cardHtml() matches what the view shows.
    m_cardHtml = html;
    showCardSection(false);
}

QString pgcltinfo::cardStyle()
{
    // The classes for cardTable's header cells (colTar) and data cells (filTar).
    return QStringLiteral(".colTar {\nbackground-color: #c9c9c9;\nborder: 0.1px solid #32B4E5; \ntext-align: left;\n}\n"
                          ".filTar {\nbackground-color: #f5f5f5;\nborder: 0.1px solid #32B4E5; \ntext-align: left;\n}\n");
}

QString pgcltinfo::cardTable(const QVariantList &rows)
{
    // One row per payment: the registration date and time in one cell, split by a line break, then
    // the amount, the balance and the type from tpab. Every text is escaped.
    QString html = QStringLiteral("<table style=\"width: 97%\">\n<tr><th class=\"colTar\">Fecha</th>"
                                  "<th class=\"colTar\">Abono</th><th class=\"colTar\">Saldo</th>"
                                  "<th class=\"colTar\">Tipo</th></tr>\n");
    for (const QVariant &r : rows) {
        const Map row = values::toMap(r);
        html += QStringLiteral("<tr><td class=\"filTar\">") + esc(row.text(QStringLiteral("fecha_reg"))) +
                QStringLiteral(" <br> ") + esc(row.text(QStringLiteral("hora_reg"))) +
                QStringLiteral("</td><td class=\"filTar\">") + esc(row.text(QStringLiteral("ab"))) +
                QStringLiteral("</td><td class=\"filTar\">") + esc(row.text(QStringLiteral("sald"))) +
                QStringLiteral("</td><td class=\"filTar\">") + esc(tpab(row)) + QStringLiteral("</td></tr>\n");
    }
    html += QStringLiteral("</table>\n");
    return html;
}

// ------------------------------------------------------------ map link

QCoro::Task<void> pgcltinfo::bntInfoMap_Click()
{
    // An empty credit, as after forgetSession, does nothing.
    const Map credit = bntinfomap ? bntinfomap->property(kTag).value<Map>() : m_credit;
    if (credit.isEmpty())
        co_return;
    const QString nom = credit.text(QStringLiteral("nom"));
    // Only gps_lat is checked for presence; gps_log goes into the payload as it is. Without a
    // latitude, an alert names the client and no link opens.
    if (credit.text(QStringLiteral("gps_lat")).isEmpty()) {
        clsvari *v = vari ? vari : shared().vari;
        if (v)
            co_await v->MsgboxAlert(MsgBox::partText(nom) + QStringLiteral("\n\nNo tiene coordenadas"));
        co_return;
    }
    clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
    if (!api)
        co_return;
    const Map payload = maplink::payload(nom, credit.get(QStringLiteral("gps_lat")),
                                         credit.get(QStringLiteral("gps_log")), credit.text(QStringLiteral("dr")));
    // The link is built on the server address the API uses.
    maplink::open(api->getservidor(), payload);
}

// ------------------------------------------------------ computed texts

Map pgcltinfo::mpestado(const QVariant &value)
{
    // The credit's arrayEstado as a map; lystate and createinfo read cod_state, diasAfect and the
    // colours from it.
    return values::toMap(value);
}

QString pgcltinfo::detallecobro(const Map &credit)
{
    // The period is compared in lower case but shown as written. Example: 10 instalments of 5000,
    // "Quincenal", days 5 and 20 give "10 Cuotas de $5000, Quincenal cobrar los 5 y los 20". An
    // unknown period gives an empty cell.
    const QString periodo = credit.text(QStringLiteral("periodo"));
    const QString kind = periodo.toLower();
    const QString base = credit.text(QStringLiteral("cta_cant")) + QStringLiteral(" Cuotas de $") +
                         credit.text(QStringLiteral("cta_valor")) + QStringLiteral(", ") + periodo;
    if (kind == QLatin1String("diario"))
        return base;
    if (kind == QLatin1String("semanal") || kind == QLatin1String("mensual"))
        return base + QStringLiteral(" cobrar los ") + credit.text(QStringLiteral("dia1"));
    if (kind == QLatin1String("quincenal"))
        return base + QStringLiteral(" cobrar los ") + credit.text(QStringLiteral("dia1")) + QStringLiteral(" y los ") +
               credit.text(QStringLiteral("dia2"));
    return QString();
}

QString pgcltinfo::fechaclavo(const Map &credit)
{
    // The date is checked here: moving a date that does not read gives the
    // text back, and this cell then shows nothing.
    const QDate vence = fechas::parse(credit.text(QStringLiteral("FECHA_VENCE")));
    if (!vence.isValid())
        return QString();
    // intOf keeps the day count within the int range. Example: a DIAS_CLAVO of 15 gives the day 15
    // days after FECHA_VENCE, and a negative count moves it earlier; a date that comes out invalid
    // gives an empty cell.
    const std::optional<qint64> days = intOf(credit, QStringLiteral("DIAS_CLAVO"));
    if (!days) {
        log::line(QStringLiteral("pgcltinfo: DIAS_CLAVO is not a whole number of days: ") +
                  credit.text(QStringLiteral("DIAS_CLAVO")));
        return QString();
    }
    const QDate clavo = vence.addDays(*days);
    return clavo.isValid() ? fechas::format(clavo) : QString();
}

QString pgcltinfo::lystate(const Map &credit)
{
    // Codes 1 to 3 show the server's own message. Example for code 4: DIAS_CLAVO 30 and diasAfect
    // 12 give "Crítico 12 Días, en 18 Días entra a Clavo"; for code 5, diasAfect 12 gives "Clavo
    // hace 12 Días". A missing number or any other code gives an empty cell.
    const Map estado = mpestado(credit.get(QStringLiteral("arrayEstado")));
    const std::optional<qint64> cod = intOf(estado, QStringLiteral("cod_state"));
    if (!cod)
        return QString();
    switch (*cod) {
    case 1:
    case 2:
    case 3:
        return estado.text(QStringLiteral("msj_state"));
    case 4: {
        const std::optional<qint64> clavo = intOf(credit, QStringLiteral("DIAS_CLAVO"));
        const std::optional<qint64> afect = intOf(estado, QStringLiteral("diasAfect"));
        if (!clavo || !afect)
            return QString();
        return QStringLiteral("Crítico ") + QString::number(*afect) + QStringLiteral(" Días, en ") +
               QString::number(*clavo - *afect) + QStringLiteral(" Días entra a Clavo");
    }
    case 5: {
        const std::optional<qint64> afect = intOf(estado, QStringLiteral("diasAfect"));
        if (!afect)
            return QString();
        return QStringLiteral("Clavo hace ") + QString::number(*afect) + QStringLiteral(" Días");
    }
    default:
        return QString();
    }
}

QString pgcltinfo::tpab(const Map &row)
{
    // Types 0 to 3 map to their names; a missing, non-numeric or other type leaves the cell empty.
    const std::optional<qint64> tp = intOf(row, QStringLiteral("tp"));
    if (!tp)
        return QString();
    switch (*tp) {
    case 0:
        return QStringLiteral("Normal");
    case 1:
        return QStringLiteral("Dto");
    case 2:
        return QStringLiteral("Interés");
    case 3:
        return QStringLiteral("Multas");
    default:
        return QString();
    }
}

QString pgcltinfo::createinfo(const Map &credit)
{
    // Each raw field is escaped through t, and the computed texts are escaped as well, so no
    // server text reaches the HTML unescaped.
    const auto t = [&](const char *key) { return esc(credit.text(QString::fromLatin1(key))); };
    const Map estado = mpestado(credit.get(QStringLiteral("arrayEstado")));
    QString html = QStringLiteral("<table style=\"width: 97%\">\n");
    html += titleRow(QStringLiteral("Datos Personales"));
    html += dataRow(QStringLiteral("Nombre"), t("nom"));
    html += dataRow(QStringLiteral("Documento"), t("dni"));
    html += dataRow(QStringLiteral("Dirección"), t("dr"));
    html += dataRow(QStringLiteral("Celular"), t("cel"));
    html += dataRow(QStringLiteral("Código del cliente"), t("cod_clt"));
    html += titleRow(QStringLiteral("Datos del crédito"));
    html += dataRow(QStringLiteral("Entrega"), t("entrega"));
    // The percent sign is added after escaping, as fixed text.
    html += dataRow(QStringLiteral("Interés"), t("ti") + QStringLiteral(" %"));
    html += dataRow(QStringLiteral("Total a pagar"), t("total"));
    html += dataRow(QStringLiteral("Recaudo"), t("RECAUDO"));
    html += dataRow(QStringLiteral("Saldo"), t("sald"));
    html += titleRow(QStringLiteral("Modalidad y estados"));
    html += dataRow(QStringLiteral("Fecha Registro"), t("fecha_reg"));
    html += dataRow(QStringLiteral("Fecha Entrega"), t("fecha_ent"));
    html += dataRow(QStringLiteral("Detalle de cobro"), esc(detallecobro(credit)));
    html += dataRow(QStringLiteral("Pago hasta"), t("FECHA_PAGOH"));
    html += dataRow(QStringLiteral("Fecha Vence"), t("FECHA_VENCE"));
    html += dataRow(QStringLiteral("Días Extras CLV"), t("DIAS_CLAVO"));
    html += dataRow(QStringLiteral("Fecha Clavo"), esc(fechaclavo(credit)));
    // The state's colours go into the style only when they are colour
    // values; anything else from the server is left out of the style.
    QString stateStyle;
    // The state cell's colours come from arrayEstado, color for the background and color2 for the
    // text.
    const QString background = estado.text(QStringLiteral("color"));
    const QString foreground = estado.text(QStringLiteral("color2"));
    if (clientsgrid::isColourValue(background))
        stateStyle += QStringLiteral("background-color:") + esc(background) + QLatin1Char(';');
    if (clientsgrid::isColourValue(foreground))
        stateStyle += QStringLiteral("color:") + esc(foreground) + QLatin1Char(';');
    html += dataRow(QStringLiteral("Estado"), esc(lystate(credit)), stateStyle);
    html += titleRow(QStringLiteral("Otros"));
    html += dataRow(QStringLiteral("Boleta"), t("bl"));
    html += dataRow(QStringLiteral("Nota 1"), t("nota1"));
    html += dataRow(QStringLiteral("Nota 2"), t("nota2"));
    html += dataRow(QStringLiteral("Código del crédito"), t("cod_prest"));
    html += QStringLiteral("</table>\n");
    return html;
}

} // namespace vorn
