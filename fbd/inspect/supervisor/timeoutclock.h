#ifndef TIMEOUTCLOCK_H
#define TIMEOUTCLOCK_H

#include <QtCore/qelapsedtimer.h>

// A module's time: it runs from the moment the worker takes the module to its report,
// but only while the supervisor waits for it, so that nothing the supervisor does
// meanwhile (writing a report out to a slow reader, say) is counted against the module.
class TimeoutClock
{
public:
    void start()
    {
        m_spent = 0;
        m_started = true;
        m_timer.start();
    }
    void pause()
    {
        if (m_started && m_timer.isValid()) {
            m_spent += m_timer.elapsed();
            m_timer.invalidate();
        }
    }
    void resume()
    {
        if (m_started && !m_timer.isValid())
            m_timer.start();
    }
    qint64 elapsed() const { return m_spent + (m_timer.isValid() ? m_timer.elapsed() : 0); }

private:
    QElapsedTimer m_timer;
    qint64 m_spent = 0;
    bool m_started = false;
};

#endif // TIMEOUTCLOCK_H
