#include "cmpleplugin.h"

cmplePlugin::cmplePlugin()
{
    addInPort(CPort(this, QString::fromUtf8("I1"), PortReal));
    addInPort(CPort(this, QString::fromUtf8("I2"), PortReal));
    addOutPort(CPort(this, QString::fromUtf8("O1"), PortBool));
    // The name as translated now; showName() translates anew on every call.
    setProperty("_ShowName", QVariant(cmplePlugin::showName()));
}

cmplePlugin::~cmplePlugin()
{
}

QString cmplePlugin::typeName()
{
    return QString::fromUtf8("ltet");
}

QString cmplePlugin::showName()
{
    // QObject's tr, not this class's: the editor's translations use the context "QObject".
    return QObject::tr("小于等于(D)");
}

QIcon cmplePlugin::icon()
{
    return QIcon(QString::fromUtf8(":/icon/") + typeName() + QString::fromUtf8(".png"));
}
