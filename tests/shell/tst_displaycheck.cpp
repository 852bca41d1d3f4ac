// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "DisplayCases.h"

#include "shell/DisplayCheck.h"

// Whether the tool can show its window, decided before the application object is made: the
// platform Qt would start on, from the arguments and the environment.
class TestDisplayCheck : public QObject
{
    Q_OBJECT

private slots:
    void lacksDisplay_data() { addDisplayCases(); }
    void lacksDisplay()
    {
        QFETCH(bool, lacks);
        const auto [arguments, environment] = displayCase<DisplayCheck::Environment>();
        const std::vector<const char*> argv = argvOf(arguments);
        QCOMPARE(DisplayCheck::lacksDisplay(int(argv.size()), argv.data(), environment), lacks);
    }
};

QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_displaycheck.moc"
