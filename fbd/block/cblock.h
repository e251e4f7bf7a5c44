#ifndef CBLOCK_H
#define CBLOCK_H

#include "fbdblockglobal.h"
#include "cport.h"

#include <QtCore/qobject.h>
#include <QtCore/qvariant.h>
#include <QtCore/qvector.h>
#include <QtGui/qicon.h>

// The base of every block type a block module contributes.  A module's plug-in class
// derives from it and names it as its plug-in interface; the editor takes the module's
// root block as a CBlock and creates further blocks through the class's meta-object.
//
// The order of the virtual operations is part of the interface: modules built against
// one release of this library call them through the vtable.
class FBD_BLOCK_EXPORT CBlock : public QObject
{
    Q_OBJECT

public:
    CBlock();
    virtual ~CBlock();

    // The short key that identifies the block type, also the base name of its icon file.
    virtual QString typeName() = 0;
    // The translated name the editor shows for the block type.
    virtual QString showName() = 0;
    // The name the editor shows for the property `name`.  Default: `name` itself.
    virtual QString propertyShowName(QString name);
    // A description of what is wrong with the block's settings.  Default: empty, no fault.
    virtual QString selfCheck();
    // Opens the block's own settings window for `arg`.  Default: the block has none.
    virtual void customWindow(QString arg);
    // The picture the editor shows for the block type.
    virtual QIcon icon() = 0;

    // Ports, in the order they were added.  The block keeps its own copies.
    void addInPort(CPort port);
    void addOutPort(CPort port);
    QVector<CPort> inPorts() const { return m_inPorts; }
    QVector<CPort> outPorts() const { return m_outPorts; }

protected:
    bool event(QEvent *event) override;

private:
    QVector<CPort> m_inPorts;
    QVector<CPort> m_outPorts;
};

#define CBlock_iid "FBD Interface/1.0"
Q_DECLARE_INTERFACE(CBlock, CBlock_iid)

#endif // CBLOCK_H
