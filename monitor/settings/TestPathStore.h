#pragma once

#include <QByteArray>
#include <QString>

// Where the main window keeps, between runs, the path of the test file and
// the share it lies on.
class TestPathStore
{
public:
    virtual ~TestPathStore() = default;

    struct Stored
    {
        QString path;
        // "type source" from the mount table; empty when not known.
        QByteArray share;
        // The path came from an administrator's defaults, not the user's
        // own settings: it names a share, known or not.
        bool rolledOut = false;
    };
    virtual Stored readTestPath() = 0;
    // Forgets the share of the path before.
    virtual void writeTestPath(const QString &path) = 0;
    // Kept only beside a path of the user's own: a default's share is the
    // administrator's to give.
    virtual void writeShare(const QByteArray &share) = 0;
};
