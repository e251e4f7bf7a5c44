#ifndef FBDBLOCKGLOBAL_H
#define FBDBLOCKGLOBAL_H

#include <QtCore/qglobal.h>

// The editor is a Qt 5 program, and loads only plug-ins built against Qt 5.
#if QT_VERSION < 0x050000 || QT_VERSION >= 0x060000
#  error "fbd_block is for Qt 5: the editor loads only block modules built against Qt 5, and this build uses another major version of Qt"
#endif

#if defined(FBD_BLOCK_LIBRARY)
#  define FBD_BLOCK_EXPORT Q_DECL_EXPORT
#else
#  define FBD_BLOCK_EXPORT Q_DECL_IMPORT
#endif

#endif // FBDBLOCKGLOBAL_H
