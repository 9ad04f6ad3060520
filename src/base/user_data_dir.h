#pragma once

#include <QString>

namespace velmora {

// The per-user folder of settings, logs and caches: $HOME/.config/velmora.
// Built from the home folder; not created here.
QString get_user_data_dir();

}
