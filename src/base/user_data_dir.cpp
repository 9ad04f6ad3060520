/*
 * Appends a fixed relative path to the home folder on every call.
 */
#include "base/user_data_dir.h"

#include <QDir>

namespace velmora {

QString get_user_data_dir()
{
    return QDir::homePath() + QStringLiteral("/.config/velmora");
}

}
