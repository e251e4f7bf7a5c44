// fbd-inspect: loads block modules the way the editor does and shows what it would see.
// One program, three kinds of process: the run (cli/, and the supervisor/ of its
// workers), a worker (worker/) and, on Unix, the subreaper between them (worker/subreaper).
// What needs QtGui is a library the program loads where a process needs it (gui/).

#include "cli/options.h"
#include "cli/orchestration.h"
#include "gui/guilibrary.h"
#include "worker/subreaper.h"
#include "worker/workermain.h"

#include <QtCore/qcoreapplication.h>

#include <cstdlib>
#include <memory>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

// Blocks' icons and drawing need QtGui's application, with a platform, and the library of
// what needs QtGui (gui/guiparts.h); a supervisor that draws nothing loads neither, and
// starts faster.
bool needsGuiApplication(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "--worker" || argument == "--in-process" || argument == "--render"
            || argument.startsWith("--render="))
            return true;
    }
    return false;
}

// Started by a supervisor as its worker: the option, and the variable that only a
// supervisor sets.
bool isWorker(int argc, char *argv[])
{
    return argc > 1 && qstrcmp(argv[1], "--worker") == 0
        && qgetenv(workerHandshakeVariable) == "1";
}

// Standard input, output and error open, on the null device where they were closed:
// else the run's own first descriptors would take their numbers, and a report be
// written into a worker's channel.
void openStandardDescriptors()
{
#ifdef Q_OS_UNIX
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest number free is this one.
        const int null = open("/dev/null", O_RDWR);
        if (null > fd)
            close(null);
    }
#endif
}

// The application this process needs, made before anything reads the arguments; null
// where the library it needs cannot be loaded, which says why.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> app;
    if (needsGuiApplication(argc, argv)) {
        const GuiParts *const gui = GuiLibrary::load();
        if (!gui)
            return app;
        app.reset(gui->makeApplication(argc, argv, isWorker(argc, argv)));
    } else {
        app.reset(new QCoreApplication(argc, argv));
    }
    QCoreApplication::setApplicationName(QStringLiteral("fbd-inspect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FBD_VERSION));
    return app;
}

} // namespace

int main(int argc, char *argv[])
{
    openStandardDescriptors();
#ifdef Q_OS_UNIX
    // A plain worker's subreaper stays out of everything that follows.
    if (argc > 2 && isWorker(argc, argv) && qstrcmp(argv[2], "--subreaper") == 0)
        subreaperMain(argc, argv);
#endif
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    if (!app)
        return EXIT_FAILURE;
    CommandLine line;
    int status = 0;
    if (!parseCommandLine(QCoreApplication::arguments(), &line, &status))
        return status;
    if (line.worker)
        return GuiLibrary::parts()->workerMain(line.inspect, line.stages, line.withIcons, line.confinement);
    return orchestrateRun(line.run);
}
