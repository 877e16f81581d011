// quorvalix-cli firmware info | pack | decrypt | verify: make and check firmware documents.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "firmware/gost_key_file.h"
#include "firmware/velto_at32_firmware.h"
#include "tools/cli/cli.h"

namespace quorvalix::cli {
namespace {

// verify and decrypt: the deciphered image does not match its digest.
constexpr int kExitDigestMismatch = 3;

// Prefixes the exception text with the file it concerns and always yields the general failure
// code, so each caller can return its result directly.
int Fail(const QString& file, const std::exception& e) {
    PrintError(AboutFile(file, QString::fromUtf8(e.what())));
    return kExitFailed;
}

// One positional argument, or a usage error.
std::optional<QString> OnePositional(const QCommandLineParser& parser, const char* what) {
    // Options are already consumed by the parser, so only the leftover words count here. Zero or
    // more than one both print the message and give nullopt, and every caller turns that into
    // kExitUsage.
    const QStringList rest = parser.positionalArguments();
    if (rest.size() != 1) {
        PrintError(QStringLiteral("expected one %1").arg(what));
        return std::nullopt;
    }
    return rest[0];
}

std::optional<QString> Required(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QString value = parser.value(option);
    // An option given with an empty value counts as missing. The message uses the option's last
    // name, so an option named {"o", "output"} reports "missing --output".
    if (value.isEmpty()) {
        PrintError(QStringLiteral("missing --%1").arg(option.names().last()));
        return std::nullopt;
    }
    return value;
}

void LoadDocument(TVeltoAT32Firmware& fw, const QString& file) {
    // The suffix test ignores case, so "IMAGE.HEX" is read as Intel HEX; any other name, one
    // without a suffix included, goes to the JSON loader.
    if (file.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
        fw.LoadFromHex(file.toStdString());
    else
        fw.LoadFromJson(file.toStdString());
}

int RunInfo(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption jsonOption("json", "Print one JSON object instead of text.");
    parser.addOption(jsonOption);
    parser.addPositionalArgument("FILE",
                                 "Firmware document (.json) or Intel HEX file (.hex); without it, the "
                                 "document carried in this program.",
                                 "[FILE]");
    if (auto exit =
            Parse(parser, args,
                  "Shows a firmware image's identifiers, whether it is enciphered, its sizes and its MD5 "
                  "digest (and whether the digest matches when the plain image is present)."))
        return *exit;
    // FILE is optional for info only, so zero or one positional is accepted here, while the other
    // firmware commands insist on their inputs.
    const QStringList rest = parser.positionalArguments();
    if (rest.size() > 1) {
        PrintError("expected at most one FILE");
        return kExitUsage;
    }
    // This label appears in the printed output and in error messages alike; with no FILE it names
    // the built-in resource with a "(carried) " prefix.
    const QString source = rest.isEmpty() ? QStringLiteral("(carried) ") + kCarriedFirmwareResource : rest[0];
    TVeltoAT32Firmware fw;
    std::optional<bool> md5Matches;
    try {
        if (rest.isEmpty())
            fw.LoadFromResourceJson();
        else
            LoadDocument(fw, rest[0]);
        // A digest can only be checked when a plain image is present. For a document that holds
        // only the enciphered image, md5Matches stays empty, and both the MD5Matches key and the
        // remark after the digest are then left out.
        if (!fw.Binary().empty()) md5Matches = fw.CheckMD5();
    } catch (const std::exception& e) {
        return Fail(source, e);
    }
    nlohmann::ordered_json info = {
        {"file", source.toStdString()},
        {"idVendor", fw.idVendor()},
        {"idProduct", fw.idProduct()},
        {"HardwareVersion", fw.HardwareVersion()},
        {"FirmwareVersion", fw.FirmwareVersion()},
        {"Crypted", fw.Crypted()},
        {"PlainSize", fw.Binary().size()},
        {"CryptedSize", fw.CryptedBinary().size()},
        {"MD5", fw.MD5().ToHex()},
    };
    if (md5Matches) info["MD5Matches"] = *md5Matches;
    // With --json one compact object is printed on a single line and the text form is skipped
    // entirely.
    if (parser.isSet(jsonOption)) {
        std::puts(info.dump().c_str());
        return kExitOk;
    }
    std::printf("File:              %s\n", source.toUtf8().constData());
    // Each identifier is printed twice, in decimal and as four hex digits, so 1155 shows as "1155
    // (0x0483)".
    std::printf("Vendor / product:  %u (0x%04X) / %u (0x%04X)\n", fw.idVendor(), fw.idVendor(),
                fw.idProduct(), fw.idProduct());
    std::printf("Hardware version:  %u\nFirmware version:  %u\n", fw.HardwareVersion(), fw.FirmwareVersion());
    std::printf("Enciphered:        %s\n", fw.Crypted() ? "yes" : "no");
    std::printf("Plain image:       %zu bytes\nEnciphered image:  %zu bytes\n", fw.Binary().size(),
                fw.CryptedBinary().size());
    std::printf("MD5:               %s%s\n", fw.MD5().ToHex().c_str(),
                !md5Matches ? "" : (*md5Matches ? " (matches the image)" : " (DOES NOT match the image)"));
    return kExitOk;
}

int RunPack(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption hexOption("hex", "Intel HEX file of the application flash.", "IN.hex");
    const QCommandLineOption keyOption(
        "key", "Key file (mode 0600): {\"key\": [8 words], \"table\": \"128 hex\"}.", "KEYFILE");
    const QCommandLineOption outOption({"o", "output"}, "Document to write.", "OUT.json");
    parser.addOptions({hexOption, keyOption, outOption});
    if (auto exit =
            Parse(parser, args,
                  "Makes an enciphered firmware document from an Intel HEX file: the image from 0x08020000, "
                  "262,144 bytes, its digest written at offset 512, enciphered with a fresh synchro.\n"
                  "Exit status: 0 done, 1 failed, 2 usage error."))
        return *exit;
    // All three options are read before any return, so a run that misses several of them reports
    // each one.
    const auto hex = Required(parser, hexOption), key = Required(parser, keyOption),
               out = Required(parser, outOption);
    // pack takes no positionals; only the first stray word is named, and it is still a usage
    // error.
    if (!hex || !key || !out || !parser.positionalArguments().isEmpty()) {
        if (!parser.positionalArguments().isEmpty())
            PrintError("unexpected argument " + parser.positionalArguments()[0]);
        return kExitUsage;
    }
    TVeltoAT32Firmware fw;
    // Each stage sits in its own try so the error names the file that stage touched: the HEX input
    // here, the key file next, and the output document last.
    try {
        fw.LoadFromHex(hex->toStdString());
    } catch (const std::exception& e) {
        return Fail(*hex, e);
    }
    try {
        // The key and table must be set before Encrypt below; a key file that cannot be loaded
        // reports its own message, not prefixed with a path.
        const auto keyFile = LoadGostKeyFile(key->toStdString());
        fw.SetGostKey(keyFile.key, keyFile.table);
    } catch (const std::exception& e) {
        PrintError(QString::fromUtf8(e.what()));  // the message names the key file
        return kExitFailed;
    }
    try {
        // Encrypt runs before SaveToJson so the written document holds the enciphered image; a
        // throw from either one is attributed to the output path.
        fw.Encrypt();
        fw.SaveToJson(out->toStdString());
    } catch (const std::exception& e) {
        return Fail(*out, e);
    }
    return kExitOk;
}

// decrypt and verify: load, check the imito, decipher, check the digest.
int DecipherAndCheck(TVeltoAT32Firmware& fw, const QString& document, const QString& key) {
    // Order matters: load, refuse a plain-only document, set the key, decipher (where the imito is
    // checked), then compare the digest. Each step's failure gets its own exit code.
    try {
        fw.LoadFromJson(document.toStdString());
    } catch (const std::exception& e) {
        return Fail(document, e);
    }
    // A document without an enciphered image is refused before the key file is even read, with the
    // general failure code.
    if (!fw.Crypted()) {
        PrintError(document + ": the document holds no enciphered image");
        return kExitFailed;
    }
    try {
        const auto keyFile = LoadGostKeyFile(key.toStdString());
        fw.SetGostKey(keyFile.key, keyFile.table);
    } catch (const std::exception& e) {
        PrintError(QString::fromUtf8(e.what()));
        return kExitFailed;
    }
    try {
        // A throw here gives exit code 1, which keeps an imito failure apart from the digest
        // mismatch (code 3) checked below.
        fw.Decrypt();
    } catch (const std::exception& e) {
        return Fail(document, e);  // "Invalid checksum": wrong key or table, or a damaged document
    }
    try {
        // Reaching this check means the imito matched, so both a false result and an exception
        // from CheckMD5 report kExitDigestMismatch.
        if (!fw.CheckMD5()) {
            PrintError(document + ": the deciphered image does not match its MD5 digest");
            return kExitDigestMismatch;
        }
    } catch (const std::exception& e) {
        PrintError(AboutFile(document, QString::fromUtf8(e.what())));
        return kExitDigestMismatch;
    }
    return kExitOk;
}

// Shared by the help of decrypt and verify; the codes it lists are those DecipherAndCheck returns.
constexpr char kStatusHelp[] =
    "Exit status: 0 imito and MD5 digest match; 1 imito mismatch (\"Invalid checksum\": wrong key or table, "
    "or "
    "a damaged document) or a file could not be read or written; 2 usage error; 3 the imito matched but the "
    "deciphered image does not match its MD5 digest (e.g. a wrong synchro).";

int RunDecrypt(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption keyOption("key", "Key file (mode 0600).", "KEYFILE");
    const QCommandLineOption outOption({"o", "output"}, "Plain image to write.", "OUT.bin");
    parser.addOptions({keyOption, outOption});
    parser.addPositionalArgument("IN.json", "Enciphered firmware document.");
    if (auto exit = Parse(parser, args,
                          std::string("Deciphers a firmware document and writes the plain image; nothing is "
                                      "written unless both the imito and the digest match.\n") +
                              kStatusHelp))
        return *exit;
    // The options are read before the positional, and a failure in any of them returns the usage
    // code after its own message.
    const auto key = Required(parser, keyOption), out = Required(parser, outOption);
    const auto document = OnePositional(parser, "IN.json");
    if (!key || !out || !document) return kExitUsage;
    TVeltoAT32Firmware fw;
    // fw is filled by DecipherAndCheck and reused here, so the plain image is written only after
    // both the imito and the digest matched.
    if (const int status = DecipherAndCheck(fw, *document, *key); status != kExitOk) return status;
    try {
        fw.SaveBin(out->toStdString());
    } catch (const std::exception& e) {
        return Fail(*out, e);
    }
    return kExitOk;
}

int RunVerify(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption keyOption("key", "Key file (mode 0600).", "KEYFILE");
    parser.addOption(keyOption);
    parser.addPositionalArgument("IN.json", "Enciphered firmware document.");
    if (auto exit = Parse(parser, args,
                          std::string("Checks a firmware document: its imito, then the MD5 digest of the "
                                      "deciphered image.\n") +
                              kStatusHelp))
        return *exit;
    const auto key = Required(parser, keyOption);
    const auto document = OnePositional(parser, "IN.json");
    if (!key || !document) return kExitUsage;
    TVeltoAT32Firmware fw;
    const int status = DecipherAndCheck(fw, *document, *key);
    // The confirmation line is printed only on success; every failure was already reported inside
    // DecipherAndCheck, and its code becomes the exit status.
    if (status == kExitOk) std::printf("%s: imito and MD5 digest match\n", document->toUtf8().constData());
    return status;
}

// Each Registration pairs the command words with a one-line summary and the handler that runs
// them.
const Registration kInfo{{"firmware info", "show a firmware document's identifiers and digest", RunInfo}};
const Registration kPack{{"firmware pack", "make an enciphered firmware document from Intel HEX", RunPack}};
const Registration kDecrypt{
    {"firmware decrypt", "decipher a firmware document to a plain image", RunDecrypt}};
const Registration kVerify{{"firmware verify", "check a firmware document's imito and digest", RunVerify}};

}  // namespace
}  // namespace quorvalix::cli
