#ifndef PATHS_H
#define PATHS_H

#include <QtCore/qstring.h>
#include <QtCore/qvector.h>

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

// A path resolved once, as the system resolves it: what every later step reads in place
// of the file system (the sandbox's binds, the confinement's rules).  For a module, the
// canonical path is what a worker is told of (in its request, its sandbox's binds and its
// rules), so that the worker needs none of the links that led there, and the module's
// $ORIGIN is where the sandbox binds what lies beside it.
struct Resolved
{
    QString path;      // absolute(), as named
    QString canonical; // resolved(): empty where nothing is there
    bool folder = false;
    // What a worker is told of and opens: the canonical path, or the path where nothing
    // is there.
    QString opened() const { return canonical.isEmpty() ? path : canonical; }
};
Resolved resolve(const QString &path);


// The canonical path of the file QTranslator::load(`name`) reads ("x" may load "x.qm",
// "x_de" may load "x.qm"), or an empty string where it finds none.
QString translationFile(const QString &name);

// Whether `path` is `folder` or lies below it; both canonical or both absolute.
bool within(const QString &path, const QString &folder);

// A symbolic link met on the way to a file, and where it leads.
struct Link
{
    QString path;   // where the link is, every link before it already followed
    QString target; // the canonical path it leads to
};

// Each link the system follows as it resolves `path`, in order, where each link is
// taken to lead straight to its canonical target: made again so in a sandbox that binds
// only canonical paths, they lead the same way.  Empty off Unix, where nothing is bound.
QVector<Link> linksOn(const QString &path);

} // namespace Paths

#endif // PATHS_H
