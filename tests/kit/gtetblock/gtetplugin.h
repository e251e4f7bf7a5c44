#ifndef GTETPLUGIN_H
#define GTETPLUGIN_H

#include <cblock.h>

// The greater-than-or-equal comparison block: inputs I1 and I2, output O1.
class gtetPlugin : public CBlock
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CBlock_iid)
    Q_INTERFACES(CBlock)

public:
    Q_INVOKABLE gtetPlugin();

    QString typeName() override;
    QString showName() override;
    QIcon icon() override;
};

#endif // GTETPLUGIN_H
