#pragma once

#include "Cause.h"

// Which kind of cause a failed test's steps saw: what the file steps and the
// mount table found, and, where they are vague (a time limit, an I/O
// error), what a check of the share's server found (reach).
Cause failureCause(bool readTest, const QString &path, const Failure &failure,
                   Reach reach = Reach::Unknown);
