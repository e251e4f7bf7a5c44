/*
 * Fills a port from its constructor arguments, holding the block as a bare pointer it does not
 * delete, and maps data types to enumerator names.
 */
#include "cport.h"

#include <utility>

CPort::CPort(CBlock *block, QString name, EPortDataType dataType)
    : m_block(block), m_name(std::move(name)), m_dataType(dataType)
{
}

QString portDataTypeName(EPortDataType type)
{
    switch (type) {
    case PortReal:
        return QStringLiteral("PortReal");
    case PortInteger:
        return QStringLiteral("PortInteger");
    case PortBool:
        return QStringLiteral("PortBool");
    }
    return QString();
}
