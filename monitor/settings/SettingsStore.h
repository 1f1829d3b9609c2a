#pragma once

#include "TestPathStore.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The settings store: one file per application under the user's
// configuration directory ($XDG_CONFIG_HOME, else ~/.config), sections as INI
// groups. Where the user's file has no value, the same file in the folders
// of defaults ($XDG_CONFIG_DIRS, else /etc/xdg) gives it, the first that
// has one; an administrator sets up every desk there. Only the user's file
// is ever written.
//
// Every step here waits for the file: where the folder may lie on a file
// server, the program takes the steps in a process of its own
// (GuardedSettings).
class SettingsStore : public TestPathStore
{
public:
    // The user's folder and the folders of defaults that this session names.
    static SettingsStore forThisUser();
    explicit SettingsStore(QString baseDir, QStringList defaultDirs = {});

    // A file that cannot be read or holds something odd is passed over and
    // said here, once per file and reason, in German.
    void setComplaint(std::function<void(const QString &)> complain) { m_complain = std::move(complain); }

    struct Found
    {
        QString value;
        QString file;  // where it came from
    };
    std::optional<Found> find(const QString &app, const QString &section, const QString &key) const;
    QString read(const QString &app, const QString &section, const QString &key,
                 const QString &defaultValue) const;
    // The value in one file only: what belongs to a value found there.
    std::optional<QString> readIn(const QString &file, const QString &section, const QString &key) const;
    // True when the value reached the user's file; a failure is also said.
    bool write(const QString &app, const QString &section, const QString &key, const QString &value);

    QString filePath(const QString &app) const;

    // The test file's path and share, through TestPathSetting.
    Stored readTestPath() override;
    void writeTestPath(const QString &path) override;
    void writeShare(const QByteArray &share) override;
    static QString defaultBaseDir();
    // $XDG_CONFIG_DIRS as the desktop convention reads it: absolute folders
    // only, most important first, /etc/xdg when it names none.
    static QStringList defaultDirsFrom(const QByteArray &xdgConfigDirs);

private:
    void complain(const QString &file, const QString &reason) const;

    QString m_baseDir;
    QStringList m_defaultDirs;
    std::function<void(const QString &)> m_complain;
    mutable QSet<QString> m_said;
};

// The one setting the program keeps: the path of the test file, and beside
// it the share the file lay on when it was chosen ("type source" from the
// mount table), so that a test started before the share is mounted fails.
// The share counts only from the file that gave the path.
namespace TestPathSetting {
inline const QString app = QStringLiteral("Drahtwacht");
inline const QString section = QStringLiteral("konfig");
inline const QString key = QStringLiteral("Pfad");
inline const QString shareKey = QStringLiteral("Freigabe");

QString read(const SettingsStore &store);
// Also forgets the share of the path before.
bool write(SettingsStore &store, const QString &path);
QByteArray readShare(const SettingsStore &store);
// The path came from the folders of defaults, not the user's own file.
bool rolledOut(const SettingsStore &store);
// Kept only beside a path of the user's own: a default's share is the
// administrator's to give.
bool writeShare(SettingsStore &store, const QByteArray &share);
} // namespace TestPathSetting
