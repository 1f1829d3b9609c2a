#pragma once

#include <QString>
#include <QtGlobal>

#include <ctime>
#include <optional>

class Clock;

// What one write test did on the file system.
struct WriteOutcome
{
    bool ok = false;
    // Set once the file is open: the number under which it was written.
    std::optional<qint16> fileNumber;
    // Set once the record was composed.
    std::optional<QString> record;
};

// The file-system steps of the two tests. They touch no shared state, so an
// implementation may run them away from the GUI thread.
class FileAccess
{
public:
    virtual ~FileAccess() = default;
    // Name of the first ordinary, non-hidden file that the path matches
    // (* and ? allowed in its last component), or the empty text.
    virtual QString findFirstFile(const QString &path) = 0;
    // Create or empty the file, write the quoted record line, close it.
    virtual WriteOutcome writeRecord(const QString &path, const Clock &clock) = 0;
};

// Runs the steps directly on the calling thread.
class DirectFileAccess final : public FileAccess
{
public:
    QString findFirstFile(const QString &path) override;
    WriteOutcome writeRecord(const QString &path, const Clock &clock) override;
};

QString findFirstFile(const QString &path);
WriteOutcome writeRecord(const QString &path, const Clock &clock);

// The record text of a write test at time t, in the locale's character set.
QByteArray recordText(const std::tm &t);

// Shell-style match of a whole name against a pattern with * and ? only.
bool wildcardMatch(QStringView pattern, QStringView name);
