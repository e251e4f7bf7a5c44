#ifndef OPENEDFILE_H
#define OPENEDFILE_H

#include <QtCore/qstring.h>

// The module's file, opened once when its inspection begins, so that everything the
// inspection reads of it, and the library the loader maps, can be held to that one file:
// a file replaced meanwhile under the same name is told, never reported as a mix of two.
// Linux only; elsewhere every question is answered as if nothing had changed.
class OpenedFile
{
public:
    // `opened`, if not -1, is the file opened already, taken over.
    explicit OpenedFile(const QString &path, int opened = -1);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // The path to read the opened file by: its descriptor's, where there is one.
    QString readPath() const;
    // Whether the name still leads to the opened file.
    bool stillNamed() const;
    // Whether what failed to be read by the name may have been another file than the
    // opened one: the name leads elsewhere now, or to a file this process may not open
    // (a confinement that lets it open the opened file alone, and no other by its name).
    bool replacedAtFailure() const;
    // Whether the opened file is among the files mapped into this process.
    bool mapped() const;

private:
    QString m_path;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

#endif // OPENEDFILE_H
