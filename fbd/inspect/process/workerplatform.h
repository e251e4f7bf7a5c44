#ifndef WORKERPLATFORM_H
#define WORKERPLATFORM_H

#include <QtCore/qbytearray.h>

// The Qt platform a worker starts on, given the caller's QT_QPA_PLATFORM.  A worker has
// no display and opens no window: Qt's minimal platform, or the offscreen one where the
// caller names it, each with the options given.  Any other, xcb or wayland as a desktop
// session names them, would end the worker as its application starts.
inline QByteArray workerPlatform(const QByteArray &named)
{
    const int colon = named.indexOf(':');
    const QByteArray name = colon < 0 ? named : named.left(colon);
    return name == "minimal" || name == "offscreen" ? named : QByteArray("minimal");
}

#endif // WORKERPLATFORM_H
