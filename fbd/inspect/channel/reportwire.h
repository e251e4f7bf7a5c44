#ifndef REPORTWIRE_H
#define REPORTWIRE_H

#include "model/modulereport.h"

class QDataStream;

// The form a worker's report travels to the supervisor in.  Reading checks every count
// and every enumeration, and marks the stream corrupt on anything out of range.
QDataStream &operator<<(QDataStream &out, const ModuleReport &report);
QDataStream &operator>>(QDataStream &in, ModuleReport &report);

#endif // REPORTWIRE_H
