#pragma once

#include <QString>

// The per-user settings store: one file per application under the user's
// configuration directory ($XDG_CONFIG_HOME, else ~/.config), sections as INI groups.
class SettingsStore
{
public:
    explicit SettingsStore(QString baseDir = defaultBaseDir());

    QString read(const QString &app, const QString &section, const QString &key,
                 const QString &defaultValue) const;
    // True when the value reached the file; the caller may ignore it.
    bool write(const QString &app, const QString &section, const QString &key, const QString &value);

    QString filePath(const QString &app) const;
    static QString defaultBaseDir();

private:
    static bool isUsable(const QString &file);

    QString m_baseDir;
};

// The one setting the program keeps: the path of the test file, and beside
// it the share the file lay on when it was chosen ("type source" from the
// mount table), so that a test started before the share is mounted fails.
namespace TestPathSetting {
inline const QString app = QStringLiteral("Drahtwacht");
inline const QString section = QStringLiteral("konfig");
inline const QString key = QStringLiteral("Pfad");
inline const QString shareKey = QStringLiteral("Freigabe");

QString read(const SettingsStore &store);
// Also forgets the share of the path before.
bool write(SettingsStore &store, const QString &path);
QByteArray readShare(const SettingsStore &store);
bool writeShare(SettingsStore &store, const QByteArray &share);
} // namespace TestPathSetting
