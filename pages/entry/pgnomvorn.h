#pragma once
#include "core/local/shared.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class HintTextField;
class WebView;
class boton;

// The "Nuevo nombre" page: a fixed warning, the company name of the session
// and a field for the new one. Its button renames the company on the server
// (usuarios/setNomEmpresa), through an API client of its own that takes the
// server address stored at that moment, and then in the session record.
class pgnomvorn : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsaccesos *accesos = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Nuevo nombre");

    // Views of "Form_NomVorn".
    WebView *infocambio = nullptr;
    HintTextField *txnom1 = nullptr;
    HintTextField *txnom2 = nullptr;
    boton *btn1 = nullptr;
    boton *btn2 = nullptr;

    // The body of the warning shown in `infocambio`.
    static QString avisoCambio();
    // The whole page given to `infocambio` (empty until the page is created).
    QString htmlAviso() const { return m_htmlAviso; }

    // The views of "Form_NomVorn" the page binds.
    static const QList<Layouts::View<pgnomvorn>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    // The company name is the session's at every showing.
    void Page_Appear() override;

    // The rename: checks the typed name, sends it and stores it.
    QCoro::Task<void> cambiarNombre();

public Q_SLOTS:
    void btn1_Click();
    void btn2_Click();
    // Another user logged in or out: the page forgets the last one's names.
    void accesos_SessionChanged();

private:
    QCoro::Task<void> ajustarBotones();
    void enfocarNombre();

    QString m_htmlAviso;
    // The button's click is posted: a second tap comes before the overlay;
    // it starts nothing while a rename runs.
    InFlight m_rename;
};

} // namespace vorn
