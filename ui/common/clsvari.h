#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

class QWidget;

namespace vorn {

class Page;

// Message boxes, the overlay panel's animation, page titles and colours.
class clsvari : public QObject
{
    Q_OBJECT
public:
    explicit clsvari(QObject *parent = nullptr);

    // A separator of 13 light horizontal lines.
    const QString line;

    void initialize();

    QCoro::Task<int> MsgboxAlert(QString message);
    QCoro::Task<int> MsgboxError(QString message);
    QCoro::Task<int> MsgboxInfo(QString message);

    // Empties the panel, fades it in and slides it to 0,0 over 300 ms.
    QCoro::Task<bool> SombraOpen(QWidget *panel);
    // Slides the panel off to the left and fades it out over 300 ms, empty.
    QCoro::Task<bool> SombraClose(QWidget *panel);

    void ajustestandar(Page *page, const QString &title);
    quint32 getazul() const { return 0xFF32B4E5u; }
    quint32 getrojo() const { return 0xFFFF0000u; }
    QString getcolorazar() const;
    QString getnoiphone() const;
    void leermapas(const Map &map);
};

} // namespace vorn
