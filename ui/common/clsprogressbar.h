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

    // The views of the panel shown now (nullptr when idle).
    QLabel *lbmsj() const { return m_lbmsj; }
    LoadingIndicator *pg() const { return m_pg; }
    ModalDialog *host() const { return m_host; }

private:
    QPointer<ModalDialog> m_host;
    QPointer<QWidget> m_dim;
    QPointer<QLabel> m_lbmsj;
    QPointer<LoadingIndicator> m_pg;
};

} // namespace vorn
