#pragma once

#include <QString>

class QObject;

namespace velmora {

// Local socket name that marks a running instance.
inline constexpr const char* _SINGLETON_KEY = "Velmora_Tremline_SingleInstance";

// Full path of the instance socket in the per-user runtime folder, so another
// user can neither see nor block the name.
QString single_instance_server_path();

// True when this process may run: it is the first instance, the build is a
// development build, or the guard cannot work here. False when another
// instance already listens. The listening server is parented to `owner` and
// lives as long as it does.
bool try_acquire_single_instance(QObject* owner, bool packaged_build);

}
