#ifndef LIBRARYFILE_H
#define LIBRARYFILE_H

#include <QtCore/qstring.h>
#include <QtCore/qstringlist.h>

// What a file is, told by its own bytes, without mapping it as a library.
namespace LibraryFile {

// Why the file at `path` cannot be a library at all (missing, unreadable, empty, text,
// no ELF, PE or Mach-O header), or an empty string when it may be one.
QString whyNotALibrary(const QString &path);

// Why the library at `path` is damaged or truncated (headers or segments that lie outside
// the file or do not fit together), or an empty string when its headers are sound.
QString damage(const QString &path);

// How a plug-in's metadata is written: CBOR, as moc writes it from Qt 5.13 on ("QTMETADATA !"
// and a four-byte header), or binary JSON, as earlier releases write it ("QTMETADATA  qbjs").
enum class MetadataFormat { Unknown, Cbor, BinaryJson };

// The format of the metadata in the file at `path`, taken where Qt's loader takes it when
// it reads the file without loading it: the last "QTMETADATA " in the file.
MetadataFormat metadataFormat(const QString &path);

// The interface identifier and class name of the plug-in metadata in the file at `path`,
// read from its bytes where metadataFormat() finds them: an empty string for each where
// the file holds none that can be read.
struct PluginNames
{
    QString iid;
    QString className;
};
PluginNames pluginNames(const QString &path);

// The names the library at `path` exports, sorted: on ELF the defined global and weak
// symbols of its dynamic symbol table (the linker's own, such as `_end`, among them), on PE
// the names of its export directory.  False, with `why`, when they cannot be read.
bool exportedNames(const QString &path, QStringList *names, QString *why);

} // namespace LibraryFile

#endif // LIBRARYFILE_H
