#pragma once
#include "core/local/shared.h"
#include "platform/page.h"
#include "platform/sqlstore.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

class QLabel;
class QWidget;

namespace vorn {

class DropDown;
class boton;

// The "Batalla de rutas" page and the device's route ranking criterion, kept
// in "batallador.dll" (table batallaPor, at most one row). The criterion is
// sent with every route download and orders the route lists.
class pgbatallarutas : public Page, public RankingCriterion
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    bool initialized = false;
    SqlStore db;
    const QString batallas = QStringLiteral("batallador.dll");
    const QString title_page = QStringLiteral("Batalla de rutas");

    // Views of "Form_Config_Batallas".
    QPointer<DropDown> cbmcampos;
    QPointer<boton> btn1;
    QPointer<boton> btn2;
    QPointer<QLabel> lb1;
    QPointer<QWidget> pnl1;
    QPointer<QWidget> pnl2;

    // The criteria in the drop-down's order (after its empty first item).
    static QStringList criterios();
    // The success message of a save of the criterion.
    static QString mensajeExito(const QString &criterio);

    void initialize();
    void Page_Created(QWidget *root) override;

    QString getbatallapor() override;
    void setbatallapor(const QString &criterio);

    // The save: checks the choice, stores it, tells the user, drops the
    // user's route rows (downloaded again under the new criterion) and closes.
    QCoro::Task<void> guardar();

    // A new session sees the drop-down at its empty item, not the choice the
    // last user left on it.
    void forgetSession();

public Q_SLOTS:
    void btn1_Click();
    void btn2_Click();

private:
    QCoro::Task<void> ajustarBotones();
    bool m_saving = false;
};

} // namespace vorn
