/*
 * A plug-in whose root object is a bare QObject.
 */
#include <QtCore/qobject.h>

class EmptyPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.fbd.bench.EmptyPlugin/1.0")
};

#include "emptyplugin.moc"
