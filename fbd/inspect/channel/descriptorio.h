#ifndef DESCRIPTORIO_H
#define DESCRIPTORIO_H

#include <QtCore/qbytearray.h>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#  include <io.h>
#else
#  include <unistd.h>
#endif

// Writes all of `bytes` to the descriptor `fd`, through short writes and interruptions;
// false once it cannot (the other end gone).
inline bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
#ifdef Q_OS_WIN
        const int written = _write(fd, data, unsigned(std::min<qint64>(left, 1 << 30)));
#else
        const ssize_t written = ::write(fd, data, size_t(left));
#endif
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

#endif // DESCRIPTORIO_H
