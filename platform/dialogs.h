#pragma once
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QMessageBox;
class QCalendarWidget;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vorn {

// Answer codes of message boxes and dialogs.
namespace answer {
inline constexpr int Positive = -1;
inline constexpr int Negative = -2;
inline constexpr int Cancel = -3;
} // namespace answer

// Asynchronous message boxes: shown with open(), never exec(); the task
// completes with the answer code once the user answers.
class MsgBox
{
public:
    struct Shown {
        QString title;
        QString text;     // as shown (cut when long)
        QString fullText; // as asked for
        QStringList buttons; // positive, cancel, negative (empty texts left out)
        int answer = 0;      // 0 while open
    };

    // The most a box shows of its text: longer texts show their first
    // characters (and lines) followed by an ellipsis; the whole text goes
    // to the log.
    static constexpr qsizetype kMaxShownChars = 2000;
    static constexpr qsizetype kMaxShownLines = 40;
    // The text as a box shows it.
    static QString readableText(const QString &text);
    // A server's or user's text that a box shows beside its own words, cut
    // so that the words around it stay in view: at most kMaxPartChars
    // characters and kMaxPartLines lines, an ellipsis after a cut.
    static constexpr qsizetype kMaxPartChars = 500;
    static constexpr qsizetype kMaxPartLines = 10;
    static QString partText(const QString &text);

    // Shows a box with the title, the text and up to three buttons (an empty
    // text means no such button). No icon.
    static QCoro::Task<int> show(const QString &title, const QString &text, const QString &positive,
                                 const QString &cancel = QString(), const QString &negative = QString(),
                                 QWidget *parent = nullptr);

    // Test seam: the next boxes are answered with these codes on the event
    // turn after they open, as if the user had tapped.
    static void answerNext(int code);
    static void clearAnswers();
    // Every box shown since the last clearHistory(), oldest first.
    static QList<Shown> history();
    static void clearHistory();
    // The boxes open now.
    static QList<QMessageBox *> openBoxes();
};

// A modal dialog holding a custom panel, sized as a share of the window it
// covers, with up to three buttons. Escape answers Cancel only when there is a
// cancel button; a dialog without buttons closes only from code.
class ModalDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ModalDialog(QWidget *parent = nullptr);

    // The panel shown (the dialog takes it over).
    void setPanel(QWidget *panel);
    QWidget *panel() const { return m_panel; }
    // Size as shares (0..1] of the covered window's width and height.
    void setSizeShare(double width, double height);
    void setTransparent(bool on);
    void setBorderWidth(int px);
    void setCornerRadius(int px);
    void setButtonRowHeight(int px);

    // Shows the dialog (window-modal over the parent's window) with the given
    // button texts, and completes with the code it closes with.
    QCoro::Task<int> showAsync(const QString &positive = QString(), const QString &cancel = QString(),
                               const QString &negative = QString());
    // Closes it with a code (the task above completes with it).
    void closeWith(int code);
    bool isShowing() const { return isVisible(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void applyGeometry();
    void applyStyle();
    QWidget *m_panel = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_buttonRow = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    double m_wShare = 0.9;
    double m_hShare = 0.5;
    bool m_transparent = false;
    int m_border = 1;
    int m_radius = 6;
    int m_buttonRowHeight = -1;
    bool m_hasCancel = false;
    int m_code = answer::Cancel;
};

// The date picker: a calendar on the current month with today selected, no
// buttons; it closes when the user picks a day (click, or Enter on a day).
class DatePicker
{
public:
    // The picked day as the start of that day (local time) in milliseconds
    // since 1970-01-01 UTC; nothing when the picker went away unanswered.
    static QCoro::Task<std::optional<qint64>> pick(QWidget *parent, const QString &title = QString());
    // The picker open now (for tests), or nullptr.
    static QCalendarWidget *openCalendar();
};

// A pop-up menu of texts; completes with the chosen index, -1 when dismissed.
class PopupMenu
{
public:
    static QCoro::Task<int> choose(QWidget *anchor, const QStringList &items, const QString &title = QString());
};

} // namespace vorn
