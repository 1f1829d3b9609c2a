#pragma once

#include <QString>

// Why a step failed, in German, whatever locale the program runs under: the
// report sets none, and the log's readers read German.
namespace ErrorWords {
// The system's own words for errno error, in German where the system has them.
QString system(int error);
// Why a step on a file of the program's own failed (error: errno or StepError).
QString reason(int error);
// Why a file of the program's own (the log, the settings) cannot be used:
// what stands in its way.
QString fileTrouble(int error);
} // namespace ErrorWords
