#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "ui/common/clsprogressbar.h"
#include "platform/sqlstore.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

class QPushButton;

namespace vorn {

class HintTextField;
class ViewList;
class RadioButton;
class WebView;
class clsplataforma;

// The "Ayuda Tutoriales" page: the tutorial videos of the web platform in two
// categories, kept in the local cache "tutos.dll" (table videos), a search
// over the entries' tag words, a player laid over the page and a share text.
class pghelp : public Page
{
    Q_OBJECT
public:
    explicit pghelp(QObject *parent = nullptr);
    ~pghelp() override;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    // The page's own platform client (made with the page, prepared in
    // initialize()).
    clsplataforma *plataforma = nullptr;
    // The catalogue cache "tutos.dll".
    SqlStore db;
    bool initialized = false;

    // Views of "Form_Ayuda_Tutoriales".
    QWidget *root = nullptr;
    QWidget *pnl1 = nullptr;
    RadioButton *op1 = nullptr;
    RadioButton *op2 = nullptr;
    HintTextField *txbuscar = nullptr;
    QPushButton *btnrefres = nullptr;
    ViewList *listvideos = nullptr;
    QWidget *sombra = nullptr;
    // The player shown in sombra (nullptr when none).
    QPointer<WebView> wplay;
    // The HTML text the player was given.
    QString playerHtml;

    static const QString kCreateTable;

    // The views of "Form_Ayuda_Tutoriales" the page binds.
    static const QList<Layouts::View<pghelp>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    bool Page_CloseRequest() override;

    // 1 when the first option is chosen, else 2 (also when none is).
    int tp_videos() const;
    // The catalogue of the chosen category from the platform:
    // {err 0, ListV} or {err 1, msj}.
    QCoro::Task<Map> VideosList();
    // Replaces the cache with the entries; true when it was replaced.
    QCoro::Task<bool> ADD(QVariantList list);
    QCoro::Task<void> SetupList();
    QCoro::Task<void> MuestraLista();
    QCoro::Task<void> filtra();
    // One list item for the row (nullptr when a newer fill started meanwhile
    // or the page went away).
    QCoro::Task<QWidget *> ItemsMasMenu(Map row, int width, int height);
    // The player's HTML: one iframe on the video's embed address.
    static QString prepareurl(const QString &url);
    // The text shared for a video.
    static QString shareText(const Map &row);

public Q_SLOTS:
    void op1_Checked();
    void op2_Checked();
    void txbuscar_TextChanged(const QString &text);
    void btnRefres_Click();
    void btnPlay_Click();
    void btnShare_Click();
    void wplay_PageFinished();

private:
    QCoro::Task<void> refreshFlow();
    // Downloads the catalogue and replaces the cache with it. On failure the
    // caller's hold on the busy overlay ends and the error box is shown;
    // gives whether the cache was replaced.
    QCoro::Task<bool> downloadIntoCache(BusyGuard &busy);
    QCoro::Task<void> playFlow(Map row);
    QCoro::Task<void> shareFlow(Map row);
    QCoro::Task<void> fillList(QString sql, QVariantList args);
    void clearList();
    void fitSombra();
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The newest fill of the list; an older fill stops adding items.
    TicketCounter m_fills;
    Ticket m_fill;
    // The player's hold on the busy overlay until its page has loaded.
    BusyGuard m_playBusy;
    bool m_sombraOpen = false;
};

} // namespace vorn
