#pragma once

#include <QString>

#include <cstdio>

// "drahtwacht: message" on to, as the program says trouble.
void complain(std::FILE *to, const QString &message);
// The same on standard error.
void complainOnStandardError(const QString &message);
