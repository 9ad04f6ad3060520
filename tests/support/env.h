#pragma once

#include <QString>

namespace velmora::test {

// Points HOME at a fresh temporary folder for the whole test program, so no
// test ever reads or writes the developer's own settings. Call before any
// Qt object or process-wide singleton exists.
void isolate_home();

// The temporary HOME chosen by isolate_home().
QString test_home();

// A fresh empty folder under the temporary HOME, for one test.
QString make_temp_dir(const QString& prefix = QStringLiteral("t"));

// Path of a fixture under tests/data.
QString data_path(const QString& relative);

}
