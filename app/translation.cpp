#include "app/translation.h"

#include <QDir>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace quorvalix {

namespace {

constexpr const char* kFilePrefix = "quorvalix_";
constexpr const char* kSourceLanguage = "ru";

bool LoadInto(QCoreApplication& app, const QString& language, const QString& folder) {
    auto translator = std::make_unique<QTranslator>(&app);
    if (!translator->load(QString::fromLatin1(kFilePrefix) + language, folder)) return false;
    app.installTranslator(translator.release());
    return true;
}

}  // namespace

QString TranslationFolder() {
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../share/quorvalix/translations"));
}

QStringList AvailableLanguages(const QString& folder) {
    QStringList languages{QString::fromLatin1(kSourceLanguage)};
    const QString prefix = QString::fromLatin1(kFilePrefix);
    for (const QString& name : QDir(folder).entryList({prefix + "*.qm"}, QDir::Files, QDir::Name))
        languages << name.mid(prefix.size()).chopped(3);
    return languages;
}

bool InstallTranslation(QCoreApplication& app, const QString& language, const QString& folder) {
    if (!language.isEmpty())
        return language != QLatin1String(kSourceLanguage) && LoadInto(app, language, folder);
    // The user's order decides: LANGUAGE=ru:en keeps the Russian texts although English exists.
    for (const QString& name : QLocale::system().uiLanguages()) {
        const QLocale locale(name);
        if (locale.language() == QLocale::Russian) return false;
        if (locale.language() == QLocale::C) continue;
        const QString code = QLocale::languageToCode(locale.language());
        if (LoadInto(app, code, folder)) return true;
    }
    return false;
}

}  // namespace quorvalix
