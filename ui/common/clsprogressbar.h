#pragma once
#include "platform/dialogs.h"
#include "platform/views.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

namespace vorn {

// The busy overlay: a modal panel with a loading indicator and a text over a
// view while work runs; the user cannot close it.
//
// Several flows may want it at once. Each holds it with a token (through a
// BusyGuard, below); it stays up while any holder remains and shows the
// newest holder's view and text. Start/close are one more holder of their
// own: a Start replaces the overlay a previous Start showed, and close ends
// only that one, never an overlay a flow still holds.
class clsprogressbar : public QObject
{
    Q_OBJECT
public:
    explicit clsprogressbar(QObject *parent = nullptr);
    ~clsprogressbar() override;

    void initialize();
    void Start(QWidget *parent, const QString &message);
    void close();
    bool isShowing() const;

    // Holds the overlay over parent with the message (blank: the default
    // text) until release(token). Tokens are never 0.
    quint64 hold(QWidget *parent, const QString &message);
    void release(quint64 token);
    // How many holders keep the overlay up now.
    int holders() const { return int(m_holders.size()); }

    // The views of "Form_ProgressBar" the overlay binds.
    static const QList<Layouts::View<clsprogressbar>> &panelViews();

    // The views of the panel shown now (nullptr when idle).
    QLabel *lbmsj() const { return m_lbmsj; }
    LoadingIndicator *pg() const { return m_pg; }
    ModalDialog *host() const { return m_host; }

private:
    struct Holder {
        quint64 token = 0;
        QPointer<QWidget> parent;
        bool hadParent = false;
        QString message;
    };
    // Shows the newest holder's overlay, or none when nobody holds it.
    void refresh();
    void show(QWidget *parent, const QString &message);
    void hide();

    QList<Holder> m_holders;
    quint64 m_nextToken = 0;
    quint64 m_startToken = 0; // the holder of Start/close (0: none)
    quint64 m_shownToken = 0; // the holder whose overlay is up
    QPointer<ModalDialog> m_host;
    QPointer<QWidget> m_dim;
    QPointer<QLabel> m_lbmsj;
    QPointer<LoadingIndicator> m_pg;
};

// One flow's hold on the busy overlay: opened when made, released when
// release() is called or the guard is destroyed (every way out of the flow).
// Releasing it never ends the overlay another flow still holds.
//
//     BusyGuard busy(progressbar, root());
//     const Map answer = co_await ...;
//     busy.release();
class BusyGuard
{
public:
    BusyGuard() = default;
    BusyGuard(clsprogressbar *bar, QWidget *parent, const QString &message = QString());
    ~BusyGuard() { release(); }
    BusyGuard(BusyGuard &&other) noexcept;
    BusyGuard &operator=(BusyGuard &&other) noexcept;
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    bool holding() const { return m_bar && m_token != 0; }
    void release();

private:
    QPointer<clsprogressbar> m_bar;
    quint64 m_token = 0;
};

} // namespace vorn
