#include "SettingsStore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

SettingsStore::SettingsStore(QString baseDir) : m_baseDir(std::move(baseDir)) {}

QString SettingsStore::defaultBaseDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::filePath(const QString &app) const
{
    return m_baseDir + u'/' + app + u'/' + app + QStringLiteral(".conf");
}

bool SettingsStore::isUsable(const QString &file)
{
    // Anything but a regular file (a FIFO would block the start for good)
    // is not a settings file we can read or replace.
    const QFileInfo info(file);
    return !info.exists() || info.isFile();
}

QString SettingsStore::read(const QString &app, const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    if (!isUsable(filePath(app)))
        return defaultValue;
    const QSettings settings(filePath(app), QSettings::IniFormat);
    const QVariant value = settings.value(section + u'/' + key);
    // A value that is not a single text (a damaged file) counts as missing.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return defaultValue;
    return value.toString();
}

bool SettingsStore::write(const QString &app, const QString &section, const QString &key,
                          const QString &value)
{
    if (!isUsable(filePath(app)))
        return false;
    QSettings settings(filePath(app), QSettings::IniFormat);
    settings.setValue(section + u'/' + key, value);
    // Without sync() a value set just before the process dies is lost.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

namespace TestPathSetting {

QString read(const SettingsStore &store)
{
    return store.read(app, section, key, QString());
}

bool write(SettingsStore &store, const QString &path)
{
    const bool forgotten = readShare(store).isEmpty() || writeShare(store, QByteArray());
    return store.write(app, section, key, path) && forgotten;
}

QByteArray readShare(const SettingsStore &store)
{
    // Byte for byte: the mount table's names need not be UTF-8.
    return store.read(app, section, shareKey, QString()).toLatin1();
}

bool writeShare(SettingsStore &store, const QByteArray &share)
{
    return store.write(app, section, shareKey, QString::fromLatin1(share));
}

} // namespace TestPathSetting
