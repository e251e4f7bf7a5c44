#include "cblock.h"

#include <utility>

CBlock::CBlock() = default;

CBlock::~CBlock() = default;

QString CBlock::propertyShowName(QString name)
{
    return name;
}

QString CBlock::selfCheck()
{
    return QString();
}

void CBlock::customWindow(QString arg)
{
    Q_UNUSED(arg);
}

void CBlock::addInPort(CPort port)
{
    m_inPorts.append(std::move(port));
}

void CBlock::addOutPort(CPort port)
{
    m_outPorts.append(std::move(port));
}

// Dynamic-property changes (a block's "_ShowName" among them) arrive here; the base has
// nothing to add to QObject's handling.
bool CBlock::event(QEvent *event)
{
    return QObject::event(event);
}
