// Message dialogs; see MyMsg.h.
#include "foundation/ui/MyMsg.h"

#include "foundation/ui/MsgAnswers.h"
#include "foundation/ui/TMyMsg.h"
#include "foundation/ui/UiLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <atomic>

namespace nv {

namespace {

// Written by setDialogsShownForTesting and read by whyNotShown, which any thread may call, hence
// atomic; it lifts only the display check, never the application or thread check.
std::atomic<bool> g_shownForTesting{false};

// Why a box cannot be shown here, or nothing when it can.
QString whyNotShown()
{
    // qobject_cast yields null both when there is no application and when the application is a
    // core or GUI one rather than a QApplication, so both give the first reason.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return QStringLiteral("no widget application");
    if (QThread::currentThread() != app->thread())
        return QStringLiteral("asked for off the GUI thread");
    // Checked last, so a worker thread of a widget application still gets the thread reason; with
    // the testing flag set the offscreen and minimal platforms count as a display.
    const QString platform = QGuiApplication::platformName();
    if ((platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) &&
        !g_shownForTesting)
        return QStringLiteral("no display");
    return QString();
}

int unshown(const QString& why, const QString& caption, const QString& text, int answer)
{
    // Logs, for example, "message box not shown (no display), answered 6: [caption] text", then
    // returns the answer the box's default button would have given.
    qCWarning(lcUi).noquote() << QStringLiteral("message box not shown (%1), answered %2: [%3] %4")
                                     .arg(why)
                                     .arg(answer)
                                     .arg(caption, text);
    return answer;
}

struct BoxKind
{
    int kind;
    const char* caption; // UTF-8
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

const BoxKind BoxKinds[] = {
    {1, "提示", QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
    {3, "错误", QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
    {4, "请选择", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
    {40, "请选择", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    {41, "请选择", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
    {4000, "请选择", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
     QMessageBox::Yes},
};

// Cancel, and any button not listed, map to IdCancel; kind 4000 is the only kind with a Cancel
// button.
int answerOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return IdOk;
    case QMessageBox::Yes:
        return IdYes;
    case QMessageBox::No:
        return IdNo;
    default:
        return IdCancel;
    }
}

// With no active window the dialog keeps the place the platform gives it. Example: a main window
// at (100,100) sized 800x600 has centre (499,399); the 385x143 dialog's rect centre is (192,71),
// so it moves to (307,328).
void centreOnActiveWindow(QWidget* dialog)
{
    if (QWidget* main = QApplication::activeWindow())
        dialog->move(main->geometry().center() - dialog->rect().center());
}

} // namespace

bool dialogsCanBeShown()
{
    return whyNotShown().isEmpty();
}

void setDialogsShownForTesting(bool shown)
{
    g_shownForTesting = shown;
}

int ShowMyMsg(const QString& text, const QString& mask)
{
    const QString why = whyNotShown();
    if (!why.isEmpty())
        return unshown(why, QStringLiteral("系统消息"), text, IdYes);
    TMyMsg dialog;
    dialog.Prepare(text, mask);
    QApplication::beep();
    centreOnActiveWindow(&dialog);
    return dialog.exec();
}

int MsgBox(const QString& text, int kind)
{
    // Kind 2 goes to ShowMyMsg before any check here, and that function makes its own check.
    if (kind == 2)
        return ShowMyMsg(text, QStringLiteral("010"));
    const BoxKind* found = nullptr;
    // An unknown kind leaves found null: the call returns 0 whether or not a box could be shown,
    // and logs nothing when it could not.
    for (const BoxKind& candidate : BoxKinds) {
        if (candidate.kind == kind)
            found = &candidate;
    }
    const QString why = whyNotShown();
    if (!why.isEmpty()) {
        if (!found)
            return 0;
        return unshown(why, QString::fromUtf8(found->caption), text, answerOf(found->defaultButton));
    }
    QApplication::beep();
    if (!found)
        return 0;
    // Parented to the active window, which may be null; the buttons are standard ones, so exec()
    // returns the clicked button's value for answerOf.
    QMessageBox box(found->icon, QString::fromUtf8(found->caption), text, found->buttons,
                    QApplication::activeWindow());
    box.setDefaultButton(found->defaultButton);
    // The captions users of this system know.
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {{QMessageBox::Ok, "确定"},
                                                                            {QMessageBox::Yes, "是(&Y)"},
                                                                            {QMessageBox::No, "否(&N)"},
                                                                            {QMessageBox::Cancel, "取消"}};
    // box.button gives null for a button outside this kind's set, so only the shown buttons are
    // renamed.
    for (const auto& [button, caption] : captions) {
        if (QAbstractButton* shown = box.button(button))
            shown->setText(QString::fromUtf8(caption));
    }
    return answerOf(static_cast<QMessageBox::StandardButton>(box.exec()));
}

int ShowMsg(const QString& text)
{
    return MsgBox(text, 1);
}

} // namespace nv
