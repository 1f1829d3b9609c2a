#pragma once

// The main window. How a tick travels:
//   timZeitgeber fires -> timZeitgeber_Timer writes the time into lblEndezeit
//   -> TestCycle::Verbindungstest starts one read or write test and shows the
//      attempt; its file steps run in a helper process
//   -> the helper's answer (or the time limit) arrives through the event loop
//   -> on a failure the cycle calls this window's DisplayOps (lamp, beep,
//      count, flash); flash() creates frmInfo, which closes after 500 ms.

#include "AnimatedPicture.h"
#include "Clock.h"
#include "CommonDialog.h"
#include "DisplayOps.h"
#include "FileAccess.h"
#include "IntervalTimer.h"
#include "LoggedOutcomes.h"
#include "RecordFormat.h"
#include "TestCycle.h"
#include "frmInfo.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

class Dialogs;
class FrameExtentsWatch;
class NetworkWatch;
class OutageLog;
class SleepWatch;
class TestPathStore;
class WakeGate;

struct Module1;

// What the system's services tell of the desk itself; any part may be
// missing (no system bus, no logind, no NetworkManager).
struct DeskWatch
{
    SleepWatch *sleep = nullptr;
    const NetworkWatch *network = nullptr;
    // Opens once the desk is ready to test again after a wake.
    WakeGate *wake = nullptr;
};

// What the window needs of the platform beyond its widgets.
struct Platform
{
    std::function<void()> beep;
    // Ends the program at once.
    std::function<void()> endProgram;
    // The folder that holds the running program file.
    QString programDirectory;
    // How long the machine was suspended since the last call: a sleep that
    // nobody announced shows between two ticks. Empty: never.
    std::function<std::chrono::nanoseconds()> suspended = {};

    static Platform system();
};

class frmHaupt : public QWidget, public DisplayOps
{
    Q_OBJECT

public:
    // Creating the window runs its load step. log, when given, records the
    // start and end of monitoring and every outage; checks, when given, looks
    // at the server of a failed test for the log.
    frmHaupt(Module1 &state, TestPathStore &settings, Dialogs &dialogs, FileAccess &files,
             const Clock &clock, Platform platform, OutageLog *log = nullptr,
             ServerCheck *checks = nullptr, DeskWatch desk = {}, QWidget *parent = nullptr);
    ~frmHaupt() override;

    // Shows the window with its frame in the centre of its screen.
    void showCentred();

    // Handlers, named after their control and event.
    void Form_Load();
    void cmdStart_Click();
    void cmdStop_Click();
    void cmdReset_Click();
    void cmdMinimieren_Click();
    void cmdUeber_Click();
    void cmdEnde_Click();
    void timZeitgeber_Timer();
    void cmdZeitintervall_Click();
    void cmdDateifestlegen_Click();

    // The interval as the interval command takes it, label included, for
    // the command line; monitoring is left as it is.
    void takeInterval(double value);

    // The test cycle's view of this window.
    int modeState() override;
    int soundState() override;
    void showAttempts(const QString &text) override;
    void showFailures(const QString &text) override;
    void startAlert() override;
    void beep() override;
    void flash() override;

    // The flash window while it exists.
    frmInfo *infoWindow() const { return m_info; }
    // Tests started by ticks whose answer has not come yet.
    int testsRunning() const { return m_cycle.testsRunning(); }
    // No test runs while a box is open or the machine sleeps or wakes.
    bool resting() const { return !m_rests.empty(); }

    static const QString aboutText;

    AnimatedPicture *const GifAlert;
    AnimatedPicture *const GifTier;
    QPushButton *const cmdReset;
    QCheckBox *const chkModus;
    QCheckBox *const chkTon;
    QPushButton *const cmdUeber;
    CommonDialog CommonDialog1;
    QPushButton *const cmdStop;
    IntervalTimer timZeitgeber;
    QPushButton *const cmdEnde;
    QPushButton *const cmdMinimieren;
    QPushButton *const cmdStart;
    QPushButton *const cmdZeitintervall;
    QPushButton *const cmdDateifestlegen;
    QLabel *const lblLesezaehler;
    QFrame *const Line1;
    QLabel *const lblFehlerzahl;
    QLabel *const lblFehlertext;
    QLabel *const lblEndezeit;
    QLabel *const lblstartzeit;
    QLabel *const lblIntervall;
    QLabel *const lblPfad;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildControls();
    // The parts of buildControls, in its order. The window's size in
    // pixels, for what spans the whole window.
    QRect setUpWindow();
    void setUpPictures();
    void setUpButtons(const QFont &standard, const QFont &bold);
    void setUpBoxes(const QFont &standard);
    void setUpLine(int clientWidth);
    void setUpLabels(const QFont &standard, const QFont &large);
    // Focus and tab order.
    void setUpKeyboard();
    void setUpIcon();
    void giveBoxesRoom();
    void moveFrameToCentre();
    void restartActivityAnimation();
    void showPath();
    void logMonitoring();
    // A new run in the log, which names the share the file is known to lie on.
    void startLog();
    // Monitoring rests while any reason holds, and goes on when the last
    // ends if it ran when the first came. ago: a sleep found only now.
    void restFor(RestReason why, std::chrono::seconds ago = {});
    void endRest(RestReason why);
    void sleepComing();
    void wokeUp(std::chrono::seconds slept);
    // A sleep nobody announced, found between two ticks.
    bool sleptUnannounced();
    void updateSleepLock();

    Module1 &m_state;
    DeskWatch m_desk;
    TestPathStore &m_settings;
    Dialogs &m_dialogs;
    FileAccess &m_files;
    const Clock &m_clock;
    Platform m_platform;
    // The log, as the cycle tells it its outcomes.
    LoggedOutcomes m_outcomes;
    TestCycle m_cycle;
    OutageLog *m_log;
    QPointer<frmInfo> m_info;
    // Ende has run: the program is on its way out.
    bool m_ending = false;
    std::set<RestReason> m_rests;
    // Between logind's word of a sleep and its word of the wake.
    bool m_asleep = false;
    // Monitoring ran when the rest began.
    bool m_goesOnAfterRest = false;
    std::unique_ptr<FrameExtentsWatch> m_frameWatch;
    bool m_keepsItsShape = false;
    bool m_titleBarTakenAway = false; // by full screen, on Wayland
    // Where chkModus and chkTon belong; they grow from there when a style needs it.
    QRect m_boxPlaces[2];
};
