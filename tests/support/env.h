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

// Tests that need a process of their own (a second start, a race) re-run their
// own test program as a child: a test file registers one child entry, and the
// test main runs it instead of the tests when VELMORA_TEST_CHILD names a
// scenario. The entry runs after static initialisation, unlike a global
// initialiser would.
using ChildMain = int (*)(const QString& scenario);
bool register_child_main(ChildMain entry);
// Starts this test program as a child running `scenario`.
QString child_env_name();
// Called by the test mains: the child's exit code, or -1 when not a child.
int run_child_if_requested();

}
