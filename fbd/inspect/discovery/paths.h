#ifndef PATHS_H
#define PATHS_H

#include <QtCore/qstring.h>

// How the run resolves a path, the one way for every use.
namespace Paths {

// Made absolute without resolving "..": "link/../x" is what the system makes of it, not
// "x".  What a report shows for a named path.
QString absolute(const QString &path);

// As the system resolves it, links and ".." followed: what is opened, bound into the
// sandbox and handed to a worker.  Empty when nothing is there.
QString resolved(const QString &path);

// resolved(path), or where nothing is there yet, absolute(path).
QString resolvedOrAbsolute(const QString &path);

} // namespace Paths

#endif // PATHS_H
