#ifndef CPORT_H
#define CPORT_H

#include "fbdblockglobal.h"

#include <QtCore/qstring.h>

class CBlock;

// What a port carries.  The numbers are part of the editor's file format.  The fixed
// underlying type makes a number outside the list a value a host can read and reject,
// rather than undefined behaviour.
enum EPortDataType : int {
    PortReal = 0,
    PortInteger = 1,
    PortBool = 2
};

// The enumerator's name ("PortReal", ...), or an empty string for a number outside it.
FBD_BLOCK_EXPORT QString portDataTypeName(EPortDataType type);

// A port of a block: which block it belongs to, its name and its data type.
class FBD_BLOCK_EXPORT CPort
{
public:
    CPort(CBlock *block, QString name, EPortDataType dataType);

    CBlock *block() const { return m_block; }
    QString name() const { return m_name; }
    EPortDataType dataType() const { return m_dataType; }

private:
    CBlock *m_block;
    QString m_name;
    EPortDataType m_dataType;
};

#endif // CPORT_H
