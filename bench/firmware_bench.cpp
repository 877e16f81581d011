// Firmware image benchmarks over one 262,144-byte image: GOST 28147-89 (the block rate, the
// system's chaining mode both ways, imito) against the GOST 28147-89 of OpenSSL's gost engine,
// MD5 against OpenSSL's MD5, and loading the carried document against a plain memory copy.
// Prints a table of ratios at the end (goals: GOST >= 1.0x, MD5 >= 0.8x).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "firmware/mylib_cyphers.h"
#include "firmware/mylib_intel_hex.h"
#include "firmware/mylib_md5.h"
#include "firmware/velto_at32_firmware.h"
#include "platform/base64.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

#if __has_include(<openssl/evp.h>)
// Defined only when OpenSSL's headers are present; without it the engine and OpenSSL MD5
// benchmarks are never registered, so PrintRatio reports their rows as skipped.
#define QUORVALIX_HAVE_OPENSSL 1
#include <openssl/engine.h>
#include <openssl/evp.h>
#endif

namespace {

using namespace quorvalix;

// 256 KiB. Every buffer, loop bound and byte count below uses it, and the block loop steps by 8,
// so it must stay a multiple of the 8-byte block.
constexpr size_t kImageSize = 262144;

// Input, output of the same size, key and substitution table, all drawn from one mt19937 seeded
// with 3, so every run works on the same bytes.
struct Buffers {
    std::vector<uint8_t> plain, out;
    TGOSTKey key{};
    TGOSTTable table{};
    // The draws happen in a fixed order: plain first, then key, then table. Reordering them
    // changes every value.
    Buffers() : plain(kImageSize), out(kImageSize) {
        std::mt19937 rng(3);
        for (auto& b : plain)
            b = uint8_t(rng());
        for (auto& w : key)
            w = uint32_t(rng());
        // Each of the 8 rows is a shuffled permutation of 0..15, packed two nibbles per byte with
        // p[2k] low and p[2k+1] high. For example, a row starting 5, 12 gives table[8*row] = 5 |
        // 12<<4 = 0xC5, which makes 8 bytes per row and 64 in all.
        for (int row = 0; row < 8; ++row) {
            std::array<uint8_t, 16> p;
            for (int j = 0; j < 16; ++j)
                p[j] = uint8_t(j);
            std::shuffle(p.begin(), p.end(), rng);
            for (int k = 0; k < 8; ++k)
                table[8 * row + k] = uint8_t(p[2 * k] | (p[2 * k + 1] << 4));
        }
    }
};

// A function-local static, built on first use and shared by every benchmark, so filling the 256
// KiB is never inside a timed loop.
Buffers& Data() {
    static Buffers buffers;
    return buffers;
}

// The lambda that initialises `ready` runs SetKey and SetTable only on the first call; later calls
// return the already keyed object, so keying is never timed.
TGOSTCrypt& Cipher() {
    static TGOSTCrypt crypt;
    static bool ready = [] {
        crypt.SetKey(Data().key);
        crypt.SetTable(Data().table);
        return true;
    }();
    (void)ready;
    return crypt;
}

// Bytes are counted as iterations times image size, so the reporter's bytes_per_second can be
// compared across benchmarks that share the buffers.
void Finish(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

// Simple replacement over the image: the block cipher's own rate.
void BM_GostBlock_Ours(benchmark::State& state) {
    auto& d = Data();
    const auto& c = Cipher();
    for (auto _ : state) {
        // Each 8-byte block is read as two 32-bit words with memcpy, which needs no alignment and
        // keeps host byte order. The words are enciphered in place and written back.
        for (size_t off = 0; off < kImageSize; off += 8) {
            uint32_t n1, n2;
            std::memcpy(&n1, d.plain.data() + off, 4);
            std::memcpy(&n2, d.plain.data() + off + 4, 4);
            c.Encrypt32(n1, n2);
            std::memcpy(d.out.data() + off, &n1, 4);
            std::memcpy(d.out.data() + off + 4, &n2, 4);
        }
        benchmark::DoNotOptimize(d.out.data());
    }
    Finish(state);
}

void BM_GostChainEncrypt_Ours(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        Cipher().EncryptBuffer(d.plain.data(), d.out.data(), uint32_t(kImageSize));
        benchmark::DoNotOptimize(d.out.data());
    }
    Finish(state);
}

void BM_GostChainDecrypt_Ours(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        // Deciphers the random plain bytes; the work per block does not depend on whether the
        // input is real ciphertext.
        Cipher().DecryptBuffer(d.plain.data(), d.out.data(), uint32_t(kImageSize));
        benchmark::DoNotOptimize(d.out.data());
    }
    Finish(state);
}

void BM_GostImito_Ours(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        TGOSTDataBlock m;
        Cipher().Imito(d.plain.data(), uint32_t(kImageSize), m);
        benchmark::DoNotOptimize(m);
    }
    Finish(state);
}

void BM_Md5_Ours(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(MD5Of(d.plain.data(), kImageSize));
    Finish(state);
}

// Parse and Base64-decode the carried document; compared with copying as many bytes.
std::string& DocumentText() {
    // Read once and cached: the text is the raw bytes of the resource at ":/" plus
    // kCarriedFirmwareResource.
    static std::string text = [] {
        TVeltoAT32Firmware fw;
        fw.LoadFromResourceJson();
        (void)fw;
        QFile f(QStringLiteral(":/") + kCarriedFirmwareResource);
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }();
    return text;
}

void BM_LoadDocument(benchmark::State& state) {
    // The rate is counted in bytes of the document text, so the ratio with BM_CopyDocument
    // compares equal byte counts.
    const size_t size = DocumentText().size();
    for (auto _ : state) {
        TVeltoAT32Firmware fw;
        fw.LoadFromResourceJson();
        benchmark::DoNotOptimize(fw.CryptedBinary().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The two parts of a load: the JSON parse, and decoding the Base64 of "Binary".
void BM_LoadDocument_ParseOnly(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LoadDocument_Base64Only(benchmark::State& state) {
    // The Base64 string is pulled out of the document once, outside the loop, so only the decoding
    // is timed.
    const std::string binary = nlohmann::json::parse(DocumentText())["Binary"].get<std::string>();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::DecodeBase64(binary));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(binary.size()));
}

// One Intel HEX record line with its checksum.
std::string HexRecord(uint8_t type, uint16_t at, const uint8_t* bytes, size_t n) {
    // IntelHexRecord builds the line; this wrapper only passes the pointer and count as its span
    // argument.
    return IntelHexRecord(type, at, {bytes, n});
}

// Intel HEX lines for `data` at `address`: 32-byte records, an extended linear address record at
// every 64 KiB, as srec_cat writes them.
void AppendHexLines(std::vector<std::string>& lines, uint32_t address, const std::vector<uint8_t>& data) {
    // Steps 32 bytes at a time, and the last record may be shorter. The 262,144-byte image gives
    // 8,192 data records.
    for (size_t i = 0; i < data.size(); i += 32) {
        const uint32_t at = address + uint32_t(i);
        // A type-4 record carries the upper 16 bits of the address. It is written before the first
        // record and whenever `at` lands on a 64 KiB boundary. From 0x08020000, the image covers
        // segments 0x0802 to 0x0805, giving four such records; each boundary falls on a record
        // start because 32 divides 65,536.
        if (i == 0 || (at & 0xFFFF) == 0) {
            const uint8_t high[2] = {uint8_t(at >> 24), uint8_t(at >> 16)};
            lines.push_back(HexRecord(4, 0, high, 2));
        }
        lines.push_back(HexRecord(0, uint16_t(at), data.data() + i, std::min<size_t>(32, data.size() - i)));
    }
}

// Reading a HEX file of one whole image (lines already split), and the same with the
// controller's option bytes 400 MB above it, then cutting the container's window.
void BM_ReadHex(benchmark::State& state) {
    std::vector<std::string> lines;
    AppendHexLines(lines, 0x08020000, Data().plain);
    // With the argument at 1, adds 16 bytes of 0xA5 at 0x1FFFF800, about 400 MB above the image
    // base.
    if (state.range(0)) AppendHexLines(lines, 0x1FFFF800, std::vector<uint8_t>(16, 0xA5));
    for (auto _ : state) {
        TIntelHex hex;
        hex.LoadStrings(lines);
        // Base and size cut the 256 KiB window at the image address, which leaves the option bytes
        // outside it.
        hex.SetBaseAddress(0x08020000);
        hex.SetSize(kImageSize);
        benchmark::DoNotOptimize(hex.Bytes().data());
    }
    // Both arguments count the image size rather than the text of the lines, so their rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

void BM_CopyDocument(benchmark::State& state) {
    const std::string& text = DocumentText();
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        // ClobberMemory keeps the copy from being treated as dead and removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

#ifdef QUORVALIX_HAVE_OPENSSL
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The gost engine's GOST 28147-89 in CBC mode: one block encipherment per block, like our block
// rate above (its parameter set's boxes differ, the work does not).
const EVP_CIPHER* EngineGost() {
    // The engine is looked up once. The result is nullptr if the engine is absent, fails
    // ENGINE_init, or the name "gost89-cbc" has no NID; BM_GostBlock_Engine then skips with an
    // error.
    static const EVP_CIPHER* cipher = []() -> const EVP_CIPHER* {
        ENGINE_load_builtin_engines();
        ENGINE* e = ENGINE_by_id("gost");
        if (!e || !ENGINE_init(e)) return nullptr;
        const int nid = OBJ_sn2nid("gost89-cbc");
        return nid == NID_undef ? nullptr : ENGINE_get_cipher(e, nid);
    }();
    return cipher;
}
#pragma GCC diagnostic pop

void BM_GostBlock_Engine(benchmark::State& state) {
    const EVP_CIPHER* cipher = EngineGost();
    if (!cipher) {
        state.SkipWithError("OpenSSL gost engine could not be loaded (package libengine-gost-openssl)");
        return;
    }
    auto& d = Data();
    uint8_t key[32], iv[8] = {};
    // Copies the first 32 bytes of the key words as the engine's raw key, with a zero IV.
    std::memcpy(key, d.key.data(), 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
    // Padding is off. The image is a whole number of 8-byte blocks, so each update consumes all of
    // it and no block is held back for a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The context is set up once outside the loop, so only EVP_EncryptUpdate is timed.
    for (auto _ : state) {
        int len = 0;
        EVP_EncryptUpdate(ctx, d.out.data(), &len, d.plain.data(), int(kImageSize));
        benchmark::DoNotOptimize(d.out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    Finish(state);
}

void BM_Md5_OpenSSL(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        unsigned char digest[16];
        unsigned int len = 0;
        // EVP_Digest does init, update and final in one call, once per iteration.
        EVP_Digest(d.plain.data(), kImageSize, digest, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}
#endif

BENCHMARK(BM_GostBlock_Ours);
BENCHMARK(BM_GostChainEncrypt_Ours);
BENCHMARK(BM_GostChainDecrypt_Ours);
BENCHMARK(BM_GostImito_Ours);
BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_LoadDocument);
BENCHMARK(BM_LoadDocument_ParseOnly);
BENCHMARK(BM_LoadDocument_Base64Only);
BENCHMARK(BM_CopyDocument);
// ArgName labels the runs "option_bytes:0" and "option_bytes:1" in the report.
BENCHMARK(BM_ReadHex)->ArgName("option_bytes")->Arg(0)->Arg(1);
#ifdef QUORVALIX_HAVE_OPENSSL
BENCHMARK(BM_GostBlock_Engine);
BENCHMARK(BM_Md5_OpenSSL);
#endif

// Keeps each benchmark's byte rate for the ratio table.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    // Keyed by the full run name, for example "BM_GostBlock_Ours". Runs that ended in an error,
    // such as an engine skip, are left out, so PrintRatio shows them as not measured.
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (!r.error_occurred && it != r.counters.end()) rates[r.benchmark_name()] = it->second;
        }
        // Forwards to the console reporter so the usual table is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintRatio(const RateReporter& rep, const char* what, const char* ours, const char* theirs,
                double goal) {
    const auto a = rep.rates.find(ours), b = rep.rates.find(theirs);
    if (a == rep.rates.end() || b == rep.rates.end()) {
        std::printf("%-46s  skipped (%s not measured)\n", what, a == rep.rates.end() ? ours : theirs);
        return;
    }
    // Above 1 means ours is faster: 300 against 250 MB/s gives 1.20x. A goal of 0 prints no
    // verdict.
    const double ratio = a->second / b->second;
    std::printf("%-46s  %6.2fx  (%8.1f vs %8.1f MB/s)%s\n", what, ratio, a->second / 1e6, b->second / 1e6,
                goal > 0 ? (ratio >= goal ? "  goal met" : "  BELOW GOAL") : "");
}

// Hostile Intel HEX shapes, read from files each in a process of its own (forked before the
// benchmarks fill this one), which reports its reading time and its peak resident memory.
struct HexShape {
    const char* name;
    // Streams the whole file for its shape into the given stream.
    void (*write)(std::ostream&);
};

// A record at `address` that opens its 64 KiB segment with an extended linear address record.
void PutRecord(std::ostream& out, uint32_t address, const uint8_t* bytes, size_t n, uint32_t& segment) {
    // `segment` holds the current upper 16 bits. Its start value 0xFFFFFFFF can never equal
    // address >> 16 (at most 0xFFFF), so the first record always opens with a type-4 record.
    if (address >> 16 != segment) {
        segment = address >> 16;
        const uint8_t high[2] = {uint8_t(segment >> 8), uint8_t(segment)};
        out << HexRecord(4, 0, high, 2) << "\r\n";
    }
    out << HexRecord(0, uint16_t(address), bytes, n) << "\r\n";
}

constexpr uint32_t kShapeBase = 0x08000000;

// 64 MiB in 16-byte records (as objcopy writes them), then 400 one-byte overwrites spread over it.
void WriteOverwrittenRun(std::ostream& out) {
    // 64 MiB in 4,194,304 records of 16 bytes, spanning 1,024 segments from 0x08000000.
    constexpr uint32_t kRun = 64u << 20;
    uint32_t segment = 0xFFFFFFFF;
    uint8_t bytes[16];
    for (uint32_t i = 0; i < kRun; i += 16) {
        for (uint32_t k = 0; k < 16; ++k)
            bytes[k] = uint8_t((i + k) * 7);
        PutRecord(out, kShapeBase + i, bytes, 16, segment);
    }
    for (uint32_t i = 0; i < 400; ++i) {
        const uint8_t value = uint8_t(i);
        // Overwrites land at 13 + i × 167,772, since kRun/400 truncates. The first one goes back
        // to segment 0x0800 after the run ended in 0x0BFF, so PutRecord emits a fresh type-4
        // record.
        PutRecord(out, kShapeBase + i * (kRun / 400) + 13, &value, 1, segment);
    }
    // The Intel HEX end-of-file record.
    out << ":00000001FF\r\n";
}

// 4 million one-byte runs, each a byte apart from the next.
void WriteManyRuns(std::ostream& out) {
    uint32_t segment = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 4'000'000; ++i) {
        const uint8_t value = uint8_t(i);
        // Address base + 2i leaves a one-byte gap after each byte, so no two records touch. The 4
        // million records span 8 MB.
        PutRecord(out, kShapeBase + 2 * i, &value, 1, segment);
    }
    out << ":00000001FF\r\n";
}

const HexShape kHexShapes[] = {
    {"64 MiB run, 400 one-byte overwrites", WriteOverwrittenRun},
    {"4 million one-byte runs", WriteManyRuns},
};

struct HexShapeFigures {
    // -1 marks a read that did not finish; ReportHexShapes counts it as not met.
    double seconds = -1;
    double cpuSeconds = 0;
    long peakKb = 0;
    uint64_t dataBytes = 0;
};

// The child reads the file, sends the struct as raw bytes over the pipe and leaves with _exit. The
// parent takes only a full-size read. A failed pipe or fork, or a short read, gives default
// figures with seconds at -1.
HexShapeFigures ReadInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        HexShapeFigures figures;
        // Only LoadFile and DataBytes fall inside the timed span.
        const double start = quorvalix::bench::Now();
        try {
            TIntelHex hex;
            hex.LoadFile(path);
            figures.dataBytes = hex.DataBytes();
            figures.seconds = quorvalix::bench::Now() - start;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        figures.peakKb = usage.ru_maxrss;
        figures.cpuSeconds = quorvalix::bench::ProcessCpuSeconds();
        (void)!::write(fds[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ::close(fds[1]);
    HexShapeFigures figures;
    if (child < 0 || ::read(fds[0], &figures, sizeof figures) != ssize_t(sizeof figures)) figures = {};
    ::close(fds[0]);
    // Reaps the child once its figures have been read.
    if (child > 0) ::waitpid(child, nullptr, 0);
    return figures;
}

// Goals: each shape read in under 3 s and under 300 MB at the peak.
void ReportHexShapes() {
    QTemporaryDir dir;
    std::printf("Intel HEX files of hostile shapes (goal: under 3 s and under 300 MB peak each):\n");
    for (const HexShape& shape : kHexShapes) {
        // The same path is reused for each shape and removed after its read, so at most one shape
        // file exists at a time.
        const std::string path = dir.filePath(QStringLiteral("shape.hex")).toStdString();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            shape.write(out);
        }
        const double fileMb = double(std::filesystem::file_size(path)) / 1e6;
        const HexShapeFigures f = ReadInChild(path);
        // ru_maxrss is taken as kilobytes, converted to decimal MB: 250,000 KB × 1024 / 1e6 = 256
        // MB.
        const double peakMb = double(f.peakKb) * 1024 / 1e6;
        // Met only when the read succeeded, took under 3 s and peaked under 300 MB.
        const bool met = f.seconds >= 0 && f.seconds < 3.0 && peakMb < 300;
        std::printf("  %-38s file %6.1f MB, data %5.1f MB: %5.2f s (CPU %5.2f s), peak %6.1f MB  %s\n",
                    shape.name, fileMb, double(f.dataBytes) / 1e6, f.seconds, f.cpuSeconds, peakMb,
                    met ? "goal met" : "BELOW GOAL");
        std::filesystem::remove(path);
    }
    std::printf("\n");
    // Flushes so the shape table appears before the benchmark output.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs before the benchmarks, so each forked child starts from a process the benchmarks have
    // not yet filled.
    ReportHexShapes();
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (ours / baseline, same buffers, one run):\n");
    PrintRatio(reporter, "GOST block rate / gost engine (goal 1.0x)", "BM_GostBlock_Ours",
               "BM_GostBlock_Engine", 1.0);
    // The chained modes and imito have no engine counterpart here, so they are set against the
    // engine's block rate with no goal.
    PrintRatio(reporter, "GOST chain encipher / gost engine block rate", "BM_GostChainEncrypt_Ours",
               "BM_GostBlock_Engine", 0);
    PrintRatio(reporter, "GOST chain decipher / gost engine block rate", "BM_GostChainDecrypt_Ours",
               "BM_GostBlock_Engine", 0);
    PrintRatio(reporter, "GOST imito / gost engine block rate", "BM_GostImito_Ours", "BM_GostBlock_Engine",
               0);
    PrintRatio(reporter, "MD5 / OpenSSL MD5 (goal 0.8x)", "BM_Md5_Ours", "BM_Md5_OpenSSL", 0.8);
    PrintRatio(reporter, "Load carried document / memcpy of its text", "BM_LoadDocument", "BM_CopyDocument",
               0);
    PrintRatio(reporter, "  its JSON parse alone / memcpy", "BM_LoadDocument_ParseOnly", "BM_CopyDocument",
               0);
    PrintRatio(reporter, "  its Base64 decode alone / memcpy", "BM_LoadDocument_Base64Only",
               "BM_CopyDocument", 0);
    benchmark::Shutdown();
    return 0;
}
