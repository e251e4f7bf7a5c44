/*
 * Sets up a block with two real inputs and one boolean output, and builds its icon path from
 * typeName(), so "gtet" gives ":/icon/gtet.png".
 */
#include "gtetplugin.h"

gtetPlugin::gtetPlugin()
{
    addInPort(CPort(this, QString::fromUtf8("I1"), PortReal));
    addInPort(CPort(this, QString::fromUtf8("I2"), PortReal));
    addOutPort(CPort(this, QString::fromUtf8("O1"), PortBool));
    setProperty("_ShowName", QVariant(gtetPlugin::showName()));
}

QString gtetPlugin::typeName()
{
    return QString::fromUtf8("gtet");
}

QString gtetPlugin::showName()
{
    return QObject::tr("大于等于(D)");
}

QIcon gtetPlugin::icon()
{
    return QIcon(QString::fromUtf8(":/icon/") + typeName() + QString::fromUtf8(".png"));
}
