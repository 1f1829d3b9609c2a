#include "TestCycle.h"

#include "Clock.h"
#include "DisplayOps.h"
#include "FileAccess.h"
#include "Module1.h"
#include "NumberText.h"

TestCycle::TestCycle(Module1 &state, DisplayOps &display, FileAccess &files, const Clock &clock)
    : m_state(state), m_display(display), m_files(files), m_clock(clock)
{
}

void TestCycle::Verbindungstest()
{
    m_state.Testmodus = m_display.modeState();
    if (*m_state.Testmodus == 1) {
        m_state.Fehlerhinweis = QStringLiteral("Netzwerk-Lesefehler: ");
        Lesetest();
    } else if (*m_state.Testmodus == 0) {
        m_state.Fehlerhinweis = QStringLiteral("Netzwerk-Schreibfehler: ");
        Schreibtest();
    }
}

void TestCycle::Lesetest()
{
    m_state.Versuchszaehler = m_state.Versuchszaehler.value_or(0) + 1;
    m_display.showAttempts(withPaddedNumber(u"Leseversuche insgesamt: ", *m_state.Versuchszaehler));

    // An empty path, a folder, a hidden file and a lookup that fails outright
    // all come back as the empty text: the file is not there for the user.
    m_state.Suchergebnis = m_files.findFirstFile(m_state.Testpfad);
    if (!m_state.Suchergebnis.isEmpty())
        return;
    failureReaction();
}

void TestCycle::Schreibtest()
{
    m_state.Versuchszaehler = m_state.Versuchszaehler.value_or(0) + 1;
    m_display.showAttempts(withPaddedNumber(u"Schreibversuche insgesamt: ", *m_state.Versuchszaehler));

    const WriteOutcome outcome = m_files.writeRecord(m_state.Testpfad, m_clock);
    if (outcome.fileNumber)
        m_state.Dateinummer = outcome.fileNumber;
    if (outcome.record)
        m_state.Testzeile = *outcome.record;
    if (outcome.ok)
        return;
    failureReaction();
}

void TestCycle::Ton()
{
    m_state.Tonschalter = m_display.soundState();
    if (*m_state.Tonschalter == 1)
        m_display.beep();
}

void TestCycle::failureReaction()
{
    m_display.startAlert();
    Ton();
    m_state.Fehlerzaehler = m_state.Fehlerzaehler.value_or(0) + 1;
    m_display.showFailures(paddedNumberText(*m_state.Fehlerzaehler));
    m_display.flash();
}
