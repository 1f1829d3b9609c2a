/*
 * Prints a message as one prefixed UTF-8 line to a stream.
 */
#include "Complaint.h"

void complain(std::FILE *to, const QString &message)
{
    std::fprintf(to, "drahtwacht: %s\n", message.toUtf8().constData());
}

void complainOnStandardError(const QString &message)
{
    complain(stderr, message);
}
