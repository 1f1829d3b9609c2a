#include "frmHaupt.h"

#include "Dialogs.h"
#include "Look.h"
#include "Module1.h"
#include "NetworkWatch.h"
#include "NumberText.h"
#include "OutageLog.h"
#include "SleepWatch.h"
#include "SystemBell.h"
#include "TestPathStore.h"
#include "WakeGate.h"
#include "frmInfo.h"

#include "ClockGap.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>

Platform Platform::system()
{
    // Where no sound can be played, the X bell rings as the alarm.
    auto bell = std::make_shared<SystemBell>([] { QApplication::beep(); });
    auto gap = std::make_shared<ClockGap>();
    return {[bell] { bell->ring(); }, [] { QCoreApplication::exit(0); }, QCoreApplication::applicationDirPath(),
            [gap] { return gap->sinceLast(); }};
}

const QString frmHaupt::aboutText = QStringLiteral(
    "Drahtwacht überwacht die Verbindung zu einem Dateiserver: In einem festen Zeitabstand prüft "
    "das Programm, ob eine Testdatei auf dem Server erreichbar ist, und meldet jeden Fehler mit "
    "Signalton, Warnlampe und rotem Hinweisfenster. Der Lesetest sucht die gewählte Datei nur, der "
    "Schreibtest überschreibt sie bei jedem Versuch mit einer Testzeile. Bitte für diesen Test eine "
    "eigene Testdatei anlegen!  -   Version 1.0, 2/99, O.Tamrell");

namespace {

QByteArray resource(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Under X11 the window manager announces the size of its frame in
// _NET_FRAME_EXTENTS, on some window managers only after the window first
// showed, on others more than once while it takes the window on, or before
// the frame is on the screen (mutter 48). The window is centred again on each
// announcement, each exposure and each move by the window manager in the
// first seconds after the first announcement (on a busy machine that may be
// seconds after the window was made): mutter 48 under XWayland may put the
// frame where the window first asked to be after it was centred with its
// frame. A later one (a change of theme) leaves a window that the user may
// have moved alone.
class FrameExtentsWatch : public QAbstractNativeEventFilter
{
public:
    FrameExtentsWatch(xcb_connection_t *connection, xcb_window_t window, std::function<void()> announced)
        : m_window(window), m_announced(std::move(announced))
    {
        static const char name[] = "_NET_FRAME_EXTENTS";
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, sizeof name - 1, name);
        if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            m_atom = reply->atom;
            std::free(reply);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameExtentsWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (m_since.isValid() && m_since.elapsed() > 3000) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
            return false;
        }
        if (type != "xcb_generic_event_t")
            return false;
        switch (static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *property = static_cast<const xcb_property_notify_event_t *>(message);
            if (property->window == m_window && property->atom == m_atom && m_atom != XCB_ATOM_NONE)
                announce();
            break;
        }
        case XCB_EXPOSE:
            if (static_cast<const xcb_expose_event_t *>(message)->window == m_window)
                announce();
            break;
        case XCB_CONFIGURE_NOTIFY:
            // Once the frame is known, a move by the window manager counts
            // as well; before, the announcement still to come will centre.
            if (m_since.isValid() &&
                static_cast<const xcb_configure_notify_event_t *>(message)->window == m_window)
                m_announced();
            break;
        }
        return false;
    }

private:
    void announce()
    {
        if (!m_since.isValid())
            m_since.start();
        m_announced();
    }

    xcb_window_t m_window;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
    std::function<void()> m_announced;
    QElapsedTimer m_since;
};

frmHaupt::frmHaupt(Module1 &state, TestPathStore &settings, Dialogs &dialogs, FileAccess &files,
                   const Clock &clock, Platform platform, OutageLog *log, ServerCheck *checks,
                   DeskWatch desk, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      GifAlert(new AnimatedPicture(this)), GifTier(new AnimatedPicture(this)),
      cmdReset(new QPushButton(this)), chkModus(new QCheckBox(this)), chkTon(new QCheckBox(this)),
      cmdUeber(new QPushButton(this)), CommonDialog1(dialogs, this), cmdStop(new QPushButton(this)),
      timZeitgeber(this), cmdEnde(new QPushButton(this)), cmdMinimieren(new QPushButton(this)),
      cmdStart(new QPushButton(this)), cmdZeitintervall(new QPushButton(this)),
      cmdDateifestlegen(new QPushButton(this)), lblLesezaehler(new QLabel(this)),
      Line1(new QFrame(this)), lblFehlerzahl(new QLabel(this)), lblFehlertext(new QLabel(this)),
      lblEndezeit(new QLabel(this)), lblstartzeit(new QLabel(this)), lblIntervall(new QLabel(this)),
      lblPfad(new QLabel(this)), m_state(state), m_desk(desk), m_settings(settings), m_dialogs(dialogs),
      m_files(files), m_clock(clock), m_platform(std::move(platform)), m_outcomes(log),
      m_cycle(state, *this, files, clock, log ? &m_outcomes : nullptr, checks, desk.network), m_log(log)
{
    buildControls();

    connect(cmdReset, &QPushButton::clicked, this, &frmHaupt::cmdReset_Click);
    connect(cmdUeber, &QPushButton::clicked, this, &frmHaupt::cmdUeber_Click);
    connect(cmdStop, &QPushButton::clicked, this, &frmHaupt::cmdStop_Click);
    connect(cmdEnde, &QPushButton::clicked, this, &frmHaupt::cmdEnde_Click);
    connect(cmdMinimieren, &QPushButton::clicked, this, &frmHaupt::cmdMinimieren_Click);
    connect(cmdStart, &QPushButton::clicked, this, &frmHaupt::cmdStart_Click);
    connect(cmdZeitintervall, &QPushButton::clicked, this, &frmHaupt::cmdZeitintervall_Click);
    connect(cmdDateifestlegen, &QPushButton::clicked, this, &frmHaupt::cmdDateifestlegen_Click);
    connect(&timZeitgeber, &IntervalTimer::timeout, this, &frmHaupt::timZeitgeber_Timer);
    // Switching the test while monitoring runs is part of the record: the
    // outages after it name the other test.
    connect(chkModus, &QCheckBox::toggled, this, [this](bool readTest) {
        if (m_log && m_log->monitoring())
            m_log->modeChanged(readTest, m_state.Testpfad);
    });
    if (m_desk.sleep) {
        connect(m_desk.sleep, &SleepWatch::goingToSleep, this, &frmHaupt::sleepComing);
        connect(m_desk.sleep, &SleepWatch::wokeUp, this, [this] {
            const auto slept = m_platform.suspended ? m_platform.suspended() : std::chrono::nanoseconds();
            wokeUp(std::chrono::duration_cast<std::chrono::seconds>(slept));
        });
    }
    if (m_desk.wake)
        connect(m_desk.wake, &WakeGate::opened, this, [this] {
            endRest(RestReason::Sleep);
            // The wait was for the desk: the server is tested at once, and a
            // failure after the wake is caught no later than it must be.
            if (timZeitgeber.isTicking())
                timZeitgeber_Timer();
        });
    // A share first learned from a passing test is kept as one that was
    // chosen; one mounted over it later is kept instead, and the log says so.
    m_files.onShareLearned(
        [this](const QString &path, const QByteArray &share, const QByteArray &replaced) {
            if (path != m_state.Testpfad)
                return;
            m_settings.writeShare(share);
            if (m_log)
                m_log->setShare(share);
            if (m_log && !replaced.isEmpty())
                m_log->shareWatched(path, share);
        });

    Form_Load();
}

frmHaupt::~frmHaupt()
{
    m_files.onShareLearned({});
}

void frmHaupt::buildControls()
{
    const QRect client = setUpWindow();
    timZeitgeber.setInterval(2000);
    setUpPictures();
    const QFont standard = programFont(8.25, false);
    const QFont bold = programFont(8.25, true);
    const QFont large = programFont(18, true);
    setUpButtons(standard, bold);
    setUpBoxes(standard);
    setUpLine(client.width());
    setUpLabels(standard, large);
    setUpKeyboard();
    setUpIcon();
}

QRect frmHaupt::setUpWindow()
{
    setWindowTitle(QStringLiteral("Drahtwacht"));
    setFont(programFont(8.25, false));
    const QRect client = twipsRect(this, 0, 0, 9600, 3855);
    setFixedSize(client.size());
    return client;
}

void frmHaupt::setUpPictures()
{
    GifAlert->setPicture(resource(QStringLiteral(":/alert.gif")));
    GifAlert->setStillFrame(2); // the dark frame: a lit lamp would read as an alarm
    GifAlert->move(twipsRect(this, 1560, 1560, 240, 240).topLeft());
    GifTier->setPicture(resource(QStringLiteral(":/tier.gif")));
    GifTier->move(twipsRect(this, 8520, 480, 960, 1320).topLeft());
}

void frmHaupt::setUpButtons(const QFont &standard, const QFont &bold)
{
    const struct
    {
        QPushButton *button;
        const char16_t *text;
        QRect place;
        bool isBold;
    } buttons[] = {
        {cmdReset, u"Reset", twipsRect(this, 5280, 960, 615, 495), false},
        {cmdUeber, u"Programminfo", twipsRect(this, 6360, 840, 1815, 495), true},
        {cmdStop, u"Ende Überwachung", twipsRect(this, 4560, 2400, 2055, 495), true},
        {cmdEnde, u"Ende", twipsRect(this, 6360, 1440, 1815, 495), true},
        {cmdMinimieren, u"Minimieren", twipsRect(this, 6720, 2400, 2055, 495), true},
        {cmdStart, u"Start Überwachung", twipsRect(this, 2400, 2400, 2055, 495), true},
        {cmdZeitintervall, u"Zeitintervall (Millisec.)", twipsRect(this, 240, 2400, 2055, 495), true},
        {cmdDateifestlegen, u"Datei festlegen", twipsRect(this, 6360, 240, 1815, 495), true},
    };
    for (const auto &b : buttons) {
        b.button->setText(QString::fromUtf16(b.text));
        b.button->setGeometry(b.place);
        b.button->setFont(b.isBold ? bold : standard);
        b.button->setAutoDefault(false);
        b.button->setDefault(false);
    }
}

void frmHaupt::setUpBoxes(const QFont &standard)
{
    chkModus->setText(QStringLiteral("Nur Lesetest durchführen"));
    m_boxPlaces[0] = twipsRect(this, 6720, 3360, 2175, 495);
    chkTon->setText(QStringLiteral("Tonsignale bei Fehlern"));
    m_boxPlaces[1] = twipsRect(this, 6720, 3000, 2055, 375);
    for (QCheckBox *box : {chkModus, chkTon})
        box->setFont(standard);
    giveBoxesRoom();
}

void frmHaupt::setUpLine(int clientWidth)
{
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Plain);
    Line1->setLineWidth(twipsToPixels(this, 45));
    Line1->setGeometry(0, twipsToPixels(this, 2160) - Line1->lineWidth() / 2, clientWidth, Line1->lineWidth());
}

void frmHaupt::setUpLabels(const QFont &standard, const QFont &large)
{
    const struct
    {
        QLabel *label;
        const char16_t *text;
        QRect place;
        const QFont &font;
        Qt::Alignment alignment;
        bool framed;
    } labels[] = {
        {lblLesezaehler, u"", twipsRect(this, 2880, 1680, 2655, 255), standard, Qt::AlignHCenter, false},
        {lblFehlerzahl, u"0", twipsRect(this, 3240, 960, 1935, 495), large, Qt::AlignHCenter, true},
        {lblFehlertext, u"Netzwerkfehler:", twipsRect(this, 240, 960, 2895, 495), large, Qt::AlignLeft, false},
        {lblEndezeit, u"", twipsRect(this, 4920, 3000, 1215, 255), standard, Qt::AlignHCenter, true},
        {lblstartzeit, u"", twipsRect(this, 2760, 3000, 1215, 255), standard, Qt::AlignHCenter, true},
        {lblIntervall, u"2000", twipsRect(this, 600, 3000, 1215, 255), standard, Qt::AlignHCenter, true},
        {lblPfad, u"Zu überwachende Datei auf Server, dessen Verbindung getestet werden soll.",
         twipsRect(this, 240, 360, 5895, 255), standard, Qt::AlignLeft, true},
    };
    for (const auto &l : labels) {
        l.label->setText(QString::fromUtf16(l.text));
        l.label->setGeometry(l.place);
        l.label->setFont(l.font);
        l.label->setAlignment(l.alignment | Qt::AlignTop);
        l.label->setTextFormat(Qt::PlainText);
        if (l.framed)
            l.label->setFrameStyle(QFrame::Box | QFrame::Plain);
        // A framed label's text sits right inside the line, as on the original form.
        l.label->setMargin(0);
        l.label->setIndent(l.framed ? 1 : 0);
    }
}

void frmHaupt::setUpKeyboard()
{
    // Keyboard order: buttons and check boxes; labels and pictures take no focus.
    for (QWidget *w : std::initializer_list<QWidget *>{GifAlert, GifTier, lblLesezaehler, Line1, lblFehlerzahl,
                                                       lblFehlertext, lblEndezeit, lblstartzeit, lblIntervall, lblPfad})
        w->setFocusPolicy(Qt::NoFocus);
    const QWidget *order[] = {cmdDateifestlegen, cmdZeitintervall, cmdStart, cmdMinimieren, cmdEnde,
                              cmdStop, cmdUeber, chkTon, chkModus, cmdReset};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(order[i]), const_cast<QWidget *>(order[i + 1]));
    cmdDateifestlegen->setFocus();
}

void frmHaupt::setUpIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/icon-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icon-64.png"), QSize(64, 64));
    setWindowIcon(icon);
}

void frmHaupt::giveBoxesRoom()
{
    // Styles differ in the room they take for the mark (Breeze more than
    // Fusion): a box whose text would be cut grows to the right, into the
    // free edge of the window, by no more than its text needs.
    QCheckBox *const boxes[] = {chkModus, chkTon};
    for (std::size_t i = 0; i < std::size(boxes); ++i) {
        QCheckBox *box = boxes[i];
        QRect place = m_boxPlaces[i];
        QStyleOptionButton option;
        option.initFrom(box);
        option.rect = QRect(QPoint(), place.size());
        const int text = box->fontMetrics().horizontalAdvance(box->text());
        const int missing = text - box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
        place.setWidth(std::min(place.width() + std::max(0, missing), width() - place.left()));
        box->setGeometry(place);
    }
}

void frmHaupt::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        giveBoxesRoom();
    QWidget::changeEvent(event);
}

void frmHaupt::showCentred()
{
    moveFrameToCentre();
    show();
    // A window of fixed size is neither maximised nor shown full screen,
    // whatever a title bar or window menu offers. Put right on the platform
    // window: Qt's widget state would not reach the window manager.
    if (QWindow *window = windowHandle(); window && !m_keepsItsShape) {
        m_keepsItsShape = true;
        // Queued: the platform finishes taking the state (on Wayland, taking
        // down its title bar) before it is asked to leave it.
        connect(
            window, &QWindow::windowStateChanged, this,
            [this, window] {
                const Qt::WindowStates states = window->windowStates();
                if (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
                    m_titleBarTakenAway =
                        m_titleBarTakenAway || (states & Qt::WindowFullScreen &&
                                                QGuiApplication::platformName() == u"wayland");
                    window->setWindowStates(states & Qt::WindowMinimized);
                } else if (m_titleBarTakenAway && !window->frameMargins().isNull()) {
                    // Qt's own title bar is back, but mutter may still hold
                    // the outline of the bare window and draw it without one:
                    // taking the title bar away and back makes Qt announce it.
                    m_titleBarTakenAway = false;
                    window->setFlags(window->flags() | Qt::FramelessWindowHint);
                    window->setFlags(window->flags() & ~Qt::FramelessWindowHint);
                }
            },
            Qt::QueuedConnection);
    }
    // The offscreen platform answers for X11 too, without a connection.
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection() && QGuiApplication::platformName() == QStringLiteral("xcb") &&
        !m_frameWatch) {
        // A window manager that keeps the frame elsewhere answers each move
        // with one of its own: a few tries, not a tug of war.
        auto movesLeft = std::make_shared<int>(10);
        m_frameWatch = std::make_unique<FrameExtentsWatch>(
            x11->connection(), static_cast<xcb_window_t>(winId()), [this, movesLeft] {
                // Qt reads the new extents after this filter. No extents: the
                // frame was never drawn, so the window is centred already, or
                // it was taken away for full screen, and a move now would
                // change the place the window manager puts the window back to.
                QMetaObject::invokeMethod(
                    this,
                    [this, movesLeft] {
                        QRect centred = frameGeometry();
                        centred.moveCenter(screen()->availableGeometry().center());
                        if (frameGeometry() != geometry() && centred != frameGeometry() &&
                            *movesLeft > 0) {
                            --*movesLeft;
                            moveFrameToCentre();
                        }
                    },
                    Qt::QueuedConnection);
            });
    }
}

void frmHaupt::moveFrameToCentre()
{
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
}

// ---- handlers -------------------------------------------------------------------

void frmHaupt::Form_Load()
{
    m_state.Versuchszaehler = 0;
    const TestPathStore::Stored stored = m_settings.readTestPath();
    m_state.Testpfad = stored.path;
    m_files.expectShare(m_state.Testpfad, stored.share, stored.rolledOut);
    showPath();
    chkTon->setChecked(true);
    chkModus->setChecked(false);
    GifTier->setAutoStart(false);
}

void frmHaupt::startLog()
{
    m_log->setShare(m_files.expectedShare(m_state.Testpfad));
    m_log->monitoringStarted(chkModus->isChecked(), m_state.Testpfad, timZeitgeber.interval());
}

void frmHaupt::cmdStart_Click()
{
    // A new run begins awake: a wait after a wake ends with it.
    m_rests.erase(RestReason::Sleep);
    if (m_desk.wake)
        m_desk.wake->cancel();
    if (m_platform.suspended)
        m_platform.suspended();
    timZeitgeber.setEnabled(m_rests.empty());
    m_goesOnAfterRest = true;
    // A Start while monitoring runs begins a new run; at interval 0 none ticks.
    if (m_log && timZeitgeber.isTicking())
        startLog();
    else
        logMonitoring();
    lblstartzeit->setText(longTimeText(m_clock.now()));
    m_state.Fehlerzaehler = 0;
    restartActivityAnimation();
    updateSleepLock();
}

void frmHaupt::cmdStop_Click()
{
    timZeitgeber.setEnabled(false);
    m_goesOnAfterRest = false;
    if (m_desk.wake)
        m_desk.wake->cancel();
    m_rests.erase(RestReason::Sleep);
    if (m_log)
        m_log->monitoringEnded();
    GifTier->StopAnimation();
    updateSleepLock();
}

void frmHaupt::cmdReset_Click()
{
    m_cycle.forgetTestsUnderWay();
    m_state.Versuchszaehler = 0;
    m_state.Fehlerzaehler = 0;
    lblFehlerzahl->setText(plainNumberText(*m_state.Fehlerzaehler));
    lblLesezaehler->setText(withPaddedNumber(u"Schreibversuche insgesamt: ", *m_state.Versuchszaehler));
}

void frmHaupt::cmdMinimieren_Click()
{
    showMinimized();
}

void frmHaupt::cmdUeber_Click()
{
    // Reading the About text starts no monitoring that the user had stopped.
    restFor(RestReason::About);
    m_state.Infotext = aboutText;
    m_dialogs.messageBox(this, m_state.Infotext, QStringLiteral("Drahtwacht"));
    if (m_ending)
        return;
    endRest(RestReason::About);
}

void frmHaupt::cmdEnde_Click()
{
    // A box that is open closes as the program ends; its handler does nothing more.
    m_ending = true;
    timZeitgeber.setEnabled(false);
    updateSleepLock();
    if (m_info)
        m_info->close();
    hide();
    m_platform.endProgram();
}

void frmHaupt::timZeitgeber_Timer()
{
    if (sleptUnannounced())
        return;
    lblEndezeit->setText(longTimeText(m_clock.now()));
    m_cycle.Verbindungstest();
}

void frmHaupt::cmdZeitintervall_Click()
{
    restFor(RestReason::IntervalBox);
    const QString text = m_dialogs.inputBox(this, QStringLiteral("Bitte Intervall in Millisekunden eingeben"),
                                            QStringLiteral("Testintervall"), QStringLiteral("2000"));
    if (m_ending)
        return;
    takeInterval(numericValue(text));
    // The box starts monitoring, also where it was stopped; the log hears
    // of it below, as a new run, as going on, or as resting at interval 0.
    m_rests.erase(RestReason::IntervalBox);
    m_goesOnAfterRest = true;
    timZeitgeber.setEnabled(m_rests.empty());
    if (m_platform.suspended)
        m_platform.suspended();
    restartActivityAnimation();
    logMonitoring();
    updateSleepLock();
}

void frmHaupt::takeInterval(double value)
{
    m_state.Intervallwert = value;
    // Clamped as a double first: a 30-digit entry must not overflow the conversion.
    const double rounded = roundHalfEven(*m_state.Intervallwert);
    timZeitgeber.setInterval(static_cast<qint64>(
        std::clamp(rounded, 0.0, static_cast<double>(IntervalTimer::largestInterval))));
    lblIntervall->setText(plainNumberText(*m_state.Intervallwert));
}

void frmHaupt::logMonitoring()
{
    // A run begins only where the timer ticks; at interval 0 a run rests.
    if (!m_log || !m_rests.empty())
        return;
    if (!timZeitgeber.isTicking()) {
        if (m_log->monitoring())
            m_log->rest(RestReason::IntervalZero);
    } else if (!m_log->monitoring()) {
        startLog();
    } else if (m_log->resting()) {
        m_log->goOn();
    }
}

void frmHaupt::restFor(RestReason why, std::chrono::seconds ago)
{
    if (m_rests.empty())
        m_goesOnAfterRest = timZeitgeber.isEnabled();
    m_rests.insert(why);
    timZeitgeber.setEnabled(false);
    // The sleep outranks a box that is open meanwhile: it is what the record says.
    if (m_log && m_log->monitoring() && (why == RestReason::Sleep || !m_rests.count(RestReason::Sleep)))
        m_log->rest(why, ago);
    updateSleepLock();
}

void frmHaupt::endRest(RestReason why)
{
    if (!m_rests.erase(why) || !m_rests.empty())
        return;
    timZeitgeber.setEnabled(m_goesOnAfterRest);
    if (m_goesOnAfterRest && m_platform.suspended)
        m_platform.suspended();
    logMonitoring();
    updateSleepLock();
}

void frmHaupt::sleepComing()
{
    // Also a sleep during the wait after the last wake.
    if (!m_asleep) {
        m_asleep = true;
        if (m_desk.wake)
            m_desk.wake->cancel();
        // What a test under way meets on the way into sleep, or out of it, is
        // no finding about the server.
        m_cycle.abandonTestsUnderWay();
        restFor(RestReason::Sleep);
    }
    // The rest is recorded before the machine sleeps, as far as the log can.
    if (m_log)
        m_log->whenWritten(SleepWatch::holdLimit / 2, [sleep = QPointer<SleepWatch>(m_desk.sleep)] {
            if (sleep)
                sleep->readyToSleep();
        });
    else
        m_desk.sleep->readyToSleep();
}

void frmHaupt::wokeUp(std::chrono::seconds slept)
{
    if (!std::exchange(m_asleep, false) || !m_rests.count(RestReason::Sleep))
        return;
    if (m_log && m_log->monitoring())
        m_log->woke(slept);
    // The share may need a few seconds, and the desk's network more, before a
    // test says anything about the server.
    if (m_desk.wake)
        m_desk.wake->start();
    else
        endRest(RestReason::Sleep);
}

bool frmHaupt::sleptUnannounced()
{
    const auto slept = m_platform.suspended ? m_platform.suspended() : std::chrono::nanoseconds();
    if (slept <= std::chrono::nanoseconds())
        return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slept);
    m_asleep = true;
    m_cycle.abandonTestsUnderWay();
    restFor(RestReason::Sleep, seconds);
    wokeUp(seconds);
    return true;
}

void frmHaupt::updateSleepLock()
{
    if (m_desk.sleep)
        m_desk.sleep->setWanted(!m_ending && (timZeitgeber.isEnabled() || (!m_rests.empty() && m_goesOnAfterRest)));
}

void frmHaupt::cmdDateifestlegen_Click()
{
    CommonDialog1.InitDir = m_platform.programDirectory;
    m_state.Testmodus = chkModus->isChecked() ? 1 : 0;
    if (*m_state.Testmodus == 1) {
        CommonDialog1.DialogTitle = QStringLiteral("Bitte eine Datei auswählen (Lesetest)");
        CommonDialog1.FileName = QStringLiteral("*.*");
        CommonDialog1.ShowOpen();
    } else if (*m_state.Testmodus == 0) {
        CommonDialog1.DialogTitle = QStringLiteral("Bitte eine Testdatei anlegen (Inhalt wird überschrieben!)");
        CommonDialog1.FileName = QStringLiteral("LEITPRUF.TXT");
        CommonDialog1.ShowSave();
    }
    if (m_ending)
        return;
    m_state.Testpfad = CommonDialog1.FileName;
    showPath();
    m_settings.writeTestPath(m_state.Testpfad);
    // The share the file lies on now is the one it belongs to, also after a
    // restart; the helper answers later, and the window may be gone by then.
    m_files.choosePlace(m_state.Testpfad, [window = QPointer<frmHaupt>(this), path = m_state.Testpfad](
                                              const QByteArray &share) {
        if (window && !share.isEmpty() && window->m_state.Testpfad == path)
            window->m_settings.writeShare(share);
    });
}

void frmHaupt::showPath()
{
    lblPfad->setText(m_state.Testpfad);
    // A long path is cut off at the label's edge; its tooltip shows it whole.
    lblPfad->setToolTip(m_state.Testpfad);
}

void frmHaupt::restartActivityAnimation()
{
    GifTier->setVisible(false);
    GifTier->setVisible(true);
    GifTier->StartAnimation();
}

// ---- display operations ------------------------------------------------------------

int frmHaupt::modeState()
{
    return chkModus->isChecked() ? 1 : 0;
}

int frmHaupt::soundState()
{
    return chkTon->isChecked() ? 1 : 0;
}

void frmHaupt::showAttempts(const QString &text)
{
    lblLesezaehler->setText(text);
}

void frmHaupt::showFailures(const QString &text)
{
    lblFehlerzahl->setText(text);
}

void frmHaupt::startAlert()
{
    GifAlert->StartAnimation();
}

void frmHaupt::beep()
{
    m_platform.beep();
}

void frmHaupt::flash()
{
    // Loading is once per window: a failure while it shows creates nothing and
    // refreshes nothing. One that closed itself is gone, even before its deletion.
    if (!m_info || m_info->isUnloaded())
        m_info = new frmInfo(m_state, this);
    m_info->showCentred();
}
