// The message dialogs driven on the offscreen platform: the own dialog's masks, keys, clicks and
// copy button; the standard boxes' kinds; and the rule that a box nobody can see is logged and
// answered with its default at once.
#include "foundation/ui/MyMsg.h"
#include "foundation/ui/TMyMsg.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

using nv::TMyMsg;

namespace {

// Runs `action` on the dialog once its modal loop is running, then returns what exec() gave.
int drive(TMyMsg& dialog, const std::function<void(TMyMsg&)>& action)
{
    // A zero-delay timer only fires once exec() is running its modal loop, so the action always
    // meets a dialog that is showing modally. Both timers are children of the dialog and die with
    // it, so a leftover timer cannot reach a later case's dialog.
    QTimer::singleShot(0, &dialog, [&] { action(dialog); });
    QTimer::singleShot(3000, &dialog, [&] { dialog.done(-1); }); // a test that hangs fails instead
    return dialog.exec();
}

void pressKey(TMyMsg& dialog, Qt::Key key)
{
    // Key events go to the focused widget, as they would for a real key press; the dialog itself
    // is the target when nothing has focus.
    QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

// Collects the log lines of one test.
class LogCapture
{
public:
    // The handler is static because qInstallMessageHandler takes a plain function. The lines
    // therefore live in static storage, guarded by a mutex because the worker-thread cases log
    // from another thread. Clearing on construction means each capture sees only its own messages,
    // and the destructor puts the previous handler back.
    LogCapture()
    {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(s_mutex);
        s_lines.append(message);
    }
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class ShownDialogs : public ::testing::Test
{
protected:
    // Turns on the testing switch so dialogs really appear on the offscreen platform; TearDown
    // turns it off again so other tests see the default.
    void SetUp() override { nv::setDialogsShownForTesting(true); }
    void TearDown() override { nv::setDialogsShownForTesting(false); }
};

} // namespace

TEST(TMyMsgLayout, MaskShowsButtonsAtTheirPlaces)
{
    struct Case
    {
        QString mask;
        bool other, ok, cancel;
        int okLeft;
    };
    // Mask characters map in order to Other, OK and Cancel, and only '1' shows a button.
    // Characters past the third are ignored ("0110"), and an empty mask leaves only Copy. "010"
    // moves OK to Cancel's place at 304, but "x1y", which also shows OK alone, leaves it at 223,
    // so the move follows the mask text and not the set of visible buttons.
    const Case cases[] = {
        {QStringLiteral("111"), true, true, true, 223},
        {QStringLiteral("010"), false, true, false, 304},
        {QString(), false, false, false, 223},
        {QStringLiteral("1"), true, false, false, 223},
        {QStringLiteral("0110"), false, true, true, 223},
        {QStringLiteral("x1y"), false, true, false, 223},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        TMyMsg dialog;
        dialog.Prepare(QStringLiteral("文本"), c.mask);
        EXPECT_EQ(dialog.BtnOther->isVisibleTo(&dialog), c.other);
        EXPECT_EQ(dialog.BtnOk->isVisibleTo(&dialog), c.ok);
        EXPECT_EQ(dialog.BtnCancel->isVisibleTo(&dialog), c.cancel);
        EXPECT_TRUE(dialog.BtnCopy->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.BtnOk->geometry(), QRect(c.okLeft, 112, 75, 25));
        EXPECT_EQ(dialog.BtnOther->geometry(), QRect(142, 112, 75, 25));
        EXPECT_EQ(dialog.BtnCancel->geometry(), QRect(304, 112, 75, 25));
        EXPECT_EQ(dialog.BtnCopy->geometry(), QRect(6, 112, 75, 25));
    }
    // Checks the size, title and text box of a dialog on which Prepare was never called.
    TMyMsg dialog;
    EXPECT_EQ(dialog.size(), QSize(385, 143));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统消息"));
    EXPECT_EQ(dialog.Msg->geometry(), QRect(64, 8, 313, 89));
}

TEST(TMyMsgDriven, KeysAndButtonsGiveTheirAnswers)
{
    struct Case
    {
        const char* what;
        QString mask;
        std::function<void(TMyMsg&)> action;
        int answer;
    };
    // Enter answers 6 whatever the mask and wherever the focus is, even in the text box or on
    // Cancel. Escape answers 7 even when no Cancel button is shown, Other gives 8, and closing the
    // window gives 2.
    const Case cases[] = {
        {"Enter, all buttons", QStringLiteral("111"), [](TMyMsg& d) { pressKey(d, Qt::Key_Return); }, 6},
        {"Enter, only copy", QString(), [](TMyMsg& d) { pressKey(d, Qt::Key_Return); }, 6},
        {"keypad Enter, OK alone", QStringLiteral("010"), [](TMyMsg& d) { pressKey(d, Qt::Key_Enter); }, 6},
        {"Esc, no cancel button", QStringLiteral("010"), [](TMyMsg& d) { pressKey(d, Qt::Key_Escape); }, 7},
        {"Esc, all buttons", QStringLiteral("111"), [](TMyMsg& d) { pressKey(d, Qt::Key_Escape); }, 7},
        {"Enter in the text box", QStringLiteral("111"),
         [](TMyMsg& d) {
             d.Msg->setFocus();
             QTest::keyClick(d.Msg, Qt::Key_Return);
         },
         6},
        {"Enter with cancel focused", QStringLiteral("111"),
         [](TMyMsg& d) {
             d.BtnCancel->setFocus();
             QTest::keyClick(d.BtnCancel, Qt::Key_Return);
         },
         6},
        {"click OK", QStringLiteral("111"), [](TMyMsg& d) { QTest::mouseClick(d.BtnOk, Qt::LeftButton); }, 6},
        {"click Cancel", QStringLiteral("111"),
         [](TMyMsg& d) { QTest::mouseClick(d.BtnCancel, Qt::LeftButton); }, 7},
        {"click Other", QStringLiteral("111"),
         [](TMyMsg& d) { QTest::mouseClick(d.BtnOther, Qt::LeftButton); }, 8},
        {"close box", QStringLiteral("111"), [](TMyMsg& d) { d.close(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMyMsg dialog;
        dialog.Prepare(QStringLiteral("消息"), c.mask);
        EXPECT_EQ(drive(dialog, c.action), c.answer);
    }
}

TEST(TMyMsgDriven, CopyPutsTheWholeTextOnTheClipboard)
{
    QString text;
    // Two hundred long lines separated by \r make a text far longer than the visible box.
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("第%1行很长的系统消息\r").arg(i);
    TMyMsg dialog;
    dialog.Prepare(text, QStringLiteral("010"));
    // The clipboard is cleared first so an earlier value cannot satisfy the check. Copy also ends
    // the dialog with 8, and every \r comes out as \n on the clipboard.
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(drive(dialog, [](TMyMsg& d) { QTest::mouseClick(d.BtnCopy, Qt::LeftButton); }), 8);
    QString expected = text;
    expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

TEST(TMyMsgDriven, RendersChineseCaptions)
{
    TMyMsg dialog;
    dialog.Prepare(
        QStringLiteral("系统已经连接上服务器，为了断网可以正常使用，\r\r建议即时更新本地基础数据。"),
        QStringLiteral("111"));
    dialog.show();
    const QPixmap picture = dialog.grab();
    ASSERT_FALSE(picture.isNull());
    // Dividing by devicePixelRatio compares the logical size, so the check holds on high-density
    // screens as well.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(385, 143));
    // Kept in the build folder for a look by eye.
    EXPECT_TRUE(picture.save(QCoreApplication::applicationDirPath() + QStringLiteral("/MyMsg.png")));
}

TEST_F(ShownDialogs, ShowMyMsgShowsTheDialogWhenDisplayed)
{
    // The timer is queued before MsgBox starts its modal loop, and it finds the dialog through
    // activeModalWidget. Kind 2 opens the own dialog with OK alone at 304, matching the "010"
    // layout, and clicking OK answers 6.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<TMyMsg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->BtnOther->isVisible());
        EXPECT_EQ(dialog->BtnOk->x(), 304);
        dialog->BtnOk->click();
    });
    EXPECT_EQ(nv::MsgBox(QStringLiteral("提示文本"), 2), 6);
}

TEST_F(ShownDialogs, MsgBoxKindsFixCaptionButtonsAndDefault)
{
    struct Case
    {
        int kind;
        QString caption;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
        int enterAnswer; // Enter presses the default button
    };
    // Each kind fixes the caption, icon and buttons. Pressing Enter hits the default button: OK
    // answers 1, and Yes answers 6 for kinds 4, 41 and 4000, but kind 40 defaults to No and
    // answers 7.
    const Case cases[] = {
        {1, QStringLiteral("提示"), QMessageBox::Ok, QMessageBox::Information, 1},
        {3, QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Critical, 1},
        {4, QStringLiteral("请选择"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, 6},
        {40, QStringLiteral("请选择"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, 7},
        {41, QStringLiteral("请选择"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, 6},
        {4000, QStringLiteral("请选择"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Question, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), c.caption);
            EXPECT_EQ(box->standardButtons(), c.buttons);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->text(), QStringLiteral("正文"));
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(nv::MsgBox(QStringLiteral("正文"), c.kind), c.enterAnswer);
    }
    // The other answers of the three-button box.
    for (auto [button, answer] : {std::pair{QMessageBox::No, 7}, std::pair{QMessageBox::Cancel, 2}}) {
        SCOPED_TRACE(button == QMessageBox::No ? "No" : "Cancel");
        QTimer::singleShot(0, [button = button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->button(button)->click();
        });
        EXPECT_EQ(nv::MsgBox(QStringLiteral("正文"), 4000), answer);
    }
}

TEST_F(ShownDialogs, UnknownKindShowsNothing)
{
    bool sawBox = false;
    QTimer::singleShot(0, [&] { sawBox = QApplication::activeModalWidget() != nullptr; });
    // Kind 5 returns 0 at once without a box. The timer only runs at the processEvents after it
    // returns, and by then it finds no modal widget.
    EXPECT_EQ(nv::MsgBox(QStringLiteral("x"), 5), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sawBox);
}

TEST(UnshownDialogs, AnsweredWithTheDefaultAndLoggedOffTheGuiThreadOrWithoutDisplay)
{
    struct Case
    {
        int kind; // 0: ShowMyMsg
        int answer;
    };
    // Default answers when nobody can see the box: kind 0 stands for ShowMyMsg with mask "111".
    // The values match the Enter answers above, and unknown kind 5 still gives 0.
    const Case cases[] = {{0, 6}, {1, 1}, {2, 6}, {3, 1}, {4, 6}, {40, 7}, {41, 6}, {4000, 6}, {5, 0}};
    auto ask = [](const Case& c, const QString& text) {
        return c.kind == 0 ? nv::ShowMyMsg(text, QStringLiteral("111")) : nv::MsgBox(text, c.kind);
    };
    // With worker set, the switch is on but the question comes from another thread; with worker
    // unset, the main thread asks with the switch off. Both must answer at once and log the text,
    // except kind 5.
    for (bool worker : {true, false}) {
        // Offscreen without the test switch stands for a server with no display.
        nv::setDialogsShownForTesting(worker);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.kind) + (worker ? " worker" : " main"));
            LogCapture log;
            const QString text = QStringLiteral("无人应答 %1").arg(c.kind);
            const int answer =
                worker ? std::async(std::launch::async, [&] { return ask(c, text); }).get() : ask(c, text);
            EXPECT_EQ(answer, c.answer);
            if (c.kind != 5) {
                const QString logged = log.lines().join(QLatin1Char('\n'));
                EXPECT_TRUE(logged.contains(text)) << logged.toStdString();
            }
        }
    }
    // Resets the switch, which the loop left in its last state.
    nv::setDialogsShownForTesting(false);
}
