#ifndef FBDBLOCKGLOBAL_H
#define FBDBLOCKGLOBAL_H

#include <QtCore/qglobal.h>

#if defined(FBD_BLOCK_LIBRARY)
#  define FBD_BLOCK_EXPORT Q_DECL_EXPORT
#else
#  define FBD_BLOCK_EXPORT Q_DECL_IMPORT
#endif

#endif // FBDBLOCKGLOBAL_H
