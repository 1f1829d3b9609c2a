#include "frmInfo.h"

#include "Look.h"
#include "Module1.h"
#include "NumberText.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// Under Wayland no separate surface behaves on every compositor: one may take
// the focus or list it in the task bar, another puts it in a corner of the
// screen. So there the flash is drawn inside the main window, over its
// middle, where it can take nothing.
bool insideOwner()
{
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

// Under X11 the window manager is left out: it would list the window in the
// task bar on some desktops and place it where it likes. Unmanaged, it shows
// exactly where it is put, above everything, and can never take the focus.
// It is an ordinary window, not a tool window: a tool window names the main
// window as its owner (WM_TRANSIENT_FOR), and a compositing window manager
// then hides it while the main window is minimised.
// Clicks go through it to the window below: at a short interval it is up
// nearly all the time, and lies over part of Ende.
Qt::WindowFlags flashWindowFlags()
{
    if (insideOwner())
        return Qt::Widget;
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        return Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint |
               Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput;
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
}

} // namespace

frmInfo::frmInfo(const Module1 &state, QWidget *owner)
    : QWidget(owner, flashWindowFlags()),
      lblFehlertext(new QLabel(this)), lblFehlerzahlinfo(new QLabel(this)), m_state(state)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Inside the main window too: the controls below take the clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);

    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(192, 0, 0));
    setPalette(dark);
    setAutoFillBackground(true);

    // Without a title bar the single-line border is drawn by the window itself.
    auto *border = new QFrame(this);
    border->setFrameStyle(QFrame::Box | QFrame::Plain);
    border->setLineWidth(1);
    const int frame = 1;
    const QRect client = twipsRect(this, 0, 0, 5685, 600);
    setFixedSize(client.width() + 2 * frame, client.height() + 2 * frame);
    border->setGeometry(rect());
    border->lower();

    const struct
    {
        QLabel *label;
        QRect place;
        qreal points;
        bool framed;
    } labels[] = {{lblFehlertext, twipsRect(this, 120, 120, 3615, 375), 12.0, false},
                  {lblFehlerzahlinfo, twipsRect(this, 3960, 120, 1575, 375), 13.5, true}};
    for (const auto &l : labels) {
        QPalette red = l.label->palette();
        red.setColor(QPalette::Window, QColor(255, 0, 0));
        l.label->setPalette(red);
        l.label->setAutoFillBackground(true);
        l.label->setGeometry(l.place.translated(frame, frame));
        l.label->setFont(programFont(l.points, true));
        l.label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        if (l.framed)
            l.label->setFrameStyle(QFrame::Box | QFrame::Plain);
    }

    timEntladen.setTimerType(Qt::PreciseTimer);
    timEntladen.setSingleShot(true);
    connect(&timEntladen, &QTimer::timeout, this, &frmInfo::timEntladen_Timer);
    timEntladen.start(500);

    Form_Load();
}

void frmInfo::Form_Load()
{
    lblFehlertext->setText(m_state.Fehlerhinweis);
    lblFehlerzahlinfo->setText(paddedNumberText(m_state.Fehlerzaehler.value_or(0)));
}

void frmInfo::showCentred()
{
    if (!isVisible()) {
        const QWidget *owner = parentWidget();
        if (!isWindow()) {
            move(owner->rect().center() - rect().center());
            raise();
        } else {
            const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
            const QPoint centre = owner && owner->isVisible() && !owner->isMinimized()
                                      ? owner->frameGeometry().center()
                                      : screen->availableGeometry().center();
            move(centre - rect().center());
        }
    }
    show();
}

void frmInfo::timEntladen_Timer()
{
    close();
}

void frmInfo::closeEvent(QCloseEvent *event)
{
    m_unloaded = true;
    timEntladen.stop();
    QWidget::closeEvent(event);
}
