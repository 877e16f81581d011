#include "app/translation.h"

#include <QDir>
#include <QLocale>
#include <memory>

#include "update/update_image.h"

namespace quorvalix {

namespace {

constexpr const char* kFilePrefix = "quorvalix_";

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

QString ChooseLanguage(const QStringList& preferred, const QStringList& available) {
    for (const QString& name : preferred) {
        const QLocale::Language language = QLocale(name).language();
        // QLocale("C") and unknown names: no language the user chose.
        if (language == QLocale::C || language == QLocale::AnyLanguage) continue;
        const QString code = QLocale::languageToCode(language);
        if (available.contains(code)) return code;
    }
    return QString::fromLatin1(kSourceLanguage);
}

QTranslator* InstallTranslation(QCoreApplication& app, const QString& language, const QString& folder) {
    if (language == QLatin1String(kSourceLanguage)) return nullptr;
    auto translator = std::make_unique<QTranslator>(&app);
    if (!translator->load(QString::fromLatin1(kFilePrefix) + language, folder)) return nullptr;
    app.installTranslator(translator.get());
    return translator.release();
}

QString WindowLanguage() {
    // Each translation names its own language here, so the texts that are not tr() strings (the
    // face catalogue's names) follow whatever translation is installed.
    return QCoreApplication::translate("quorvalix::Language", "ru",
                                       "the code of this translation's language");
}

QString FailureText(const std::string& text) {
    // The engine and the history add details after the step's text ("... at offset 5120"): those
    // are not Russian and stay as they are.
    const QString whole = QString::fromStdString(text);
    for (const char* source :
         {update::kTextBeginFailed, update::kTextWriteFailed, update::kTextVerifyFailed}) {
        const QString russian = QString::fromUtf8(source);
        if (whole.startsWith(russian))
            return QCoreApplication::translate("quorvalix::update", source) + whole.mid(russian.size());
    }
    return whole;
}

}  // namespace quorvalix
