/*
 * Keeps the tutorial catalogue in a local SQL cache and shows it as a list of item panels.
 * SetupList downloads through VideosList and ADD only when the cache has no rows. MuestraLista or
 * filtra then query the chosen category and hand the rows to fillList, which builds each panel
 * with ItemsMasMenu. A ticket counter lets only the newest fill add items, so a category switch or
 * fast typing never mixes two fills. Play lays the sombra overlay over the page with a fresh web
 * view holding an iframe, and the back request closes that overlay first. Share copies a text to
 * the clipboard.
 */
#include "pages/entry/pghelp.h"

#include "core/net/clsplataforma.h"
#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vorn {

namespace {

const QString kTitle = QStringLiteral("Ayuda Tutoriales");
const QString kCacheFile = QStringLiteral("tutos.dll");
const QString kDownloading = QStringLiteral("Descargando información, espere...");
const QString kLoadingPlayer = QStringLiteral("Obteniendo vista, espere...");
const QString kUpdated = QStringLiteral("Los tutoriales fueron actualizados.");
const QString kCopied = QStringLiteral("El texto del vídeo se copió al portapapeles.");
// Nine placeholders, one for each column of kCreateTable; ADD fills the first eight from
// kEntryFields and the ninth with 0.
const QString kInsert = QStringLiteral("INSERT INTO videos VALUES (?,?,?,?,?,?,?,?,?)");
// Height in pixels of each list item, given both to ItemsMasMenu and to the list's add.
const int kItemHeight = 150;

// The columns of an entry in table order (the ninth, rowid, is always 0).
const char *const kEntryFields[] = {"title", "info", "tp", "orden", "url", "visible", "posi", "tag"};

QString unknownError(const QString &line)
{
    // The caller's line text sits between the heading and the advice to contact support.
    return QStringLiteral("Error desconocido en \"SetupList\".\n") + line + QStringLiteral("\n") +
           QStringLiteral("-Contacte con soporte técnico vía WhatsApp.");
}

// A row of the cache as the items carry it: every column read as text.
Map rowMap(const QVariantMap &row)
{
    // Every value becomes text, so the Map that is built holds only text and the item buttons' tag
    // maps carry text in each column.
    QVariantMap texts;
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        texts.insert(it.key(), values::toText(it.value()));
    return Map::writable(texts);
}

void uncheck(QRadioButton *op)
{
    if (!op)
        return;
    // An exclusive radio button cannot be turned off by itself.
    const bool exclusive = op->autoExclusive();
    // Exclusivity is switched off only for the change and then set back to what it was.
    op->setAutoExclusive(false);
    op->setChecked(false);
    op->setAutoExclusive(exclusive);
}

} // namespace

// Run at every initialize(); "if not exists" keeps an existing cache and its rows.
const QString pghelp::kCreateTable =
    QStringLiteral("CREATE TABLE if not exists videos\n(title TEXT,info TEXT,tp INTEGER,orden INTEGER,url TEXT,"
                   "visible INTEGER,posi INTEGER,tag TEXT,rowid INTEGER)");

// The platform client is parented to the page, so Qt deletes it together with the page.
pghelp::pghelp(QObject *parent) : Page(parent), plataforma(new clsplataforma(this)) {}

pghelp::~pghelp() = default;

void pghelp::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    plataforma->initialize();
    // The store runs "PRAGMA journal_mode = delete" when it opens the file.
    if (!db.open(files::docPath(kCacheFile)))
        log::line(QStringLiteral("pghelp: cannot open the tutorial cache: ") + db.lastError());
    else
        db.exec(kCreateTable);
    initialized = true;
}

const QList<Layouts::View<pghelp>> &pghelp::formViews()
{
    // Each entry binds a view name of the form to the member pointer it fills; a view that is not
    // found leaves its member nullptr, which the code below checks before use.
    static const QList<Layouts::View<pghelp>> views = {
        Layouts::view("pnl1", &pghelp::pnl1),           Layouts::view("op1", &pghelp::op1),
        Layouts::view("op2", &pghelp::op2),             Layouts::view("txbuscar", &pghelp::txbuscar),
        Layouts::view("btnrefres", &pghelp::btnrefres), Layouts::view("listvideos", &pghelp::listvideos),
        Layouts::view("sombra", &pghelp::sombra),
    };
    return views;
}

void pghelp::Page_Created(QWidget *rootView)
{
    root = rootView;
    // When loading fails the page keeps only the standard header, because ajustestandar runs
    // before the null check.
    QWidget *form = Layouts::loadAndBind(root, QStringLiteral("Form_Ayuda_Tutoriales"), this, formViews());
    if (vari)
        vari->ajustestandar(this, kTitle);
    if (!form)
        return;

    if (listvideos) {
        // The list, its frame and its viewport are made transparent, so the page background shows
        // around the items.
        listvideos->setFrameShape(QFrame::NoFrame);
        listvideos->setStyleSheet(QStringLiteral("vorn--ViewList { background: transparent; border: none; }"));
        listvideos->viewport()->setAutoFillBackground(false);
    }
    if (op1)
        connect(op1, &RadioButton::checkedByUser, this, &pghelp::op1_Checked);
    if (op2)
        connect(op2, &RadioButton::checkedByUser, this, &pghelp::op2_Checked);
    if (txbuscar) {
        // The search field takes its placeholder as accessible name when the form gave it none.
        if (txbuscar->accessibleName().isEmpty())
            txbuscar->setAccessibleName(txbuscar->placeholderText());
        connect(txbuscar, &QLineEdit::textChanged, this, &pghelp::txbuscar_TextChanged);
    }
    if (btnrefres) {
        // The refresh button shows one icon-font glyph at 16 points in place of a caption.
        iconfont::load();
        btnrefres->setFont(iconfont::font(16));
        btnrefres->setText(iconfont::glyph(0xF021));
        connect(btnrefres, &QPushButton::clicked, this, &pghelp::btnRefres_Click);
    }
    if (sombra) {
        // The overlay covers the whole page above the list, which its touches
        // never reach.
        sombra->setAttribute(Qt::WA_StyledBackground, true);
        // Hidden at first; raise() puts it above its siblings so it covers the list once shown.
        sombra->hide();
        sombra->raise();
        // Resize events of the overlay's parent reach eventFilter, which keeps the overlay at the
        // parent's size.
        if (QWidget *holder = sombra->parentWidget())
            holder->installEventFilter(this);
        fitSombra();
    }
}

bool pghelp::eventFilter(QObject *watched, QEvent *event)
{
    // Only resizes of sombra's parent are handled here; every event still goes on to Page's
    // filter.
    if (event->type() == QEvent::Resize && sombra && watched == sombra->parentWidget())
        fitSombra();
    return Page::eventFilter(watched, event);
}

void pghelp::fitSombra()
{
    if (!sombra || !sombra->parentWidget())
        return;
    const QSize size = sombra->parentWidget()->size();
    // Only the size: the position belongs to the open and close animations.
    sombra->resize(size);
    if (!m_sombraOpen)
        sombra->move(sombra->isVisible() ? sombra->pos() : QPoint(-size.width(), 0));
}

// --------------------------------------------------------------- the cache

int pghelp::tp_videos() const
{
    // Any state but op1 checked gives category 2, so after refreshFlow unchecks both options a
    // later query reads category 2.
    return op1 && op1->isChecked() ? 1 : 2;
}

QCoro::Task<Map> pghelp::VideosList()
{
    QPointer<pghelp> self(this);
    // Read before the await, so both error texts below can include it.
    const QString line = vari ? vari->line : clsplataforma::line();
    try {
        Map request;
        request.put(QStringLiteral("cls"), QStringLiteral("herramientas"));
        request.put(QStringLiteral("funcion"), QStringLiteral("VideosList"));
        request.put(QStringLiteral("tp"), tp_videos());
        const Map answer = co_await plataforma->APGeneral(request);
        if (!self)
            co_return base64::mperr(QString());
        if (values::toBool(answer.get(QStringLiteral("err"))))
            co_return answer;
        // dataResult: Base64 of an object whose List is Base64 of the array.
        const Map data = base64::answermap(answer.text(QStringLiteral("dataResult")));
        const QVariantList list = base64::answerlist(data.text(QStringLiteral("List")));
        // Rebuilt in the {err 0, ListV} shape that downloadIntoCache reads.
        Map result;
        result.put(QStringLiteral("err"), 0);
        result.put(QStringLiteral("ListV"), list);
        co_return result;
    } catch (const VornError &e) {
        // Both kinds of exception are turned into an error map, so callers handle failures through
        // err and msj.
        co_return base64::mperr(QStringLiteral("No se pudo descargar la información \"VideosList\".\n") + line +
                                QStringLiteral("\n") + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(QStringLiteral("No se pudo descargar la información \"VideosList\".\n") + line +
                                QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<bool> pghelp::ADD(QVariantList list)
{
    QPointer<pghelp> self(this);
    if (!db.exec(QStringLiteral("delete from videos"))) {
        // The old rows are still there: adding the new ones to them would
        // list every video twice.
        log::line(QStringLiteral("pghelp: the cache could not be emptied: ") + db.lastError());
        co_return false;
    }
    QList<QVariantList> rows;
    rows.reserve(list.size());
    // Each entry becomes nine arguments in column order; a field the entry lacks goes in as a null
    // QVariant, e.g. an entry without tag stores NULL in tag.
    for (const QVariant &entry : std::as_const(list)) {
        const Map video = values::toMap(entry);
        QVariantList args;
        for (const char *field : kEntryFields) {
            const QString key = QString::fromLatin1(field);
            args.append(video.contains(key) ? video.get(key) : QVariant());
        }
        args.append(0);
        rows.append(args);
    }
    // An empty catalogue still counts as replaced and leaves the table empty, so the next
    // SetupList downloads again.
    if (rows.isEmpty())
        co_return true;
    // All rows go in through one batch of the prepared insert, and its outcome is ADD's result.
    const bool ok = co_await db.batchAsync(kInsert, rows);
    log::line(QStringLiteral("Videos inserttados: ") + (ok ? QStringLiteral("true") : QStringLiteral("false")));
    co_return ok;
}

// ------------------------------------------------------------ the list

void pghelp::clearList()
{
    if (!listvideos)
        return;
    // Scrolling only when items exist, then clearing, leaves the list at its top for the next
    // fill.
    if (listvideos->count() > 0)
        listvideos->scrollToTop();
    listvideos->clear();
}

QCoro::Task<void> pghelp::SetupList()
{
    QPointer<pghelp> self(this);
    try {
        // The overlay stays while busy holds it; downloadIntoCache releases it before any error
        // box.
        BusyGuard busy(progressbar, root, kDownloading);
        // Any row of either category counts: only an empty cache downloads.
        const auto count = db.scalar(QStringLiteral("select count(*) from videos"));
        // A count query that gives no value is treated like an empty cache and leads to a
        // download.
        if (count && count->toLongLong() != 0) {
            co_await MuestraLista();
            co_return;
        }
        const bool replaced = co_await downloadIntoCache(busy);
        // Nothing is listed when the page went away or the cache was not replaced; in the second
        // case downloadIntoCache has already shown its error box.
        if (!self || !replaced)
            co_return;
        co_await MuestraLista();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pghelp: SetupList: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> pghelp::MuestraLista()
{
    // Rows of the current category sorted by orden; the category is read from op1 at call time.
    return fillList(QStringLiteral("select * from videos where tp = ? order by orden asc"), {tp_videos()});
}

QCoro::Task<void> pghelp::filtra()
{
    const QString text = txbuscar ? txbuscar->text() : QString();
    // The typed text is wrapped as %text%, so LIKE finds it anywhere in tag, e.g. "pago" matches
    // the tag "ventas pago cobro".
    return fillList(QStringLiteral("select * from videos where tp = ? and tag like ?"),
                    {tp_videos(), QStringLiteral("%") + text + QStringLiteral("%")});
}

QCoro::Task<void> pghelp::fillList(QString sql, QVariantList args)
{
    QPointer<pghelp> self(this);
    // Each fill takes a new ticket and stores it in m_fill, where ItemsMasMenu picks it up.
    const Ticket fill = m_fills.next();
    m_fill = fill;
    try {
        clearList();
        // All rows are read at once, before the first await, so the result set is fixed while
        // panels are built.
        const QList<QVariantMap> rows = db.rows(sql, args);
        for (const QVariantMap &row : rows) {
            if (!listvideos)
                break;
            const Map item = rowMap(row);
            // The width is read again for each item, so later items follow the viewport's current
            // width.
            QWidget *panel = co_await ItemsMasMenu(item, listvideos->viewport()->width(), kItemHeight);
            if (!self)
                co_return;
            // A newer fill owns the list now.
            if (!panel || !fill.current() || !listvideos) {
                delete panel;
                break;
            }
            listvideos->add(panel, kItemHeight, 0, item.text(QStringLiteral("title")));
        }
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pghelp: list: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QWidget *> pghelp::ItemsMasMenu(Map row, int width, int height)
{
    QPointer<pghelp> self(this);
    // Copies the ticket fillList set last; the calling fill checks its own ticket again after this
    // returns.
    const Ticket fill = m_fill;
    auto *panel = new QWidget();
    panel->resize(width, height);
    Layouts::load(QStringLiteral("Form_Ayuda_Tutoriales_Items"), panel, this);
    // One turn lets the loaded layout settle; a fill started meanwhile or a destroyed page throws
    // the panel away.
    co_await async::yieldTurn();
    if (!self || !fill.current()) {
        delete panel;
        co_return nullptr;
    }
    if (auto *lbtitle = panel->findChild<QLabel *>(QStringLiteral("lbtitle")))
        lbtitle->setText(QStringLiteral("  ") + row.text(QStringLiteral("title")));
    if (auto *lbinfo = panel->findChild<QLabel *>(QStringLiteral("lbinfo"))) {
        QFont font = lbinfo->font();
        font.setPointSize(12);
        lbinfo->setFont(font);
        lbinfo->setText(row.text(QStringLiteral("info")));
    }
    if (auto *btnplay = panel->findChild<boton *>(QStringLiteral("btnplay"))) {
        // Both buttons carry the whole row as their tag map, which btnPlay_Click and
        // btnShare_Click read back.
        btnplay->setupdate(char32_t(0xF16A), QStringLiteral("Reproducir"));
        btnplay->setcolor(vari ? vari->getrojo() : 0xFFFF0000u);
        btnplay->settagmap(row);
    }
    if (auto *btnshare = panel->findChild<boton *>(QStringLiteral("btnshare"))) {
        btnshare->setupdate(char32_t(0xF1E0), QStringLiteral("Compartir"));
        btnshare->settagmap(row);
    }
    co_return panel;
}

// ---------------------------------------------------------------- events

void pghelp::op1_Checked()
{
    // SetupList starts without being awaited; overlapping fills give way to the newest through the
    // ticket counter.
    SetupList();
}

void pghelp::op2_Checked()
{
    SetupList();
}

void pghelp::txbuscar_TextChanged(const QString &)
{
    // Each keystroke starts a new filtered fill, and the older ones stop adding items.
    filtra();
}

void pghelp::btnRefres_Click()
{
    refreshFlow();
}

QCoro::Task<bool> pghelp::downloadIntoCache(BusyGuard &busy)
{
    QPointer<pghelp> self(this);
    const Map result = co_await VideosList();
    if (!self)
        co_return false;
    // On an error the overlay is released before the modal error box is awaited.
    if (values::toBool(result.get(QStringLiteral("err")))) {
        busy.release();
        co_await vari->MsgboxError(result.text(QStringLiteral("msj")));
        co_return false;
    }
    // Only a successful download reaches ADD, so a failed one leaves the old cache untouched.
    const bool added = co_await ADD(result.list(QStringLiteral("ListV")));
    if (!self)
        co_return false;
    if (!added) {
        busy.release();
        co_await vari->MsgboxError(unknownError(vari->line));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> pghelp::refreshFlow()
{
    QPointer<pghelp> self(this);
    try {
        // The list empties at once; a fill still running stops.
        m_fills.reset();
        clearList();
        // Both options end unchecked and the new cache is not listed here; a list appears again
        // once the user picks a category.
        uncheck(op1);
        uncheck(op2);
        BusyGuard busy(progressbar, root, kDownloading);
        const bool replaced = co_await downloadIntoCache(busy);
        if (!self || !replaced)
            co_return;
        // Released before the info box, so the box is shown without the overlay.
        busy.release();
        co_await vari->MsgboxInfo(kUpdated);
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pghelp: refresh: ") + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- player

QString pghelp::prepareurl(const QString &url)
{
    // The catalogue's address is text from the platform: only a web address
    // (or none) goes into the frame, and every attribute value is escaped, so
    // that a quote in it cannot end the value and add attributes of its own.
    QString address = url;
    const QString scheme = QUrl(url).scheme().toLower();
    if (!scheme.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        address.clear();
    // E.g. ".../watch?v=abc" becomes ".../embed/abc?rel=0"; a refused scheme leaves only "?rel=0"
    // as src.
    address += QStringLiteral("?rel=0");
    address.replace(QStringLiteral("watch?v="), QStringLiteral("embed/"));
    const auto attr = [](const char *name, const QString &value) {
        return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + base64::htmlEscape(value) +
               QLatin1Char('"');
    };
    return QStringLiteral("<iframe") + attr("width", QStringLiteral("100%")) + attr("height", QStringLiteral("100%")) +
           attr("src", address) + attr("frameborder", QStringLiteral("0")) +
           attr("allow", QStringLiteral("accelerometer; autoplay; encrypted-media; gyroscope; picture-in-picture")) +
           QStringLiteral(" allowfullscreen></iframe>");
}

void pghelp::btnPlay_Click()
{
    // The sender is the clicked item button, whose tag map is the row that ItemsMasMenu set.
    auto *sender = qobject_cast<boton *>(events::eventSender());
    if (!sender)
        return;
    playFlow(sender->gettagmap());
}

QCoro::Task<void> pghelp::playFlow(Map row)
{
    QPointer<pghelp> self(this);
    if (!sombra || !vari)
        co_return;
    // SombraOpen is awaited, so the page and the overlay are checked again afterwards.
    co_await vari->SombraOpen(sombra);
    if (!self || !sombra)
        co_return;
    // Marked open so that fitSombra resizes the overlay without moving it back to the parked
    // place.
    m_sombraOpen = true;
    fitSombra();
    sombra->raise();
    // Kept in a member, so the overlay over sombra outlives this coroutine until
    // wplay_PageFinished or Page_CloseRequest releases it.
    m_playBusy = BusyGuard(progressbar, sombra, kLoadingPlayer);

    // A new player each time: the overlay was emptied on opening.
    auto *layout = new QVBoxLayout(sombra);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new WebView(sombra);
    view->setObjectName(QStringLiteral("wplay"));
    view->setGeometry(0, 0, sombra->width(), sombra->height());
    layout->addWidget(view);
    view->show();
    connect(view, &WebView::pageFinished, this, &pghelp::wplay_PageFinished);
    // A page that fails to load must not leave the modal overlay behind.
    connect(view, &WebView::pageFailed, this, &pghelp::wplay_PageFinished);
    // wplay names the current player, so that finish signals from an older view are ignored.
    wplay = view;
    playerHtml = prepareurl(row.text(QStringLiteral("url")));
    view->loadHtml(playerHtml);
}

void pghelp::wplay_PageFinished()
{
    // A signal from any view other than the current player is ignored; a direct call without a
    // sender still releases.
    if (sender() && sender() != wplay.data())
        return;
    m_playBusy.release();
}

bool pghelp::Page_CloseRequest()
{
    // While the player is open, the back request closes it instead of the page; false keeps the
    // page.
    if (sombra && m_sombraOpen && sombra->isVisible()) {
        m_sombraOpen = false;
        m_playBusy.release();
        wplay = nullptr;
        // Slides the player out and empties the overlay, which ends it.
        if (vari)
            vari->SombraClose(sombra);
        return false;
    }
    return true;
}

// ----------------------------------------------------------------- share

QString pghelp::shareText(const Map &row)
{
    // E.g. title "Cobros" and info "Cómo cobrar" give the lines "Cobros." and "Cómo cobrar", then
    // a blank line and the url.
    return QStringLiteral("\n") + QStringLiteral("Encontré este vídeo en la opción de ayuda de Vorn.\n") +
           QStringLiteral("\n") + QStringLiteral("Aprende sobre: \n") + row.text(QStringLiteral("title")) +
           QStringLiteral(".\n") + row.text(QStringLiteral("info")) + QStringLiteral("\n") + QStringLiteral("\n") +
           row.text(QStringLiteral("url"));
}

void pghelp::btnShare_Click()
{
    auto *sender = qobject_cast<boton *>(events::eventSender());
    if (!sender)
        return;
    shareFlow(sender->gettagmap());
}

QCoro::Task<void> pghelp::shareFlow(Map row)
{
    QPointer<pghelp> self(this);
    const QString text = shareText(row);
    // No share sheet here: the text goes to the clipboard.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    // Logged even when no clipboard was found.
    log::line(QStringLiteral("Success: true, ActivityType: clipboard"));
    if (vari)
        co_await vari->MsgboxInfo(kCopied);
}

} // namespace vorn
