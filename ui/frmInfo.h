#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

struct Module1;

// The red flash window: names the failed test and the failure count, then
// closes and destroys itself half a second after it was created.
class frmInfo : public QWidget
{
    Q_OBJECT

public:
    // Creating the window is loading it: the labels are filled at once and the
    // 500 ms start counting.
    frmInfo(const Module1 &state, QWidget *owner);

    // Shows it without taking the keyboard focus, centred on its owner; under
    // Wayland it is drawn inside its owner.
    void showCentred();

    // True once the window has closed itself; it is deleted soon after.
    bool isUnloaded() const { return m_unloaded; }

    QLabel *const lblFehlertext;
    QLabel *const lblFehlerzahlinfo;
    QTimer timEntladen;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void timEntladen_Timer();

    const Module1 &m_state;
    bool m_unloaded = false;
};
