// The program's own message dialog; see TMyMsg.h. Laid out by hand at fixed places, like the form it
// stands for, so captions and buttons sit where users have always found them.
#include "foundation/ui/TMyMsg.h"

#include "foundation/ui/MsgAnswers.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace nv {

namespace {

constexpr int ClientWidth = 385;
constexpr int ClientHeight = 143;
constexpr int ButtonTop = 112;
constexpr int CancelLeft = 304;

QPushButton* makeButton(QWidget* parent, const QString& caption, int left)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, ButtonTop, 75, 25);
    // Enter belongs to the form (it always answers "yes"), not to the focused button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

bool isEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

TMyMsg::TMyMsg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("MyMsg"));
    setWindowTitle(QStringLiteral("系统消息"));
    setFixedSize(ClientWidth, ClientHeight);
    QFont formFont;
    // The form's own face first; the CJK face installed with the system stands in where it is absent.
    formFont.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    formFont.setPointSize(9);
    setFont(formFont);

    PnlBase = new QWidget(this);
    PnlBase->setObjectName(QStringLiteral("PnlBase"));
    PnlBase->setGeometry(0, 0, ClientWidth, 0);

    Msg = new QPlainTextEdit(this);
    Msg->setObjectName(QStringLiteral("Msg"));
    Msg->setGeometry(64, 8, 313, 89);
    Msg->setFrameShape(QFrame::NoFrame);
    Msg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Msg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Msg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette textPalette = Msg->palette();
    textPalette.setColor(QPalette::Base, textPalette.color(QPalette::Button));
    Msg->setPalette(textPalette);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(14, 16, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(6, 104, 379, 2);

    BtnCopy = makeButton(this, QStringLiteral("复制信息(&C)"), 6);
    BtnCopy->setObjectName(QStringLiteral("BtnCopy"));
    BtnOther = makeButton(this, QStringLiteral("其他(&O)"), 142);
    BtnOther->setObjectName(QStringLiteral("BtnOther"));
    BtnOther->hide();
    BtnOk = makeButton(this, QStringLiteral("确定(&Y)"), 223);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnCancel = makeButton(this, QStringLiteral("取消(&E)"), CancelLeft);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));

    setTabOrder(BtnOk, BtnCancel);
    setTabOrder(BtnCancel, BtnOther);
    setTabOrder(BtnOther, BtnCopy);
    setTabOrder(BtnCopy, Msg);

    connect(BtnOk, &QPushButton::clicked, this, &TMyMsg::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TMyMsg::BtnCancelClick);
    connect(BtnOther, &QPushButton::clicked, this, &TMyMsg::BtnOtherClick);
    connect(BtnCopy, &QPushButton::clicked, this, &TMyMsg::BtnCopyClick);

    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

void TMyMsg::Prepare(const QString& text, const QString& mask)
{
    // Texts of the system break lines with a lone carriage return; the text box wants line feeds.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Msg->setPlainText(shown);
    auto shows = [&mask](int index) { return mask.size() > index && mask.at(index) == QLatin1Char('1'); };
    BtnOther->setVisible(shows(0));
    BtnOk->setVisible(shows(1));
    BtnCancel->setVisible(shows(2));
    if (mask == QLatin1String("010"))
        BtnOk->move(CancelLeft, ButtonTop);
}

void TMyMsg::BtnOkClick()
{
    Finish(IdYes);
}

void TMyMsg::BtnCancelClick()
{
    Finish(IdNo);
}

void TMyMsg::BtnOtherClick()
{
    Finish(IdOther);
}

void TMyMsg::BtnCopyClick()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(Msg->toPlainText());
    Finish(IdOther);
}

void TMyMsg::reject()
{
    Finish(IdCancel);
}

void TMyMsg::Finish(int answer)
{
    if (m_answered)
        return;
    m_answered = true;
    done(answer);
}

void TMyMsg::FormKeyDown(QKeyEvent* event)
{
    if (isEnter(event))
        BtnOkClick();
    else if (event->key() == Qt::Key_Escape)
        BtnCancelClick();
}

bool TMyMsg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        FormKeyDown(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

void TMyMsg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc are the form's own (a key a child did not take comes here as well); the base
    // class would turn them into the default button or "rejected".
    if (isEnter(event) || event->key() == Qt::Key_Escape) {
        FormKeyDown(event);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMyMsg::showEvent(QShowEvent* event)
{
    m_answered = false;
    QDialog::showEvent(event);
    for (QWidget* candidate : {static_cast<QWidget*>(BtnOk), static_cast<QWidget*>(BtnCancel),
                               static_cast<QWidget*>(BtnOther), static_cast<QWidget*>(BtnCopy)}) {
        if (candidate->isVisibleTo(this)) {
            candidate->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

} // namespace nv
