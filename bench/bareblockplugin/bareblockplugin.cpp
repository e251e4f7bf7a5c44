// The second floor for loading: a block module whose root block is the bare block, with
// the same three ports and "_ShowName" as the less-or-equal block but no icon resource
// and no translation.
#include "benchblocks.h"

class BareBlockPlugin : public BareBlock
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CBlock_iid)
    Q_INTERFACES(CBlock)

public:
    Q_INVOKABLE BareBlockPlugin() = default;
};

#include "bareblockplugin.moc"
