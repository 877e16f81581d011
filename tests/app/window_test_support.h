#pragma once

// Pieces for driving the window against a simulated target: pirox-sim started as a process on
// loopback, its JSON request log, and private copies of the test key files.

#include <QTest>

#include "tests/common/cli_process.h"
#include "tests/common/sim_process.h"
