#pragma once
#include "core/local/shared.h"
#include "pages/menu/routechooser.h"
#include "pages/reports/clsreport.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"
#include "ui/common/clstablarepor.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>
#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QPushButton;

namespace vorn {

class DropDown;
class ModalDialog;
class WebView;
class clsrutas;

// The "Resumen General" page: the report rows of one route or of every route
// over a range of days, in the user's columns, with total and average rows,
// shown as a grid page; a tap on a non-zero expense, withdrawal or deposit
// cell lists the movements behind it. Its menu opens the search panel, the
// column configuration and the cash box.
class pgrsmios : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    RouteTable *rutas = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Resumen General");
    clsreport report;
    clstablarepor tablarepor;

    // Views of "Form_Mnu_RSG".
    QPointer<QPushButton> btnmenupp;
    QPointer<WebView> tabla;
    QPointer<QLabel> lbrfooter;
    QPointer<QWidget> sombra;
    QPointer<QWidget> metrovertical;
    // Views of "Form_Mnu_RSG_buscar" (inside sombra while the panel is open).
    QPointer<QWidget> pnl1;
    QPointer<QLabel> lb1;
    QPointer<QLabel> lb2;
    QPointer<QLabel> lb3;
    QPointer<DropDown> cbmrutas;
    QPointer<QPushButton> fecha1;
    QPointer<QPushButton> fecha2;
    QPointer<QPushButton> btnfiltrar;
    // The movement details dialog and its views ("Form_Mnu_RSG_Detalles").
    QPointer<ModalDialog> dialog;
    QPointer<QLabel> lb_titulo_mv;
    QPointer<WebView> tabla_mv;

    static const QList<Layouts::View<pgrsmios>> &pageViews();
    static const QList<Layouts::View<pgrsmios>> &searchViews();
    static const QList<Layouts::View<pgrsmios>> &detailViews();

    // The entries of the page's menu (text, value), in order.
    static QList<QPair<QString, QString>> menuEntries();

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Resize(int width, int height) override;
    // Refills the open search panel's route list when the route table
    // changed since it was filled, keeping the choice where it still is.
    void Page_Appear() override;

    // One body row of the grid: a report row, or a computed row's values.
    // A cell tapped in the grid names its row and column; the row gives the
    // cell's map back (cellOf).
    struct GridRow {
        QString kind;        // "SQL" for a report row, else the computed row's kind
        bool superv = false; // a report row whose first cell is a supervisor's
        Map data;            // the report row
        QVariantList values; // a computed row's cell values, its label first
        QStringList campos;  // every column's campo, in order
    };
    // The cell map of a row's column ("data" and "tipo_fila", as the cell of
    // that column is built from).
    static Map cellOf(const GridRow &row, qsizetype column);
    // A column's row kind ("tipo_fila") and value, as its cell shows them.
    static QString cellKind(const GridRow &row, qsizetype column);
    static QVariant cellValue(const GridRow &row, qsizetype column);

    // One route's block of the grid.
    struct Block {
        bool err = false;
        QString msj;
        QString filas;
        QList<GridRow> rows; // the rows of filas, in order
        QVector<qint64> totales;
        qint64 countFilas = 0;
        QVariantList list_col;
        // Time spent building the rows (not waiting for the server).
        qint64 buildNs = 0;
    };
    // The rows, column sums and count of one route between the two days.
    QCoro::Task<Block> dwReportes(QString codRuta, QString desde, QString hasta);
    // Every route of the user in turn, then the overall rows; the first
    // route that fails ends it with that route's text.
    QCoro::Task<Block> todasLasRutas(QString desde, QString hasta);

    // An average brought to hundredths, ties to the even hundredth: its whole
    // part and its hundredths, both with the sign of the average.
    struct Average {
        qint64 whole = 0;
        qint64 cents = 0;
    };
    // Computed rows: cells of the total row (and the averages), of the
    // average row, and of the overall rows.
    // Each appends its row to rows.
    QString addfilatotales(const QVariantList &cols, qint64 count, const QVector<qint64> &sums,
                           QVector<std::optional<Average>> *averages, QList<GridRow> &rows) const;
    QString addfilapromedios(const QVariantList &cols, const QVector<std::optional<Average>> &averages,
                             QList<GridRow> &rows) const;
    QString addfilatodototal(const QVariantList &cols, const QVector<qint64> &sums, qint64 count,
                             QVector<std::optional<Average>> *averages, QList<GridRow> &rows) const;
    QString addfilatodopromedio(const QVariantList &cols, const QVector<std::optional<Average>> &averages,
                                QList<GridRow> &rows) const;

    // An average as the grid shows it: "," between
    // groups of three digits, at most 2 decimals, no trailing zeros, no
    // leading zero below 1 (".5"), "0" for nothing.
    static QString formatAverage(std::optional<Average> average);
    // sum / count to hundredths; nothing for a count below 1.
    static std::optional<Average> averageHundredths(qint64 sum, qint64 count);
    // A movement's amount as a whole number with "," between groups, ties to
    // the even number; raises VornError when it is no finite number.
    static QString formatAmount(const QVariant &valor);

    // The footer for the count of report rows of all routes or of the
    // route of that name.
    void filasprocesadas(qint64 count, bool allRoutes, const QString &name);

    // The grid's URL hook: every navigation is cancelled; a tap's payload
    // goes to pulsa_cell on a later turn.
    bool tabla_overrideurl(const QString &url);
    // A tapped cell: its payload (the Base64 of the cell map's JSON), or the
    // reference of a cell of the grid shown (clstablarepor::cellreference),
    // which gives the same map; a cell of a grid no longer shown opens
    // nothing.
    QCoro::Task<void> pulsa_cell(QString payload);
    QCoro::Task<void> dwMovimientos(qint32 tp, Map row);
    // Opens the dialog of the movements' rows; false (no dialog, *failure
    // telling why) when their page cannot be shown.
    bool showmovi(const QString &rowsHtml, const QString &title, QString *failure = nullptr);

    // Whether a search is running.
    bool searching() const { return m_search.running(); }

    // A new session sees no grid, footer, list or dialog of the last one.
    void forgetSession();

public Q_SLOTS:
    void btnmenupp_click();
    void aspm_main_ItemClicked(int index, const QString &value);
    QCoro::Task<void> opcion1();
    void CargarRutas();
    void fecha1_Click();
    void fecha2_Click();
    void btnFiltrar_Click();

Q_SIGNALS:
    void resized();

private:
    clsrutas *routes() const;
    // The route items and the place of "Todas" (-1 without it); nothing,
    // after the error box, when the table cannot be read.
    std::optional<QStringList> routeItems(int *allIndex);
    QCoro::Task<void> created();
    QCoro::Task<void> menu();
    QCoro::Task<void> menuAction(QString value);
    QCoro::Task<void> pickDate(QPointer<QPushButton> view);
    QCoro::Task<void> buscar();
    QCoro::Task<void> openDialog(QPointer<ModalDialog> dlg);
    QString rowCells(const QStringList &campos, const QStringList &codes, const Map &row, QVector<qint64> &sums,
                     QList<GridRow> &rows) const;
    QString computedRow(const QVariantList &cols, const QString &label, const QString &kind,
                        const QList<QVariant> &values, QList<GridRow> &rows) const;
    // The cells of a row, each a button of the grid of cell references.
    QString rowMarkup(const GridRow &row) const;
    // Every column's text under the key ("campo", "cod_col"), in order.
    static QStringList textsOf(const QVariantList &cols, const QString &key);
    void fitSombra();
    bool eventFilter(QObject *watched, QEvent *event) override;

    bool m_resized = false;
    bool m_panelOpen = false;
    int m_allIndex = -1;
    routechooser::Follower m_routeList{this};
    QString m_footerDefault;
    InFlight m_search;
    InFlight m_details;
    TicketCounter m_searches;
    // Raised at every session change: work of an earlier session stops.
    quint64 m_generation = 0;
    // The rows of the grid shown and its number among the grids shown: a
    // tapped cell's reference names both.
    QList<GridRow> m_gridRows;
    quint64 m_grid = 0;
};

} // namespace vorn
