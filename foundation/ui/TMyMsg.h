// The program's own message dialog: the text in a borderless text box that the user can copy whole,
// and up to three answer buttons chosen by a mask. Enter answers "yes" (6) and Esc "no" (7) whatever
// buttons are shown; the copy button puts the text on the clipboard and answers 8; the window's close
// box answers 2. ShowMyMsg (MyMsg.h) is the usual way to show it.
#pragma once

#include <QDialog>

class QFrame;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace nv {

class TMyMsg : public QDialog
{
    Q_OBJECT
public:
    explicit TMyMsg(QWidget* parent = nullptr);

    // Puts `text` into Msg and shows the buttons by `mask`: its first, second and third character
    // ("1" shows, anything else or a missing character hides) stand for BtnOther, BtnOk and BtnCancel.
    // With the mask "010" the single OK button moves to the right edge.
    void Prepare(const QString& text, const QString& mask);

    QPlainTextEdit* Msg;
    QLabel* Image1;
    QFrame* Bevel1;
    QWidget* PnlBase;
    QPushButton* BtnCopy;
    QPushButton* BtnOther;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

public Q_SLOTS:
    void BtnOkClick();
    void BtnCancelClick();
    void BtnOtherClick();
    void BtnCopyClick();
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The form sees every key before the focused control does (and lets the control have it too).
    void FormKeyDown(QKeyEvent* event);
    // Ends the dialog with `answer` unless it has already been answered.
    void Finish(int answer);

    bool m_answered = false;
};

} // namespace nv
