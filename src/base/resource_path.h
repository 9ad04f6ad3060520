#pragma once

// Where the program's own files are: the executable, the shipped data folder
// and the report image folder.

#include <QString>

namespace velmora {

// Full path of the running executable (/proc/self/exe, else argv[0] made absolute, else the current folder).
QString get_executable_path();
QString get_executable_dir();
// The shipped data folder joined with a relative path; no existence check.
QString get_resource_path(const QString& relative_path);
// The folder "cmt-weather" beside the executable, created when missing; empty when it cannot be.
QString get_cmt_weather_cache_root();

// Tests and local trials point the data folder elsewhere (empty restores the default).
void set_resource_root_override(const QString& folder);
QString get_resource_root();

}
