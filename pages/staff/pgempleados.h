#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

namespace vorn {

class boton;
class combo;

// The "Empleados" page: the company's employee list as the server keeps it,
// loaded two seconds after each showing, an add form, an information box per
// employee and deletion.
class pgempleados : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsaccesos *accesos = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Empleados");
    OneShotTimer *timer1 = nullptr;

    // Views of "Form_Empleados".
    QWidget *pnlconten = nullptr;
    QWidget *pnl1 = nullptr;
    boton *btnregresar = nullptr;
    boton *btnreg = nullptr;
    ItemList *listempleados = nullptr;
    QWidget *sombra = nullptr;
    // Views of "Form_Empleados_Add" (bound at each opening of the form).
    QPointer<QPushButton> btnfecha;
    QPointer<HintTextField> txnom;
    QPointer<HintTextField> txdni;
    QPointer<HintTextField> txcel;
    QPointer<combo> cbrango;
    QPointer<HintTextField> txsueldo;
    QPointer<boton> btnguardar;
    QPointer<boton> btncerrarnew;

    static const QList<Layouts::View<pgempleados>> &formViews();
    static const QList<Layouts::View<pgempleados>> &addViews();
    // The information box's text for an employee.
    static QString textoInfo(const Map &empleado);

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;
    void Page_Disappear() override;

    QCoro::Task<Map> ListarEmpleados();
    QCoro::Task<Map> addEmpleados(Map m);
    QCoro::Task<Map> BorraEmpleado(QString cod_empleado);
    void RefreshList(const QVariantList &list);
    QString getfecha() const;

    QCoro::Task<void> cargar();
    QCoro::Task<void> abrirFormulario();
    QCoro::Task<void> elegirFecha();
    QCoro::Task<void> guardar();
    QCoro::Task<void> informacion(Map empleado);
    QCoro::Task<void> borrar(Map empleado);

public Q_SLOTS:
    void timer1_Tick();
    void btnReg_Click();
    void btnFecha_Click();
    void btnGuardar_Click();
    void btncerrarnew_Click();
    void btnregresar_Click();
    void cbrango_SelectedIndexChanged(int index);
    void btnUpluad_Click();
    void btnDel_Click();
    void accesos_SessionChanged();

private:
    QCoro::Task<void> ajustarBotones();
    Map request(const QString &function, const QList<QPair<QString, QVariant>> &params) const;
    Map tappedEmpleado() const;
    void enfocar(QLineEdit *field);

    TicketCounter m_loads;
    InFlight m_save;
    InFlight m_delete;
    // An item's taps are posted: a double tap on its information button
    // reaches the page twice, the second before the first box is up.
    InFlight m_info;
};

} // namespace vorn
