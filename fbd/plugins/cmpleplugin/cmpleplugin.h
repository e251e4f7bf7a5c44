#ifndef CMPLEPLUGIN_H
#define CMPLEPLUGIN_H

#include <cblock.h>

// The less-than-or-equal comparison block: inputs I1 and I2, output O1.
class cmplePlugin : public CBlock
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CBlock_iid)
    Q_INTERFACES(CBlock)

public:
    Q_INVOKABLE cmplePlugin();
    ~cmplePlugin() override;

    QString typeName() override;
    QString showName() override;
    QIcon icon() override;
};

#endif // CMPLEPLUGIN_H
