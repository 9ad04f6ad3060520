#include "gui/app_startup.h"
#include "utils/update/update_handoff.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>

int main(int argc, char** argv)
{
    // The update hand-off step: started by the program itself as it ends,
    // never by a user; it needs no window and no settings.
    if (argc > 1 && std::strcmp(argv[1], velmora::kUpdateHandoffFlag) == 0) {
        QCoreApplication app(argc, argv);
        return velmora::run_update_handoff(QCoreApplication::arguments().mid(1));
    }
    return velmora::run_application(argc, argv, velmora::default_startup_hooks());
}
