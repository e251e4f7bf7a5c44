/*
 * Gives the block two real inputs, one boolean output and a display-name property in its
 * constructor; the overrides answer with fixed names and an empty icon.
 */
#include "benchblocks.h"

BareBlock::BareBlock()
{
    addInPort(CPort(this, QString::fromUtf8("I1"), PortReal));
    addInPort(CPort(this, QString::fromUtf8("I2"), PortReal));
    addOutPort(CPort(this, QString::fromUtf8("O1"), PortBool));
    setProperty("_ShowName", QVariant(QString::fromUtf8("小于等于(D)")));
}

QString BareBlock::typeName()
{
    return QString::fromUtf8("bare");
}

QString BareBlock::showName()
{
    return QString::fromUtf8("小于等于(D)");
}

QIcon BareBlock::icon()
{
    return QIcon();
}
