// The shared list item layout: its views, its three lines, the icon and
// button glyphs an owner sets, the record in the buttons' tags and the
// events the buttons post to the owner.
#include "testenv.h"

#include "core/util/resources.h"
#include "platform/events.h"
#include "platform/iconfont.h"
#include "ui/common/backupitem.h"
#include "ui/common/viewregistry.h"

#include <QtTest>

using namespace vorn;
using namespace vorn::test;

namespace {

class Owner : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    QList<Map> records;
    Q_INVOKABLE void btnUpluad_Click() { record(QStringLiteral("upload")); }
    Q_INVOKABLE void btnDel_Click() { record(QStringLiteral("delete")); }

private:
    void record(const QString &what)
    {
        calls.append(what);
        records.append(BackupItem::recordOf(events::eventSender()));
    }
};

} // namespace

class TstBackupItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        initResources();
        registerAllViews();
    }

    // Builds the item on a 380 by 55 panel and checks that no log line containing "Layout " was
    // written during the load; if one was, every captured line becomes the failure message.
    void loadsEveryView()
    {
        QWidget panel;
        panel.resize(380, 55);
        Owner owner;
        // The capture has to exist before load() runs, or the loader's messages would be missed.
        LogCapture log;
        const BackupItem item = BackupItem::load(&panel, &owner);
        QVERIFY(item.isLoaded());
        QVERIFY2(!log.contains(QStringLiteral("Layout ")), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // The icon label and the upload button both draw with the icon font, so the glyph text set
        // on them renders as icons.
        QCOMPARE(item.lbicon->font().family(), iconfont::family());
        QCOMPARE(item.btnupluad->font().family(), iconfont::family());
        // The layout's own glyphs stay for an owner that sets none.
        QVERIFY(!item.lbicon->text().isEmpty());
        QVERIFY(!item.btnupluad->text().isEmpty());
        QVERIFY(!item.btndel->text().isEmpty());
    }

    // Two panel heights check that the three lines scale with the panel rather than keeping one
    // fixed size.
    void linesAreThirdsOneAboveTheOther_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("55") << 55;
        QTest::newRow("90") << 90;
    }
    void linesAreThirdsOneAboveTheOther()
    {
        QFETCH(int, height);
        QWidget panel;
        panel.resize(380, height);
        Owner owner;
        BackupItem item = BackupItem::load(&panel, &owner);
        // The first line holds markup on purpose; the checks below expect it kept verbatim as
        // plain text, not rendered as bold.
        item.setLines(QStringLiteral("Ruta <b>1</b>"), QStringLiteral("Ana & Luis"), QStringLiteral("Boleta: 0427"));
        panel.show();
        // Geometries are only real once the panel is exposed and its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(item.lninfo1->text(), QStringLiteral("Ruta <b>1</b>"));
        QCOMPARE(item.lninfo1->textFormat(), Qt::PlainText);
        QCOMPARE(item.lninfo2->textFormat(), Qt::PlainText);
        QCOMPARE(item.lninfo3->textFormat(), Qt::PlainText);
        const QRect r1 = item.lninfo1->geometry();
        const QRect r2 = item.lninfo2->geometry();
        const QRect r3 = item.lninfo3->geometry();
        // Strictly stacked: each line's bottom sits above the next line's top, so no two lines
        // overlap.
        QVERIFY(r1.bottom() < r2.top());
        QVERIFY(r2.bottom() < r3.top());
        // A one-pixel difference is allowed for integer rounding when the height does not split
        // evenly into three, e.g. 55 as 18 + 18 + 19.
        QVERIFY(qAbs(r1.height() - r2.height()) <= 1);
        QVERIFY(qAbs(r2.height() - r3.height()) <= 1);
        const int inner = item.pnl1->contentsRect().height();
        // The three lines fill the panel's contents, within 3 px of rounding: with an inner height
        // of 55, a first line of 18 passes since 18 * 3 = 54 >= 52.
        QVERIFY(r1.height() * 3 >= inner - 3);
    }

    void glyphsColoursAndDelete()
    {
        QWidget panel;
        Owner owner;
        BackupItem item = BackupItem::load(&panel, &owner);
        item.setIcon(0xF145, 0xFF32CD32);
        item.setUploadGlyph(0xF05A, 0xFF32B4E5);
        item.hideDelete();
        panel.show();
        QCOMPARE(item.lbicon->text(), iconfont::glyph(0xF145));
        // The icon colour goes to the label's WindowText role, while the upload colour goes to the
        // button's ButtonText role.
        QCOMPARE(item.lbicon->palette().color(QPalette::WindowText), QColor(0x32, 0xCD, 0x32));
        QCOMPARE(item.btnupluad->text(), iconfont::glyph(0xF05A));
        QCOMPARE(item.btnupluad->palette().color(QPalette::ButtonText), QColor(0x32, 0xB4, 0xE5));
        // isVisible() is only meaningful because the panel was shown; hideDelete() hides the
        // delete button and leaves the upload button showing.
        QVERIFY(item.btnupluad->isVisible());
        QVERIFY(!item.btndel->isVisible());
    }

    // One row per button, paired with the name its handler writes into Owner::calls.
    void buttonsPostTheirEventsWithTheRecord_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("call");
        QTest::newRow("first button") << true << QStringLiteral("upload");
        QTest::newRow("delete button") << false << QStringLiteral("delete");
    }
    void buttonsPostTheirEventsWithTheRecord()
    {
        QFETCH(bool, upload);
        QFETCH(QString, call);
        QWidget panel;
        panel.resize(380, 55);
        Owner owner;
        BackupItem item = BackupItem::load(&panel, &owner);
        Map record;
        record.put(QStringLiteral("nom"), QStringLiteral("Ana"));
        // The record is stored with the item so each button can hand it back through recordOf()
        // when its event is delivered.
        item.setRecord(record);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(upload ? item.btnupluad.data() : item.btndel.data(), Qt::LeftButton);
        // Posted: it arrives on a later turn of the event loop.
        QVERIFY(owner.calls.isEmpty());
        // QTRY_COMPARE spins the event loop until the posted call has arrived, failing after its
        // timeout.
        QTRY_COMPARE(owner.calls, QStringList{call});
        // The record recovered from the event sender is the one given to setRecord(), read back by
        // key.
        QCOMPARE(owner.records.first().text(QStringLiteral("nom")), QStringLiteral("Ana"));
        // A widget that is not one of the item's buttons, here the panel itself, yields an empty
        // record.
        QVERIFY(BackupItem::recordOf(&panel).isEmpty());
    }
};

QTEST_MAIN(TstBackupItem)
#include "tst_backupitem.moc"
