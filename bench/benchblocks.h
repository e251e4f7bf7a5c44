#ifndef BENCHBLOCKS_H
#define BENCHBLOCKS_H

#include <cblock.h>

// The least block with the same ports and "_ShowName" as the less-or-equal block: the
// floor for what a block costs on the heap.
class BareBlock : public CBlock
{
public:
    BareBlock();
    QString typeName() override;
    QString showName() override;
    QIcon icon() override;
};

#endif // BENCHBLOCKS_H
