#ifndef WORDING_H
#define WORDING_H

#include <QtCore/qstring.h>

#include <cerrno>
#include <cstring>

// How the reports word a few things, the same way wherever they are said.

// "1 child process", "3 child processes".
inline QString counted(int count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// "cannot set its memory limit: Operation not permitted", for the call that failed last.
inline QString errnoText(const char *what)
{
    return QLatin1String(what) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
}

// "4 GiB", "256 MiB", "1000 bytes".
inline QString sizeText(qint64 bytes)
{
    static const char *const units[] = {"GiB", "MiB", "KiB"};
    for (int i = 0; i < 3; ++i) {
        const qint64 unit = qint64(1) << (30 - 10 * i);
        if (bytes >= unit && bytes % unit == 0)
            return QString::number(bytes / unit) + QLatin1Char(' ') + QLatin1String(units[i]);
    }
    return QString::number(bytes) + QStringLiteral(" bytes");
}

#endif // WORDING_H
