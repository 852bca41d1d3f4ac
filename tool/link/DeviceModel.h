// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// The member of the receiver family a build serves, chosen once from the application title. The
// values are the ones the settings and registry file names have always been keyed on.
enum class Model : int
{
    None = 0,
    LX = 1,
    QVRA = 2,
    QVRB = 3,
    QVRC = 4
};

// Radio variants pair remotes and keep a registry; the infrared receiver has a custom code instead.
constexpr bool isRadio(Model model)
{
    return model == Model::QVRA || model == Model::QVRB || model == Model::QVRC;
}

// The technician's extended mode: the send line and option menu stay visible, the setup window
// opens modeless, a transfer leaves the receiver in setup mode, and port errors reach the monitor.
enum class Extended : int
{
    Off = 0,
    On = 1
};
