#pragma once

#include "Cause.h"
#include "Mounts.h"
#include "StepError.h"

#include <QString>
#include <QtGlobal>

#include <ctime>
#include <functional>
#include <optional>

class Clock;


// Where share ("type source") was mounted when a test of path last passed on
// it in this process; empty when none did. The mount table forgets the place
// with the share, and the words for a share that is gone name it.
QByteArray shareSeenAt(const QByteArray &share, const QString &path);
// A test of path passed on share, mounted at point.
void noteShareSeen(const QByteArray &share, const QString &path, const QByteArray &point);
// A test of path passed on share: where the mount table has it now.
void noteShareSeen(const QByteArray &share, const QString &path);

// What one write test did on the file system.
struct WriteOutcome
{
    bool ok = false;
    // Why it failed; its error is 0 when it did not.
    Failure failure;
    // Set once the file is open: the number under which it was written.
    std::optional<qint16> fileNumber;
    // Set once the file is open: the record that was written to it.
    std::optional<QString> record;
    // The file system that holds the file's folder, as folderFileSystem()
    // names it; empty when the folder could not be reached.
    QByteArray fileSystem;
    // fileSystem was mounted over the share expected: it is the share now.
    bool shareReplaced = false;
    // fileSystem is the share expected, spelled another way: it follows.
    bool shareRespelled = false;
};

// The share that the test file belongs to, as folderFileSystem() names it.
// An unmounted share leaves its mount point behind as an ordinary local
// folder, where a test would pass; and a share mounted after the program
// started must not be held to the bare folder seen before it. So the share is
// the one the file lay on when the user chose it (kept in the settings), or,
// where that is not known, the one the first passing test found; and a share
// mounted over it later takes its place. Only the last path is remembered: a
// new path starts afresh.
//
// A path that an administrator rolled out names a share, known or not: until
// a test finds one, its folder on the local root file system is a share not
// yet mounted (anyShare is then expected).
class SharePlace
{
public:
    // Expected of a path that names a share not known yet: any file system
    // but the local root. Never a mount's name, which holds a blank.
    static inline const QByteArray anyShare = QByteArrayLiteral("?");

    // What the folder of path must be on, or empty when anything goes.
    QByteArray expectedFor(const QString &path) const;
    // The share known for path: empty when none is.
    QByteArray knownFor(const QString &path) const;
    // The share is known (empty: not known yet; then namesShare: the path
    // still names one).
    void expect(const QString &path, const QByteArray &share, bool namesShare = false);
    // A test of path found its folder on share. True if that made the share known.
    bool learn(const QString &path, bool passed, const QByteArray &share);
    // A test of path found its folder on share, mounted over replaced. True
    // if replaced was the share expected and share is now.
    bool replace(const QString &path, const QByteArray &replaced, const QByteArray &share);

private:
    QString m_path;
    QByteArray m_share;
};

// The file-system steps of the two tests. A step is started and its outcome
// handed to a callback on the calling thread: at once, or later from the
// event loop when the step runs elsewhere. Each started step calls back
// exactly once, unless the access object is destroyed first.
class FileAccess
{
public:
    // found is empty when nothing was found, and failure then says why.
    using LookupDone = std::function<void(const QString &found, const Failure &failure)>;
    using WriteDone = std::function<void(const WriteOutcome &outcome)>;
    // share is empty when the folder could not be reached.
    using IdentifyDone = std::function<void(const QByteArray &share)>;

    virtual ~FileAccess() = default;
    // Name of the first ordinary, non-hidden file that the path matches
    // (* and ? allowed in its last component), or the empty text.
    virtual void startLookup(const QString &path, LookupDone done) = 0;
    // Create or empty the file, write the quoted record line, close it. The
    // record is composed from the clock when the step starts.
    virtual void startWrite(const QString &path, const Clock &clock, WriteDone done) = 0;

    // The share that the folder of path lies on now.
    virtual void startIdentify(const QString &path, IdentifyDone done) = 0;

    // The same steps, waiting for their outcome: for tools and tests.
    QString findFirstFile(const QString &path, int *error = nullptr);
    WriteOutcome writeRecord(const QString &path, const Clock &clock);

    // The test file was chosen before this run, on share (empty: unknown);
    // rolledOut: by an administrator, so that it names a share.
    void expectShare(const QString &path, const QByteArray &share, bool rolledOut = false)
    {
        m_place.expect(path, share, rolledOut);
    }
    // The user has chosen the test file (the same one, maybe): the share its
    // folder lies on now is the one that later tests hold it to. done hears
    // which it is, once known.
    void choosePlace(const QString &path, IdentifyDone done = {});
    QByteArray expectedShare(const QString &path) const { return m_place.knownFor(path); }
    // Told when a test makes the share of a path known, to keep it: a passing
    // test where none was known, or any test that found the known share
    // mounted again under another spelling (replaced is empty for both), or
    // any test that found a share mounted over the one known (replaced).
    using ShareLearned = std::function<void(const QString &path, const QByteArray &share,
                                            const QByteArray &replaced)>;
    void onShareLearned(ShareLearned learned) { m_learned = std::move(learned); }

protected:
    // A test of path, started while expected was the share, found its folder
    // on share; replaced and respelled as its outcome says.
    void learn(const QString &path, bool passed, const QByteArray &share, bool replaced,
               const QByteArray &expected, bool respelled = false)
    {
        if (passed && !share.isEmpty())
            noteShareSeen(share, path);
        if (!(replaced || respelled ? m_place.replace(path, expected, share)
                                    : m_place.learn(path, passed, share)))
            return;
        // The same share under a new name is no new share to announce.
        if (m_learned)
            m_learned(path, share, replaced ? expected : QByteArray());
    }
    // Blocks until a started step has called back.
    virtual void waitForOutcome() {}

    SharePlace m_place;
    ShareLearned m_learned;
};

// Runs the steps directly on the calling thread, calling back before the
// start returns.
class DirectFileAccess final : public FileAccess
{
public:
    void startLookup(const QString &path, LookupDone done) override;
    void startWrite(const QString &path, const Clock &clock, WriteDone done) override;
    void startIdentify(const QString &path, IdentifyDone done) override;
};

// What the read test's lookup found; found is empty when nothing, and
// failure then says why.
struct LookupOutcome
{
    QString found;
    Failure failure;
    // As in WriteOutcome.
    QByteArray fileSystem;
    bool shareReplaced = false;
    bool shareRespelled = false;
};

// The read test's file steps: fails without a lookup when expectedShare is
// not empty and the folder is now on another file system, unless that was
// mounted over the share expected.
LookupOutcome lookupFile(const QString &path, const QByteArray &expectedShare = QByteArray());

// Sets *error (errno or StepError) when nothing is found.
QString findFirstFile(const QString &path, int *error = nullptr);

// The write test's file steps for a record composed beforehand. When
// expectedShare is not empty and the folder is now on another file system
// that was not mounted over it, fails before anything is opened.
WriteOutcome writeRecordLine(const QString &path, const QByteArray &record,
                             const QByteArray &expectedShare = QByteArray());

// The record text of a write test at time t, in the locale's character set.
QByteArray recordText(const std::tm &t);

// Shell-style match of a whole name against a pattern with * and ? only.
bool wildcardMatch(QStringView pattern, QStringView name);
